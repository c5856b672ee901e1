// ast/expr.h - the expression nodes of the modelling language.
//
// AstExpr<P> is an enumeration of 35 variants, generic over the phase P, which
// fixes the type of each node's annotation `ext`. Trees are immutable values:
// children are shared boxes (ExprBox), so copying a node or a subtree never
// copies the nodes below it. Each node computes its structural hash once, when
// it is built, from its own fields and its children's hashes; equality,
// hashing and teardown never recurse, so arbitrarily deep trees are safe.
//
// A field the modelling language calls `operator` is named `op` here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ast/ast_type.h"
#include "ast/node_kinds.h"
#include "ast/operators.h"
#include "ast/overload_dict.h"
#include "ast/pattern.h"
#include "common/ordered.h"

namespace tovelin::ast {

//! A bound variable: `binder_index` Lam nodes lie between it and its binder
//! (0 for the nearest); `var_offset` selects a variable of that binder's pattern.
struct BoundVar {
    uint64_t binder_index = 0;
    uint64_t var_offset = 0;
    TOVELIN_FIELDS(binder_index, var_offset)
    TOVELIN_FIELDS_EQ(BoundVar)
};

template <typename P>
class AstLiteral {
public:
    using Ext = typename P::Ext;
    struct Integer {
        Located<int64_t> value;
        Ext ext;
        TOVELIN_FIELDS(value, ext)
        TOVELIN_FIELDS_EQ(Integer)
    };
    //! Compared as IEEE numbers: 0.0 == -0.0, NaN equals nothing.
    struct Float {
        Located<double> value;
        Ext ext;
        TOVELIN_FIELDS(value, ext)
        TOVELIN_FIELDS_EQ(Float)
    };
    struct String {
        Located<std::string> value;
        Ext ext;
        TOVELIN_FIELDS(value, ext)
        TOVELIN_FIELDS_EQ(String)
    };
    struct Bool {
        Located<bool> value;
        Ext ext;
        TOVELIN_FIELDS(value, ext)
        TOVELIN_FIELDS_EQ(Bool)
    };
    using Node = typename detail::VariantOf<void TOVELIN_LITERAL_KINDS(TOVELIN_COMMA_KIND)>::type;

    AstLiteral() = default;
    AstLiteral(Node node) : m_node(std::move(node)) {}
    template <typename V>
        requires std::is_constructible_v<Node, V&&> && (!std::is_same_v<std::decay_t<V>, Node>) &&
                 (!std::is_same_v<std::decay_t<V>, AstLiteral>)
    AstLiteral(V&& v) : m_node(std::forward<V>(v)) {}

    const Node& node() const { return m_node; }
    LiteralKind kind() const { return static_cast<LiteralKind>(m_node.index()); }
    template <typename V>
    const V* get_if() const {
        return std::get_if<V>(&m_node);
    }
    const Ext& ext() const {
        return std::visit([](const auto& n) -> const Ext& { return n.ext; }, m_node);
    }
    bool is_nan() const;
    TOVELIN_FIELDS(m_node)
    TOVELIN_FIELDS_EQ(AstLiteral)

private:
    Node m_node;
};

//! The payload of OverloadedComparison.
template <typename P>
struct Comparison {
    Located<ComparisonOp> op;
    ExprBox<P> lhs;
    ExprBox<P> rhs;
    typename P::template ExtDict<ComparisonDict> ext;
    TOVELIN_FIELDS(op, lhs, rhs, ext)
};

//! A slice with optional bounds; any of the three may be absent.
template <typename P>
struct SliceSpec {
    std::optional<ExprBox<P>> start;
    std::optional<ExprBox<P>> stop;
    std::optional<ExprBox<P>> step;
    TOVELIN_FIELDS(start, stop, step)
};

template <typename P>
struct RangeSpec {
    struct To {
        ExprBox<P> stop;
        TOVELIN_FIELDS(stop)
    };
    struct FromTo {
        ExprBox<P> start;
        ExprBox<P> stop;
        TOVELIN_FIELDS(start, stop)
    };
    struct FromToStep {
        ExprBox<P> start;
        ExprBox<P> stop;
        ExprBox<P> step;
        TOVELIN_FIELDS(start, stop, step)
    };
    std::variant<To, FromTo, FromToStep> spec;
    TOVELIN_FIELDS(spec)
};

template <typename P>
struct ExprBoxHash {
    size_t operator()(const ExprBox<P>& e) const;
};
template <typename P>
struct ExprBoxEq {
    bool operator()(const ExprBox<P>& a, const ExprBox<P>& b) const { return a == b; }
};

//! The entries of a Dict node: insertion-ordered, keys compared without spans.
template <typename P>
class DictMap {
public:
    using Map = OrderedMap<ExprBox<P>, ExprBox<P>, ExprBoxHash<P>, ExprBoxEq<P>>;

