// ast/ast_type.h - the type language.
//
// AstType has 17 variants. Types are generic over the phase because range
// bounds, element sets and array extents are expressions of that phase. A type
// is immutable; its structural hash is computed once, when it is built.
#pragma once

#include <deque>
#include <variant>
#include <vector>

#include "ast/expr_fwd.h"
#include "ast/node_kinds.h"
#include "ast/scalar.h"
#include "common/ordered.h"

namespace tovelin::ast {

//! The extent of one axis: taken from the data, or the type of its indices.
struct InferredFromData {
    TOVELIN_NO_FIELDS
    friend bool operator==(InferredFromData, InferredFromData) { return true; }
};
template <typename P>
struct Specified {
    TypeBox<P> type;
    TOVELIN_FIELDS(type)
    friend bool operator==(const Specified&, const Specified&) = default;
};
template <typename P>
using DimensionSpec = std::variant<InferredFromData, Specified<P>>;

template <typename P>
struct TensorSpec {
    std::deque<DimensionSpec<P>> shape;  //!< outermost axis first
    TypeBox<P> element;
    TOVELIN_FIELDS(shape, element)
    friend bool operator==(const TensorSpec&, const TensorSpec&) = default;
};
template <typename P>
struct JaggedSpec {
    std::deque<DimensionSpec<P>> shape;
    TypeBox<P> element;
    TOVELIN_FIELDS(shape, element)
    friend bool operator==(const JaggedSpec&, const JaggedSpec&) = default;
};

//! The string values of a literal-string type, in insertion order.
struct Variants {
    std::vector<Symbol> names;  //!< distinct, in first-insertion order

    Variants() = default;
    //! Keeps the first occurrence of each name.
    explicit Variants(const std::vector<Symbol>& names);
    TOVELIN_FIELDS(names)
    friend bool operator==(const Variants&, const Variants&) = default;
};

template <typename P>
class AstType {
public:
    using Box = TypeBox<P>;
    struct Bool {
        TOVELIN_NO_FIELDS
        friend bool operator==(const Bool&, const Bool&) = default;
    };
    struct String {
        TOVELIN_NO_FIELDS
        friend bool operator==(const String&, const String&) = default;
    };
    struct LiteralString {
        Located<Variants> variants;
        TOVELIN_FIELDS(variants)
        friend bool operator==(const LiteralString&, const LiteralString&) = default;
    };
    struct CategoryLabel {
        Located<Symbol> name;
        TOVELIN_FIELDS(name)
        friend bool operator==(const CategoryLabel&, const CategoryLabel&) = default;
    };
    struct Scalar {
        Stage mode = Stage::Static;
        ScalarKind kind = ScalarKind::Float;
        TOVELIN_FIELDS(mode, kind)
        friend bool operator==(const Scalar&, const Scalar&) = default;
    };
    struct Tensor {
        TensorSpec<P> spec;
        TOVELIN_FIELDS(spec)
        friend bool operator==(const Tensor&, const Tensor&) = default;
    };
    struct Jagged {
        JaggedSpec<P> spec;
        TOVELIN_FIELDS(spec)
        friend bool operator==(const Jagged&, const Jagged&) = default;
    };
    struct Tuple {
        std::vector<Box> components;
        TOVELIN_FIELDS(components)
        friend bool operator==(const Tuple&, const Tuple&) = default;
    };
    struct Stream {
        Box element;
        TOVELIN_FIELDS(element)
        friend bool operator==(const Stream&, const Stream&) = default;
    };
    struct Arrow {
        Box domain;
        Box codomain;
        TOVELIN_FIELDS(domain, codomain)
        friend bool operator==(const Arrow&, const Arrow&) = default;
    };
    struct Comparison {
        Box lhs;
        Box rhs;
        TOVELIN_FIELDS(lhs, rhs)
        friend bool operator==(const Comparison&, const Comparison&) = default;
    };
    struct RangeNat {
        ExprBox<P> upper_bound;
        TOVELIN_FIELDS(upper_bound)
        friend bool operator==(const RangeNat&, const RangeNat&) = default;
    };
    struct ElementOf {
        ExprBox<P> set;
        TOVELIN_FIELDS(set)
        friend bool operator==(const ElementOf&, const ElementOf&) = default;
    };
    struct Slice {
        TOVELIN_NO_FIELDS
        friend bool operator==(const Slice&, const Slice&) = default;
    };
    struct Bottom {
        TOVELIN_NO_FIELDS
        friend bool operator==(const Bottom&, const Bottom&) = default;
    };
    struct PartialDict {
        Box key;
        Box value;
        TOVELIN_FIELDS(key, value)
        friend bool operator==(const PartialDict&, const PartialDict&) = default;
    };
    struct TotalDict {
        Box key;
        Box value;
        TOVELIN_FIELDS(key, value)
        friend bool operator==(const TotalDict&, const TotalDict&) = default;
    };

    using Node = typename detail::VariantOf<void TOVELIN_TYPE_KINDS(TOVELIN_COMMA_KIND)>::type;

    //! Bottom.
    AstType();
    AstType(Node node);
    // One converting constructor per node kind, compiled once in ast_type.cpp
    // (see AstExpr).
#define TOVELIN_TYPE_CONSTRUCTOR(K) AstType(K node);
    TOVELIN_TYPE_KINDS(TOVELIN_TYPE_CONSTRUCTOR)
#undef TOVELIN_TYPE_CONSTRUCTOR

    const Node& node() const { return m_node; }
    TypeKind kind() const { return static_cast<TypeKind>(m_node.index()); }
    template <typename V>
    const V* get_if() const {
        return std::get_if<V>(&m_node);
    }
    //! Structural hash (spans ignored), computed at construction.
    uint64_t hash() const { return m_hash; }
    //! True when an embedded expression holds a NaN literal (such a type is unequal to itself).
    bool has_nan() const { return m_has_nan; }

    // Copying and moving are compiled once, in ast_type.cpp (see AstExpr).
    AstType(const AstType&);
    AstType(AstType&&) noexcept;
    AstType& operator=(const AstType& other);
    AstType& operator=(AstType&& other) noexcept;
    ~AstType();

    //! Structural equality; spans never take part. Iterative.
    friend bool operator==(const AstType& a, const AstType& b) { return equal(a, b); }

    //! Used by teardown: moves this type's nested type boxes onto `out`.
    void take_children(std::vector<std::shared_ptr<const LocatedType<P>>>& out);

private:
    static bool equal(const AstType& a, const AstType& b);
    Node m_node;
    uint64_t m_hash = 0;
    bool m_has_nan = false;
};

template <typename P>
void hash_into(FxHasher& h, const AstType<P>& t) {
    h.add_u64(t.hash());
}

//! A boxed type without a span.
template <typename P>
TypeBox<P> type_box(AstType<P> t, SrcSpan span = {}) {
    return TypeBox<P>(LocatedType<P>{std::move(t), std::move(span)});
}

extern template class AstType<UntypedPhase>;
extern template class AstType<TypedPhase>;

}  // namespace tovelin::ast
