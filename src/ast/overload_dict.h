// ast/overload_dict.h - the overload instances ("dictionaries") of typed nodes.
//
// Overload resolution chooses one of these per overloaded node; the typed tree
// stores, compares, hashes and shows them. Variants keep their tag order.
#pragma once

#include <cstdint>
#include <deque>
#include <variant>
#include <vector>

#include "ast/ast_type.h"
#include "ast/operators.h"
#include "ast/phase_aliases.h"
#include "common/symbol.h"

namespace tovelin::ast {

//! A copy of an array's specification: Tensor (0) or Jagged (1).
struct TensorLikeSpec {
    std::variant<TensorSpec<TypedPhase>, JaggedSpec<TypedPhase>> spec;
    TOVELIN_RECORD_OPS(TensorLikeSpec, spec);

    //! True for a jagged array's specification.
    bool is_jagged() const { return std::holds_alternative<JaggedSpec<TypedPhase>>(spec); }
};

struct LamDict {
    struct WriteTo {
        uint64_t slot;
        TTypeBox type;
        TOVELIN_RECORD_OPS(WriteTo, slot, type);
    };
    TOVELIN_RECORD1(Tensor, std::vector<LamDict>, dicts);
    TOVELIN_RECORD1(Jagged, std::vector<LamDict>, dicts);
    TOVELIN_RECORD1(Tuple, std::vector<LamDict>, dicts);
    TOVELIN_EMPTY_RECORD(Discard);
    std::variant<WriteTo, Tensor, Jagged, Tuple, Discard> dict;
    TOVELIN_RECORD_OPS(LamDict, dict);
};

//! The dictionary of a shape operation: a copy of the operand's spec.
TOVELIN_RECORD1(TensorLikeDict, TensorLikeSpec, spec);

struct UnaryNumericDict {
    TOVELIN_RECORD1(Scalar, ScalarKind, kind);
    struct Tensor {
        TensorSpec<TypedPhase> spec;
        Rc<UnaryNumericDict> element;
        TOVELIN_RECORD_OPS(Tensor, spec, element);
    };
    struct Jagged {
        JaggedSpec<TypedPhase> spec;
        Rc<UnaryNumericDict> element;
        TOVELIN_RECORD_OPS(Jagged, spec, element);
    };
    std::variant<Scalar, Tensor, Jagged> dict;
    TOVELIN_RECORD_OPS(UnaryNumericDict, dict);
};

struct UnaryLogicalDict {
    TOVELIN_EMPTY_RECORD(Bool);
    std::variant<Bool> dict;
    TOVELIN_RECORD_OPS(UnaryLogicalDict, dict);
};

struct BinaryLogicalDict {
    TOVELIN_EMPTY_RECORD(Bool);
    TOVELIN_EMPTY_RECORD(Stream);
    std::variant<Bool, Stream> dict;
    TOVELIN_RECORD_OPS(BinaryLogicalDict, dict);
};

//! The result of two tensors combined element by element (no jagged array can occur).
TOVELIN_RECORD1(TensorOnlySpec, TensorSpec<TypedPhase>, tensor);

//! An instance lifted over an array: the array's spec and the element instance.
template <typename Inner>
struct ArrayInstance {
    TensorLikeSpec array;
    Rc<Inner> inner;
    TOVELIN_RECORD_OPS(ArrayInstance, array, inner);
};

//! An instance lifted over a dictionary: the key type, the value type and the
//! instance over the values.
template <typename Inner>
struct KeyedInstance {
    TTypeBox key;
    TTypeBox value;
    Rc<Inner> inner;
    TOVELIN_RECORD_OPS(KeyedInstance, key, value, inner);
};

//! The five dictionary variants, in their tag order.
#define TOVELIN_KEYED_VARIANTS(Owner)                         \
    struct TotalDictVsScalar : KeyedInstance<Owner> {};       \
    struct ScalarVsTotalDict : KeyedInstance<Owner> {};       \
    struct PartialDictVsScalar : KeyedInstance<Owner> {};     \
    struct ScalarVsPartialDict : KeyedInstance<Owner> {};     \
    struct TotalDictVsTotalDict : KeyedInstance<Owner> {}

//! The instance of a binary numeric operator. Array variants hold the
//! result's spec and the element instance; dictionary variants the key type,
//! the result's value type and the value instance.
struct BinaryNumericDict {
    using Box = Rc<BinaryNumericDict>;
    TOVELIN_EMPTY_RECORD(Scalar);
    struct TensorLikeVsScalar {
        TensorLikeSpec spec;
        Box element;
        TOVELIN_RECORD_OPS(TensorLikeVsScalar, spec, element);
    };
    struct ScalarVsTensorLike {
        Box element;
        TensorLikeSpec spec;
        TOVELIN_RECORD_OPS(ScalarVsTensorLike, element, spec);
    };
    struct TensorLikeVsTensorLike {
        TensorOnlySpec spec;
        Box element;
        TOVELIN_RECORD_OPS(TensorLikeVsTensorLike, spec, element);
    };
    TOVELIN_KEYED_VARIANTS(BinaryNumericDict);
    std::variant<Scalar, TensorLikeVsScalar, ScalarVsTensorLike, TensorLikeVsTensorLike, TotalDictVsScalar,
                 ScalarVsTotalDict, PartialDictVsScalar, ScalarVsPartialDict, TotalDictVsTotalDict>
        dict;
    TOVELIN_RECORD_OPS(BinaryNumericDict, dict);
};

//! How a comparison runs over its operands, as resolution chooses it; scalar
//! leaves hold the type in which the two scalars are compared.
struct DynamicComparisonInstance {
    using Box = Rc<DynamicComparisonInstance>;
    struct CategoryLabel {
        ComparisonOp op;
        Symbol name;
        TOVELIN_RECORD_OPS(CategoryLabel, op, name);
    };
    TOVELIN_RECORD1(Scalar, AstType<TypedPhase>, type);
    TOVELIN_RECORD1(StreamVsScalar, Box, inner);
    TOVELIN_RECORD1(ScalarVsStream, Box, inner);
    struct ScalarVsTensorLike : ArrayInstance<DynamicComparisonInstance> {};
    struct TensorLikeVsScalar : ArrayInstance<DynamicComparisonInstance> {};
    struct TensorLikeVsTensorLike : ArrayInstance<DynamicComparisonInstance> {};
    TOVELIN_KEYED_VARIANTS(DynamicComparisonInstance);