    DictMap() = default;
    explicit DictMap(size_t capacity) { m_map.reserve(capacity); }
    //! A key equal to one present keeps the first key at its place and takes the new value.
    void insert(ExprBox<P> key, ExprBox<P> value) { m_map.insert_or_assign(std::move(key), std::move(value)); }
    size_t size() const { return m_map.size(); }
    bool empty() const { return m_map.empty(); }
    const ExprBox<P>* find(const ExprBox<P>& key) const {
        auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : &it->second;
    }
    auto begin() const { return m_map.begin(); }
    auto end() const { return m_map.end(); }
    //! Empties the map (used to tear trees down without recursion).
    void clear() { m_map.clear(); }

private:
    Map m_map;
};

template <typename P>
class AstExpr {
public:
    using Ext = typename P::Ext;
    template <typename D>
    using ExtD = typename P::template ExtDict<D>;
    using Box = ExprBox<P>;
    using ExprList = std::vector<Box>;
    using Type = TypeBox<P>;

    struct Literal {
        Located<AstLiteral<P>> literal;
        Ext ext;
        TOVELIN_FIELDS(literal, ext)
    };
    struct FVar {
        Symbol name;
        Ext ext;
        TOVELIN_FIELDS(name, ext)
    };
    struct BVar {
        BoundVar index;
        Ext ext;
        TOVELIN_FIELDS(index, ext)
    };
    struct Sig {
        Box body;
        Type sig;
        Ext ext;
        TOVELIN_FIELDS(body, sig, ext)
    };
    struct Tuple {
        ExprList components;
        Ext ext;
        TOVELIN_FIELDS(components, ext)
    };
    struct List {
        ExprList elements;
        Ext ext;
        TOVELIN_FIELDS(elements, ext)
    };
    struct Dict {
        DictMap<P> entries;
        Ext ext;
        TOVELIN_FIELDS(entries, ext)
    };
    struct Slice {
        Located<SliceSpec<P>> spec;
        Ext ext;
        TOVELIN_FIELDS(spec, ext)
    };
    struct Lam {
        Located<Pattern<P>> pattern;
        std::optional<Type> type_hint;
        Box body;
        ExtD<LamDict> ext;
        TOVELIN_FIELDS(pattern, type_hint, body, ext)
    };
    struct App {
        Box lhs;
        Box rhs;
        Ext ext;
        TOVELIN_FIELDS(lhs, rhs, ext)
    };
    struct IterCategoryLabels {
        Symbol name;
        Ext ext;
        TOVELIN_FIELDS(name, ext)
    };
    struct CategoryLabelCount {
        Symbol name;
        Ext ext;
        TOVELIN_FIELDS(name, ext)
    };
    struct OverloadedShapeOp {
        Located<ShapeOp> op;
        Box arg;
        ExtD<TensorLikeDict> ext;
        TOVELIN_FIELDS(op, arg, ext)
    };
    struct OverloadedUnaryNumeric {
        Located<UnaryNumericOp> op;
        Box arg;
        ExtD<UnaryNumericDict> ext;
        TOVELIN_FIELDS(op, arg, ext)
    };
    struct OverloadedUnaryLogical {
        Located<UnaryLogicalOp> op;
        Box arg;
        ExtD<UnaryLogicalDict> ext;
        TOVELIN_FIELDS(op, arg, ext)
    };
    struct OverloadedBinaryLogical {
        Located<BinaryLogicalOp> op;
        Box lhs;
        Box rhs;
        ExtD<BinaryLogicalDict> ext;
        TOVELIN_FIELDS(op, lhs, rhs, ext)
    };
    struct OverloadedBinaryNumeric {
        Located<BinaryNumericOp> op;
        Box lhs;
        Box rhs;
        ExtD<BinaryNumericDict> ext;
        TOVELIN_FIELDS(op, lhs, rhs, ext)
    };
    struct OverloadedComparison {
        Comparison<P> comparison;
        TOVELIN_FIELDS(comparison)
    };
    struct OverloadedNumericFold {
        Located<OverloadedFoldOp> op;
        Box operand;
        ExtD<NumericFoldDict> ext;
        TOVELIN_FIELDS(op, operand, ext)
    };
    struct FoldTensorLike {
        Located<OverloadedFoldOp> op;
        Box arg;
        std::optional<std::vector<Located<uint64_t>>> axis;
        ExtD<TensorFoldDict> ext;
        TOVELIN_FIELDS(op, arg, axis, ext)
    };
    struct Map {
        Box func;
        Box arg;
        ExtD<MapDict> ext;
        TOVELIN_FIELDS(func, arg, ext)
    };
    struct Roll {
        Box array;
        Box offset;
        std::optional<uint64_t> axis;
        Ext ext;
        TOVELIN_FIELDS(array, offset, axis, ext)
    };
    struct Filter {
        Box predicate;
        Box operand;
        ExtD<FilterDict> ext;
        TOVELIN_FIELDS(predicate, operand, ext)
    };
    struct FlatMap {
        Box func;
        Box arg;
        ExtD<FlatMapDict> ext;
        TOVELIN_FIELDS(func, arg, ext)
    };
    struct Rows {
        Box array;
        ExtD<RowsDict> ext;
        TOVELIN_FIELDS(array, ext)
    };
    struct Indices {
        Box array;
        ExtD<IndicesDict> ext;
        TOVELIN_FIELDS(array, ext)
    };
    struct Enumerate {
        Box operand;
        ExtD<EnumerateDict> ext;
        TOVELIN_FIELDS(operand, ext)
    };
    struct NDEnumerate {
        Box operand;
        ExtD<NDEnumerateDict> ext;
        TOVELIN_FIELDS(operand, ext)
    };
    struct Subscript {
        Box body;
        Located<ExprList> subscripts;
        ExtD<SubscriptDict> ext;
        TOVELIN_FIELDS(body, subscripts, ext)
    };
    struct ToStream {
        Box operand;
        ExtD<ToStreamDict> ext;
        TOVELIN_FIELDS(operand, ext)
    };
    struct Unique {
        Box operand;
        ExtD<UniqueDict> ext;
        TOVELIN_FIELDS(operand, ext)
    };
    struct DictOp {
        Located<DictOpKind> op;
        Box dict;
        Ext ext;
        TOVELIN_FIELDS(op, dict, ext)
    };
    struct Range {
        RangeSpec<P> spec;
        Ext ext;
        TOVELIN_FIELDS(spec, ext)
    };
    struct GenArray {
        Box func;
        ExprList shape;
        Ext ext;
        TOVELIN_FIELDS(func, shape, ext)
    };
    struct GenDict {
        Box key_set;
        Box func;
        ExtD<ToStreamDict> ext;
        TOVELIN_FIELDS(key_set, func, ext)
    };

