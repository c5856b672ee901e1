// typing/overload/instances.h - the overload instances that the numeric and
// comparison resolvers choose, with every nested element instance.
//
// A typed node keeps the variant of its instance in the tree's dictionary
// (ast/overload_dict.h); `node_dict` gives that form.
#pragma once

#include "typing/typed.h"

namespace tovelin::typing::overload {

//! The result of two tensors combined element by element (no jagged array can occur).
struct TensorOnlySpec {
    TensorSpec tensor;
    friend bool operator==(const TensorOnlySpec&, const TensorOnlySpec&) = default;
};

struct BinaryNumericInstance {
    using Box = ast::Rc<BinaryNumericInstance>;
    struct Scalar {
        friend bool operator==(const Scalar&, const Scalar&) = default;
    };
    struct TensorLikeVsScalar {
        ast::TensorLikeSpec spec;
        Box element;
        friend bool operator==(const TensorLikeVsScalar&, const TensorLikeVsScalar&) = default;
    };
    struct ScalarVsTensorLike {
        Box element;
        ast::TensorLikeSpec spec;
        friend bool operator==(const ScalarVsTensorLike&, const ScalarVsTensorLike&) = default;
    };
    struct TensorLikeVsTensorLike {
        TensorOnlySpec spec;
        Box element;
        friend bool operator==(const TensorLikeVsTensorLike&, const TensorLikeVsTensorLike&) = default;
    };
    //! The key type, the result's value type and the value instance.
    struct DictParts {
        TypeBox key;
        TypeBox value;
        Box value_dict;
        friend bool operator==(const DictParts&, const DictParts&) = default;
    };
    struct TotalDictVsScalar : DictParts {};
    struct ScalarVsTotalDict : DictParts {};
    struct PartialDictVsScalar : DictParts {};
    struct ScalarVsPartialDict : DictParts {};
    struct TotalDictVsTotalDict : DictParts {};

    std::variant<Scalar, TensorLikeVsScalar, ScalarVsTensorLike, TensorLikeVsTensorLike, TotalDictVsScalar,
                 ScalarVsTotalDict, PartialDictVsScalar, ScalarVsPartialDict, TotalDictVsTotalDict>
        instance;
    friend bool operator==(const BinaryNumericInstance&, const BinaryNumericInstance&) = default;

    //! The variant as the typed node records it.
    ast::BinaryNumericDict node_dict() const;
};

//! How a comparison runs over its operands, as the resolver chooses it; scalar
//! leaves hold the type in which the two scalars are compared.
struct DynamicComparison {
    using Box = ast::Rc<DynamicComparison>;
    struct CategoryLabel {
        ast::ComparisonOp op;
        Symbol name;
        friend bool operator==(const CategoryLabel&, const CategoryLabel&) = default;
    };
    struct Scalar {
        Type type;
        friend bool operator==(const Scalar&, const Scalar&) = default;
    };
    struct StreamVsScalar {
        Box inner;
        friend bool operator==(const StreamVsScalar&, const StreamVsScalar&) = default;
    };
    struct ScalarVsStream {
        Box inner;
        friend bool operator==(const ScalarVsStream&, const ScalarVsStream&) = default;
    };
    struct ArrayParts {
        ast::TensorLikeSpec array;
        Box inner;
        friend bool operator==(const ArrayParts&, const ArrayParts&) = default;
    };
    struct ScalarVsTensorLike : ArrayParts {};
    struct TensorLikeVsScalar : ArrayParts {};
    struct TensorLikeVsTensorLike : ArrayParts {};
    struct DictParts {
        TypeBox key;
        TypeBox value;
        Box inner;
        friend bool operator==(const DictParts&, const DictParts&) = default;
    };
    struct TotalDictVsScalar : DictParts {};
    struct ScalarVsTotalDict : DictParts {};
    struct PartialDictVsScalar : DictParts {};
    struct ScalarVsPartialDict : DictParts {};
    struct TotalDictVsTotalDict : DictParts {};