    std::variant<CategoryLabel, Scalar, StreamVsScalar, ScalarVsStream, ScalarVsTensorLike, TensorLikeVsScalar,
                 TensorLikeVsTensorLike, TotalDictVsScalar, ScalarVsTotalDict, PartialDictVsScalar,
                 ScalarVsPartialDict, TotalDictVsTotalDict>
        instance;
    TOVELIN_RECORD_OPS(DynamicComparisonInstance, instance);
};

//! The compact form of a comparison without decision variables: scalar leaves
//! hold only the kind in which the scalars are compared.
struct StaticComparisonInstance {
    using Box = Rc<StaticComparisonInstance>;
    using CategoryLabel = DynamicComparisonInstance::CategoryLabel;
    TOVELIN_RECORD1(Scalar, ScalarKind, kind);
    struct ScalarTensorLike {
        Box inner;
        TensorLikeSpec array;
        TOVELIN_RECORD_OPS(ScalarTensorLike, inner, array);
    };
    struct TensorLikeScalar : ArrayInstance<StaticComparisonInstance> {};
    struct SameShapeTensorLike : ArrayInstance<StaticComparisonInstance> {};
    TOVELIN_RECORD1(StreamVsScalar, Box, inner);
    TOVELIN_RECORD1(ScalarVsStream, Box, inner);
    TOVELIN_KEYED_VARIANTS(StaticComparisonInstance);