    using Node = typename detail::VariantOf<void TOVELIN_EXPR_KINDS(TOVELIN_COMMA_KIND)>::type;

    AstExpr(Node node);
    // One converting constructor per node kind, compiled once in expr.cpp: the
    // variant's converting constructor is costly to instantiate in every file.
#define TOVELIN_EXPR_CONSTRUCTOR(K) AstExpr(K node);
    TOVELIN_EXPR_KINDS(TOVELIN_EXPR_CONSTRUCTOR)
#undef TOVELIN_EXPR_CONSTRUCTOR
    // Copying and moving are compiled once, in expr.cpp: the node variant's
    // copy and move are costly to instantiate in every file that includes this.
    AstExpr(const AstExpr&);
    AstExpr(AstExpr&&) noexcept;
    AstExpr& operator=(const AstExpr& other);
    AstExpr& operator=(AstExpr&& other) noexcept;
    ~AstExpr();

    const Node& node() const { return m_node; }
    ExprKind kind() const { return static_cast<ExprKind>(m_node.index()); }
    template <typename V>
    const V* get_if() const {
        return std::get_if<V>(&m_node);
    }
    //! Structural hash (spans ignored), computed at construction.
    uint64_t hash() const { return m_hash; }
    //! True when the tree holds a Float literal that is NaN (it is unequal to itself).
    bool has_nan() const { return m_has_nan; }

    //! Structural equality; spans never take part. Iterative.
    friend bool operator==(const AstExpr& a, const AstExpr& b) { return equal(a, b); }

    //! Used by teardown: moves this node's child boxes onto `out`.
    void take_children(std::vector<std::shared_ptr<const LocatedExpr<P>>>& out);

private:
    static bool equal(const AstExpr& a, const AstExpr& b);
    Node m_node;
    uint64_t m_hash = 0;
    bool m_has_nan = false;
};

template <typename P>
void hash_into(FxHasher& h, const AstExpr<P>& e) {
    h.add_u64(e.hash());
}

template <typename P>
size_t ExprBoxHash<P>::operator()(const ExprBox<P>& e) const {
    return e->inner.hash();
}

//! Boxes a node with a span.
template <typename P>
ExprBox<P> box(AstExpr<P> e, SourceSpan span = {}) {
    return ExprBox<P>(LocatedExpr<P>{std::move(e), std::move(span)});
}

extern template class AstExpr<UntypedPhase>;
extern template class AstExpr<TypedPhase>;

}  // namespace tovelin::ast
