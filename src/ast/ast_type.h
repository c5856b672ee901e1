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
    TOVELIN_FIELDS_EQ(Specified)
};
template <typename P>
using DimensionSpec = std::variant<InferredFromData, Specified<P>>;

template <typename P>
struct TensorSpec {
    std::deque<DimensionSpec<P>> shape;  //!< outermost axis first
    TypeBox<P> element;
    TOVELIN_FIELDS(shape, element)
    TOVELIN_FIELDS_EQ(TensorSpec)
};
template <typename P>
struct JaggedSpec {
    std::deque<DimensionSpec<P>> shape;
    TypeBox<P> element;
    TOVELIN_FIELDS(shape, element)
    TOVELIN_FIELDS_EQ(JaggedSpec)
};

//! The string values of a literal-string type, in insertion order.
struct Variants {
    std::vector<Symbol> names;  //!< distinct, in first-insertion order

    Variants() = default;
    //! Keeps the first occurrence of each name.
    explicit Variants(const std::vector<Symbol>& names);
    TOVELIN_FIELDS(names)
    TOVELIN_FIELDS_EQ(Variants)
};

template <typename P>
class AstType {
public:
    using Box = TypeBox<P>;
    struct Bool {
        TOVELIN_NO_FIELDS
        TOVELIN_FIELDS_EQ(Bool)
    };
    struct String {
        TOVELIN_NO_FIELDS
        TOVELIN_FIELDS_EQ(String)
    };
    struct LiteralString {
        Located<Variants> variants;
        TOVELIN_FIELDS(variants)
        TOVELIN_FIELDS_EQ(LiteralString)
    };
    struct CategoryLabel {
        Located<Symbol> name;
        TOVELIN_FIELDS(name)
        TOVELIN_FIELDS_EQ(CategoryLabel)
    };
    struct Scalar {
        Stage mode = Stage::Static;
        ScalarKind kind = ScalarKind::Float;
        TOVELIN_FIELDS(mode, kind)
        TOVELIN_FIELDS_EQ(Scalar)
    };
    struct Tensor {
        TensorSpec<P> spec;
        TOVELIN_FIELDS(spec)
        TOVELIN_FIELDS_EQ(Tensor)
    };
    struct Jagged {
        JaggedSpec<P> spec;
        TOVELIN_FIELDS(spec)
        TOVELIN_FIELDS_EQ(Jagged)
    };
    struct Tuple {
        std::vector<Box> components;
        TOVELIN_FIELDS(components)
        TOVELIN_FIELDS_EQ(Tuple)
    };
    struct Stream {
        Box element;
        TOVELIN_FIELDS(element)
        TOVELIN_FIELDS_EQ(Stream)
    };
    struct Arrow {
        Box domain;
        Box codomain;
        TOVELIN_FIELDS(domain, codomain)
        TOVELIN_FIELDS_EQ(Arrow)
    };
    struct Comparison {
        Box lhs;
        Box rhs;
        TOVELIN_FIELDS(lhs, rhs)
        TOVELIN_FIELDS_EQ(Comparison)
    };
    struct RangeNat {
        ExprBox<P> upper_bound;
        TOVELIN_FIELDS(upper_bound)
        TOVELIN_FIELDS_EQ(RangeNat)
    };
    struct ElementOf {
        ExprBox<P> set;
        TOVELIN_FIELDS(set)
        TOVELIN_FIELDS_EQ(ElementOf)
    };
    struct Slice {
        TOVELIN_NO_FIELDS
        TOVELIN_FIELDS_EQ(Slice)
    };
    struct Bottom {
        TOVELIN_NO_FIELDS
        TOVELIN_FIELDS_EQ(Bottom)
    };
    struct PartialDict {
        Box key;
        Box value;
        TOVELIN_FIELDS(key, value)
        TOVELIN_FIELDS_EQ(PartialDict)
    };
    struct TotalDict {
        Box key;
        Box value;
        TOVELIN_FIELDS(key, value)
        TOVELIN_FIELDS_EQ(TotalDict)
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
TypeBox<P> type_box(AstType<P> t, SourceSpan span = {}) {
    return TypeBox<P>(LocatedType<P>{std::move(t), std::move(span)});
}

extern template class AstType<UntypedPhase>;
extern template class AstType<TypedPhase>;

}  // namespace tovelin::ast