    std::variant<CategoryLabel, Scalar, ScalarTensorLike, TensorLikeScalar, SameShapeTensorLike, StreamVsScalar,
                 ScalarVsStream, TotalDictVsScalar, ScalarVsTotalDict, PartialDictVsScalar, ScalarVsPartialDict,
                 TotalDictVsTotalDict>
        instance;
    TOVELIN_RECORD_OPS(StaticComparisonInstance, instance);
};

//! The instance stored on a typed comparison: the compact form when neither
//! operand holds a decision variable, else the instance as resolved.
struct ComparisonDict {
    TOVELIN_RECORD1(Static, StaticComparisonInstance, instance);
    TOVELIN_RECORD1(Dynamic, DynamicComparisonInstance, instance);
    std::variant<Static, Dynamic> dict;
    TOVELIN_RECORD_OPS(ComparisonDict, dict);
};

//! How the elements of a set are iterated.
struct ToStreamDict {
    TOVELIN_RECORD1(Stream, TTypeBox, element);
    TOVELIN_EMPTY_RECORD(FromNatural);
    TOVELIN_RECORD1(RangeNat, TExprBox, upper_bound);
    struct TensorLike {
        TensorLikeSpec spec;
        TTypeBox element;
        TOVELIN_RECORD_OPS(TensorLike, spec, element);
    };
    TOVELIN_RECORD1(Product, std::vector<ToStreamDict>, component_dicts);
    struct Dict {
        TTypeBox key_type;
        TTypeBox value_type;
        TOVELIN_RECORD_OPS(Dict, key_type, value_type);
    };
    std::variant<Stream, FromNatural, RangeNat, TensorLike, Product, Dict> dict;
    TOVELIN_RECORD_OPS(ToStreamDict, dict);
};

//! The instance of a reduction over elements of one type.
struct MonoidDict {
    TOVELIN_EMPTY_RECORD(Scalar);
    struct TensorLike {
        TensorLikeSpec spec;
        Rc<MonoidDict> element;
        TOVELIN_RECORD_OPS(TensorLike, spec, element);
    };
    std::variant<Scalar, TensorLike> dict;
    TOVELIN_RECORD_OPS(MonoidDict, dict);
};

struct NumericFoldDict {
    ToStreamDict set_dict;
    MonoidDict monoid_dict;
    TOVELIN_RECORD_OPS(NumericFoldDict, set_dict, monoid_dict);
};

struct FullTensorFoldDict {
    MonoidDict monoid_dict;
    TensorLikeSpec tensor_spec;
    TOVELIN_RECORD_OPS(FullTensorFoldDict, monoid_dict, tensor_spec);
};
struct PartialTensorFoldDict {
    MonoidDict monoid_dict;
    std::vector<uint64_t> folded_axes;
    TensorSpec<TypedPhase> tensor_spec;
    TOVELIN_RECORD_OPS(PartialTensorFoldDict, monoid_dict, folded_axes, tensor_spec);
};
struct TensorFoldDict {
    std::variant<FullTensorFoldDict, PartialTensorFoldDict> dict;
    TOVELIN_RECORD_OPS(TensorFoldDict, dict);
};

struct MapDict {
    TOVELIN_RECORD1(Stream, Rc<ToStreamDict>, dict);
    TOVELIN_RECORD1(TensorLike, TensorLikeSpec, spec);
    TOVELIN_EMPTY_RECORD(TotalDict);
    TOVELIN_EMPTY_RECORD(PartialDict);
    std::variant<Stream, TensorLike, TotalDict, PartialDict> dict;
    TOVELIN_RECORD_OPS(MapDict, dict);
};

TOVELIN_RECORD1(FilterDict, ToStreamDict, domain_to_stream);

struct FlatMapDict {
    ToStreamDict domain_to_stream;
    ToStreamDict codomain_to_stream;
    TOVELIN_RECORD_OPS(FlatMapDict, domain_to_stream, codomain_to_stream);
};

//! The rank class of an array whose rows are taken.
enum class RowsShape : uint8_t { ZeroDim, OneDim, AtLeastTwoDim };

struct RowsDict {
    RowsShape shape = RowsShape::ZeroDim;
    TensorLikeSpec original_array;
    TOVELIN_RECORD_OPS(RowsDict, shape, original_array);
};

TOVELIN_RECORD1(IndicesDict, TensorLikeSpec, original_array);

TOVELIN_RECORD1(EnumerateDict, ToStreamDict, inner);

TOVELIN_RECORD1(NDEnumerateDict, TensorLikeSpec, original_array);

//! The indices along an axis are natural numbers (a marker).
TOVELIN_EMPTY_RECORD(NaturalIndex);

//! How an axis that stays is restricted.
struct ImageSubscript {
    TOVELIN_RECORD1(AlongStreamOfElement, NaturalIndex, index);
    TOVELIN_RECORD1(Slice, NaturalIndex, index);
    std::variant<AlongStreamOfElement, Slice> image;
    TOVELIN_RECORD_OPS(ImageSubscript, image);
};

//! How one axis of an array is subscripted.
struct AxisSubscript {
    TOVELIN_RECORD1(SingleIndex, NaturalIndex, index);
    TOVELIN_RECORD1(TakeImage, ImageSubscript, image);
    TOVELIN_EMPTY_RECORD(TakeAll);
    std::variant<SingleIndex, TakeImage, TakeAll> axis;
    TOVELIN_RECORD_OPS(AxisSubscript, axis);
};

//! One entry per axis of the subscripted array, in axis order.
struct ArraySubscriptDict {
    TOVELIN_RECORD1(IntoElement, std::vector<AxisSubscript>, axes);
    TOVELIN_RECORD1(TakingImage, std::vector<AxisSubscript>, axes);
    std::variant<IntoElement, TakingImage> dict;
    TOVELIN_RECORD_OPS(ArraySubscriptDict, dict);
};

//! The kind of subscripting chosen for a typed subscript node.
struct SubscriptDict {
    TOVELIN_EMPTY_RECORD(Tuple);
    TOVELIN_RECORD1(Tensor, ArraySubscriptDict, dict);
    TOVELIN_RECORD1(Jagged, ArraySubscriptDict, dict);
    TOVELIN_EMPTY_RECORD(Dict);
    std::variant<Tuple, Tensor, Jagged, Dict> dict;
    TOVELIN_RECORD_OPS(SubscriptDict, dict);
};

TOVELIN_RECORD1(UniqueDict, ToStreamDict, inner);

#undef TOVELIN_KEYED_VARIANTS

}  // namespace tovelin::ast