    std::variant<CategoryLabel, Scalar, StreamVsScalar, ScalarVsStream, ScalarVsTensorLike, TensorLikeVsScalar,
                 TensorLikeVsTensorLike, TotalDictVsScalar, ScalarVsTotalDict, PartialDictVsScalar,
                 ScalarVsPartialDict, TotalDictVsTotalDict>
        instance;
    friend bool operator==(const DynamicComparison&, const DynamicComparison&) = default;
};

//! The compact form of a comparison without decision variables: scalar leaves
//! hold only the kind in which the scalars are compared.
struct StaticComparison {
    using Box = ast::Rc<StaticComparison>;
    struct CategoryLabel {
        ast::ComparisonOp op;
        Symbol name;
        friend bool operator==(const CategoryLabel&, const CategoryLabel&) = default;
    };
    struct Scalar {
        ast::ScalarKind kind;
        friend bool operator==(const Scalar&, const Scalar&) = default;
    };
    struct ScalarTensorLike {
        Box inner;
        ast::TensorLikeSpec array;
        friend bool operator==(const ScalarTensorLike&, const ScalarTensorLike&) = default;
    };
    struct TensorLikeScalar {
        ast::TensorLikeSpec array;
        Box inner;
        friend bool operator==(const TensorLikeScalar&, const TensorLikeScalar&) = default;
    };
    struct SameShapeTensorLike {
        ast::TensorLikeSpec array;
        Box inner;
        friend bool operator==(const SameShapeTensorLike&, const SameShapeTensorLike&) = default;
    };
    struct StreamVsScalar {
        Box inner;
        friend bool operator==(const StreamVsScalar&, const StreamVsScalar&) = default;
    };
    struct ScalarVsStream {
        Box inner;
        friend bool operator==(const ScalarVsStream&, const ScalarVsStream&) = default;
    };
    struct TotalDictVsScalar {
        TypeBox key;
        TypeBox value;
        Box inner;
        friend bool operator==(const TotalDictVsScalar&, const TotalDictVsScalar&) = default;
    };
    struct ScalarVsTotalDict {
        TypeBox key;
        TypeBox value;
        Box inner;
        friend bool operator==(const ScalarVsTotalDict&, const ScalarVsTotalDict&) = default;
    };
    struct PartialDictVsScalar {
        TypeBox key;
        TypeBox value;
        Box inner;
        friend bool operator==(const PartialDictVsScalar&, const PartialDictVsScalar&) = default;
    };
    struct ScalarVsPartialDict {
        TypeBox key;
        TypeBox value;
        Box inner;
        friend bool operator==(const ScalarVsPartialDict&, const ScalarVsPartialDict&) = default;
    };
    struct TotalDictVsTotalDict {
        TypeBox key;
        TypeBox value;
        Box inner;
        friend bool operator==(const TotalDictVsTotalDict&, const TotalDictVsTotalDict&) = default;
    };

    std::variant<CategoryLabel, Scalar, ScalarTensorLike, TensorLikeScalar, SameShapeTensorLike, StreamVsScalar,
                 ScalarVsStream, TotalDictVsScalar, ScalarVsTotalDict, PartialDictVsScalar, ScalarVsPartialDict,
                 TotalDictVsTotalDict>
        instance;
    friend bool operator==(const StaticComparison&, const StaticComparison&) = default;
};

}  // namespace tovelin::typing::overload

namespace tovelin::typing::overload {

//! The indices along an axis are natural numbers (a marker).
struct NaturalIndex {
    friend bool operator==(const NaturalIndex&, const NaturalIndex&) = default;
};

//! How an axis that stays is restricted.
struct ImageSubscript {
    struct AlongStreamOfElement {
        NaturalIndex index;
        friend bool operator==(const AlongStreamOfElement&, const AlongStreamOfElement&) = default;
    };
    struct Slice {
        NaturalIndex index;
        friend bool operator==(const Slice&, const Slice&) = default;
    };
    std::variant<AlongStreamOfElement, Slice> image;
    friend bool operator==(const ImageSubscript&, const ImageSubscript&) = default;
};

//! How one axis of an array is subscripted.
struct AxisSubscript {
    struct SingleIndex {
        NaturalIndex index;
        friend bool operator==(const SingleIndex&, const SingleIndex&) = default;
    };
    struct TakeImage {
        ImageSubscript image;
        friend bool operator==(const TakeImage&, const TakeImage&) = default;
    };
    struct TakeAll {
        friend bool operator==(const TakeAll&, const TakeAll&) = default;
    };
    std::variant<SingleIndex, TakeImage, TakeAll> axis;
    friend bool operator==(const AxisSubscript&, const AxisSubscript&) = default;
};

//! One entry per axis of the subscripted array, in axis order.
struct ArraySubscriptDict {
    struct IntoElement {
        std::vector<AxisSubscript> axes;
        friend bool operator==(const IntoElement&, const IntoElement&) = default;
    };
    struct TakingImage {
        std::vector<AxisSubscript> axes;
        friend bool operator==(const TakingImage&, const TakingImage&) = default;
    };
    std::variant<IntoElement, TakingImage> dict;
    friend bool operator==(const ArraySubscriptDict&, const ArraySubscriptDict&) = default;
};

struct SubscriptInstance {
    struct Tuple {
        friend bool operator==(const Tuple&, const Tuple&) = default;
    };
    struct Tensor {
        ArraySubscriptDict dict;
        friend bool operator==(const Tensor&, const Tensor&) = default;
    };
    struct Jagged {
        ArraySubscriptDict dict;
        friend bool operator==(const Jagged&, const Jagged&) = default;
    };
    struct Dict {
        friend bool operator==(const Dict&, const Dict&) = default;
    };
    std::variant<Tuple, Tensor, Jagged, Dict> instance;
    friend bool operator==(const SubscriptInstance&, const SubscriptInstance&) = default;

    //! The variant as the typed node records it.
    ast::SubscriptDict node_dict() const;
};

}  // namespace tovelin::typing::overload
