// engine_rules/terms/tv_expr.h - expression, condition and type terms as the
// rule engine holds them.
//
// Unlike the model's trees these terms do not use the locally nameless form:
// every bound variable carries a name that is unique in its term. A term is
// parameterised by its extension X, which fixes the payloads of four
// positions (`X::XBelongTo`, `X::XTVExpr`, `X::XSubscript`, `X::XFold`).
//
// Terms are immutable and shared. Deep terms (a chain of 10^5 sums is
// ordinary) are compared and released without deep recursion. Records say
// beside their fields how their diagnostic text shows them
// (engine_rules/terms/diagnostic_text.h).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ast/annotations.h"
#include "ast/debug_shape.h"
#include "ast/operators.h"
#include "ast/scalar.h"
#include "ast/value_hash.h"
#include "common/finite_float.h"
#include "common/internal_error.h"
#include "common/stack_room.h"
#include "common/symbol.h"
#include "engine_rules/terms/math_ops.h"

namespace tovelin::engine {

//! The payload of a `Scalar` term: any double but NaN (infinities included).
inline F64WithFinF64Ops finite_float(double v) {
    if (std::isnan(v)) throw InternalError("float literal in a rule must not be NaN");
    return F64WithFinF64Ops{v};
}

//! Tells apart variables of one name in different scopes of one e-graph.
struct Nonce {
    int64_t value = 0;
    TOVELIN_FIELDS(value)
    TOVELIN_DEBUG_UNNAMED;
    friend bool operator==(const Nonce&, const Nonce&) = default;
};

struct Idx {
    int64_t value = 0;
    TOVELIN_FIELDS(value)
    friend bool operator==(const Idx&, const Idx&) = default;
};

//! A bound variable: its name as written, a suffix that tells apart variables
//! of one name within a term, and its nonce. Globals have suffix and nonce 0.
struct Var {
    Symbol name;
    uint64_t suffix = 0;
    Nonce nonce;
    TOVELIN_FIELDS(name, suffix, nonce)
    friend bool operator==(const Var&, const Var&) = default;
};

//! The payload of a position that has no values in an extension.
struct VarCantHappen {
    VarCantHappen() = delete;
    friend bool operator==(const VarCantHappen&, const VarCantHappen&) { return true; }
};

//! The extension of plain analyses and of constraint detection: no payloads.
struct PlainExt {
    using XBelongTo = ast::NoExt;
    using XTVExpr = VarCantHappen;
    using XSubscript = ast::NoExt;
    using XFold = ast::NoExt;
};

//! The extension of the expressions inside constraint detection's own types:
//! the payloads of PlainExt under a tag of its own.
struct ConstraintDetection : PlainExt {};

template <typename X>
class TVExpr;
template <typename X>
using TVExprBox = ast::Rc<TVExpr<X>>;
template <typename X>
struct TVType;
template <typename X>
using TVTypeBox = ast::Rc<TVType<X>>;
//! The type hint of a lambda, when it has one.
template <typename X>
using OptionalTVType = std::optional<TVTypeBox<X>>;

//! One dimension of an array-like type.
template <typename X>
struct ArrayDim {
    TOVELIN_EMPTY_RECORD(InferredFromData);
    struct Fixed {
        TVTypeBox<X> type;
        TOVELIN_RECORD_OPS(Fixed, type);
        TOVELIN_DEBUG_UNNAMED;
    };
    struct AtMost {
        TVTypeBox<X> type;
        TOVELIN_RECORD_OPS(AtMost, type);
        TOVELIN_DEBUG_UNNAMED;
    };
    std::variant<InferredFromData, Fixed, AtMost> dim;
    TOVELIN_RECORD_OPS(ArrayDim, dim);
    TOVELIN_DEBUG_TRANSPARENT;
};

//! Releases the sub-terms that only `root` still owns one level at a time
//! rather than one stack frame per level: a term as deep as the user wrote
//! it (a stream of a stream of ...) is emptied onto a work list, each entry
//! that only the list owns giving up its children before it is dropped, so
//! that its own destructor finds nothing left to release.
template <typename T>
void release_children_iteratively(T& root) {
    std::vector<std::shared_ptr<const T>> stack;
    root.take_children(stack);
    while (!stack.empty()) {
        auto p = std::move(stack.back());
        stack.pop_back();
        if (p.use_count() == 1) const_cast<T&>(*p).take_children(stack);
    }
}

//! The type term, seventeen variants in declaration order.
template <typename X>
struct TVType {
    TOVELIN_EMPTY_RECORD(Bool);
    TOVELIN_EMPTY_RECORD(String);
    struct LiteralString {
        std::vector<std::string> variants;
        TOVELIN_RECORD_OPS(LiteralString, variants);
        TOVELIN_DEBUG_UNNAMED;
    };
    struct CategoryLabel {
        std::string name;
        TOVELIN_RECORD_OPS(CategoryLabel, name);
        TOVELIN_DEBUG_UNNAMED;
    };
    struct Scalar {
        ast::ScalarKind kind;
        ast::Stage mode;
        TOVELIN_RECORD_OPS(Scalar, kind, mode);
    };
    struct RangeNat {
        TVExprBox<X> upper_bound;
        TOVELIN_RECORD_OPS(RangeNat, upper_bound);
        TOVELIN_DEBUG_UNNAMED;
    };
    struct ElementOf {
        TVExprBox<X> set;
        TOVELIN_RECORD_OPS(ElementOf, set);
        TOVELIN_DEBUG_UNNAMED;
    };
    struct ArrayLike {
        TVTypeBox<X> element;
        std::vector<ArrayDim<X>> shape;
        bool jagged = false;
        TOVELIN_RECORD_OPS(ArrayLike, element, shape, jagged);
    };
    struct TotalDict {
        TVTypeBox<X> element;
        TVTypeBox<X> keys;
        TOVELIN_RECORD_OPS(TotalDict, element, keys);
    };
    struct PartialDict {
        TVTypeBox<X> element;
        TVTypeBox<X> keys;
        TOVELIN_RECORD_OPS(PartialDict, element, keys);
    };
    struct Tuple {
        std::vector<TVTypeBox<X>> components;
        TOVELIN_RECORD_OPS(Tuple, components);
        TOVELIN_DEBUG_UNNAMED;
    };
    struct Stream {
        TVTypeBox<X> element;
        TOVELIN_RECORD_OPS(Stream, element);
        TOVELIN_DEBUG_UNNAMED;
    };
    struct Arrow {
        TVTypeBox<X> domain;
        TVTypeBox<X> codomain;
        TOVELIN_RECORD_OPS(Arrow, domain, codomain);
    };
    struct Comparison {
        TVTypeBox<X> lhs;
        TVTypeBox<X> rhs;
        TOVELIN_RECORD_OPS(Comparison, lhs, rhs);
    };
    TOVELIN_EMPTY_RECORD(Bottom);
    TOVELIN_EMPTY_RECORD(Slice);
    struct Other {
        std::string text;
        TOVELIN_RECORD_OPS(Other, text);
        TOVELIN_DEBUG_UNNAMED;
    };
    using Node = std::variant<Bool, String, LiteralString, CategoryLabel, Scalar, RangeNat, ElementOf, ArrayLike,
                              TotalDict, PartialDict, Tuple, Stream, Arrow, Comparison, Bottom, Slice, Other>;
    Node node;
    TOVELIN_FIELDS(node)
    TOVELIN_DEBUG_TRANSPARENT;

    TVType(Node n) : node(std::move(n)) {}
    template <typename V>
        requires std::is_constructible_v<Node, V&&> && (!std::is_same_v<std::decay_t<V>, Node>) &&
                 (!std::is_same_v<std::decay_t<V>, TVType>)
    TVType(V&& v) : node(std::forward<V>(v)) {}
    TVType(const TVType&) = default;
    TVType(TVType&&) = default;
    TVType& operator=(const TVType&) = default;
    TVType& operator=(TVType&&) = default;

    ~TVType() { release_children_iteratively(*this); }

    //! By value; a type as deep as the user wrote it is compared on fresh
    //! stack segments, as expressions are.
    friend bool operator==(const TVType& a, const TVType& b) {
        if (&a == &b) return true;
        return with_stack_room([&] { return a.node == b.node; });
    }

private:
    //! Moves the boxes of direct sub-types onto `stack`; expression fields are
    //! left to the expression's own teardown.
    template <typename T>
    friend void release_children_iteratively(T&);
    void take_children(std::vector<std::shared_ptr<const TVType>>& stack) {
        std::visit([&](auto& v) { std::apply([&](auto&... f) { (take(f, stack), ...); }, v.fields()); }, node);
    }
    //! A sub-type that others hold too is only let go: the list grows (and
    //! allocates) for the ones this term alone owns.
    static void take(TVTypeBox<X>& field, std::vector<std::shared_ptr<const TVType>>& stack) {
        if (field.empty()) return;
        if (field.unique()) {
            stack.push_back(field.release());
        } else {
            field = TVTypeBox<X>();
        }
    }
    static void take(std::vector<TVTypeBox<X>>& field, std::vector<std::shared_ptr<const TVType>>& stack) {
        for (TVTypeBox<X>& b : field) take(b, stack);
    }
    static void take(std::vector<ArrayDim<X>>& field, std::vector<std::shared_ptr<const TVType>>& stack) {
        for (ArrayDim<X>& d : field) {
            if (auto* f = std::get_if<typename ArrayDim<X>::Fixed>(&d.dim)) take(f->type, stack);
            if (auto* m = std::get_if<typename ArrayDim<X>::AtMost>(&d.dim)) take(m->type, stack);
        }
    }
    template <typename F>
    static void take(F&, std::vector<std::shared_ptr<const TVType>>&) {}
};

//! A condition of a comprehension or a fold.
template <typename X>
struct Condition {
    //! let lhs = rhs
    struct Let {
        TVExprBox<X> lhs;
        TVExprBox<X> rhs;
        TOVELIN_RECORD_OPS(Let, lhs, rhs);
    };
    //! element in set
    struct BelongTo {
        TVExprBox<X> element;
        TVExprBox<X> set;
        ast::Rc<typename X::XBelongTo> ext;
        TOVELIN_RECORD_OPS(BelongTo, element, set, ext);
    };
    //! Any other boolean condition.
    struct SuchThat {
        TVExprBox<X> condition;
        TOVELIN_RECORD_OPS(SuchThat, condition);
        TOVELIN_DEBUG_UNNAMED;
    };
    std::variant<Let, BelongTo, SuchThat> node;
    TOVELIN_RECORD_OPS(Condition, node);
    TOVELIN_DEBUG_TRANSPARENT;
};

//! One entry of a dictionary literal.
template <typename X>
struct TVExprPair {
    TVExprBox<X> key;
    TVExprBox<X> value;
    TOVELIN_RECORD_OPS(TVExprPair, key, value);
};

//! The engine's node for a modelling expression; twenty variants in
//! declaration order.
template <typename X>
class TVExpr {
public:
    using Box = TVExprBox<X>;
    struct Var {
        engine::Var var;
        TOVELIN_RECORD_OPS(Var, var);
        TOVELIN_DEBUG_UNNAMED;
    };
    //! A global (a placeholder or decision variable) by name.
    struct FVar {
        Symbol name;
        TOVELIN_RECORD_OPS(FVar, name);
        TOVELIN_DEBUG_UNNAMED;
    };
    struct Scalar {
        F64WithFinF64Ops value;
        TOVELIN_RECORD_OPS(Scalar, value);
        TOVELIN_DEBUG_UNNAMED;
    };
    struct Str {
        std::string value;
        TOVELIN_RECORD_OPS(Str, value);
        TOVELIN_DEBUG_UNNAMED;
    };
    struct Bool {
        bool value = false;
        TOVELIN_RECORD_OPS(Bool, value);
        TOVELIN_DEBUG_UNNAMED;
    };
    TOVELIN_EMPTY_RECORD(Nothing);
    struct Tuple {
        std::vector<Box> items;
        TOVELIN_RECORD_OPS(Tuple, items);
        TOVELIN_DEBUG_UNNAMED;
    };
    struct List {
        std::vector<Box> items;
        TOVELIN_RECORD_OPS(List, items);
        TOVELIN_DEBUG_UNNAMED;
    };
    struct Dict {
        std::vector<TVExprPair<X>> entries;
        TOVELIN_RECORD_OPS(Dict, entries);
        TOVELIN_DEBUG_UNNAMED;
    };
    struct SetComprehension {
        Box term;
        std::vector<Condition<X>> conditions;
        TOVELIN_RECORD_OPS(SetComprehension, term, conditions);
    };
    struct Slice {
        Box start;
        Box end;
        Box step;
        TOVELIN_RECORD_OPS(Slice, start, end, step);
    };
    struct Call {
        MathPrimOp function;
        std::vector<Box> args;
        TOVELIN_RECORD_OPS(Call, function, args);
    };
    struct Fold {
        ast::OverloadedFoldOp op;
        std::vector<Condition<X>> conditions;
        Box body;
        ast::Rc<typename X::XFold> ext;
        TOVELIN_RECORD_OPS(Fold, op, conditions, body, ext);
        TOVELIN_DEBUG_FIELD_NAMES(operator, conditions, body, ext)
    };
    struct TensorFold {
        ast::OverloadedFoldOp op;
        Box operand;
        std::vector<Box> axis;
        ast::Rc<typename X::XFold> ext;
        TOVELIN_RECORD_OPS(TensorFold, op, operand, axis, ext);
        TOVELIN_DEBUG_FIELD_NAMES(operator, operand, axis, ext)
    };
    struct Bin {
        Box lhs;
        MathBinOp op;
        Box rhs;
        TOVELIN_RECORD_OPS(Bin, lhs, op, rhs);
        TOVELIN_DEBUG_FIELD_NAMES(lhs, operator, rhs)
    };
    struct Lam {
        Box pattern;
        Box body;
        OptionalTVType<X> type_hint;
        TOVELIN_RECORD_OPS(Lam, pattern, body, type_hint);
    };
    struct App {
        Box function;
        Box arg;
        TOVELIN_RECORD_OPS(App, function, arg);
    };
    struct Subscript {
        Box base;
        std::vector<Box> subscripts;
        ast::Rc<typename X::XSubscript> ext;
        TOVELIN_RECORD_OPS(Subscript, base, subscripts, ext);
    };
    //! The body together with a type.
    struct Sig {
        TVTypeBox<X> sig;
        Box body;
        TOVELIN_RECORD_OPS(Sig, sig, body);
    };
    //! The extension's own node.
    struct Ext {
        ast::Rc<typename X::XTVExpr> payload;
        TOVELIN_RECORD_OPS(Ext, payload);
        TOVELIN_DEBUG_UNNAMED;
    };
    using Node = std::variant<Var, FVar, Scalar, Str, Bool, Nothing, Tuple, List, Dict, SetComprehension, Slice, Call,
                              Fold, TensorFold, Bin, Lam, App, Subscript, Sig, Ext>;

    //! In the record notation a term shows its node alone.
    TOVELIN_DEBUG_TRANSPARENT;

    TVExpr(Node node) : m_node(std::move(node)) {}
    template <typename V>
        requires std::is_constructible_v<Node, V&&> && (!std::is_same_v<std::decay_t<V>, Node>) &&
                 (!std::is_same_v<std::decay_t<V>, TVExpr>)
    TVExpr(V&& v) : m_node(std::forward<V>(v)) {}
    TVExpr(const TVExpr&) = default;
    TVExpr(TVExpr&&) = default;
    TVExpr& operator=(const TVExpr&) = default;
    TVExpr& operator=(TVExpr&&) = default;

    ~TVExpr() { release_children_iteratively(*this); }

    const Node& node() const { return m_node; }
    template <typename V>
    const V* get_if() const {
        return std::get_if<V>(&m_node);
    }

    friend bool operator==(const TVExpr& a, const TVExpr& b) {
        if (&a == &b) return true;
        return with_stack_room([&] { return a.m_node == b.m_node; });
    }

private:
    Node m_node;

    //! Moves the boxes of direct sub-expressions onto `stack`.
    template <typename T>
    friend void release_children_iteratively(T&);
    void take_children(std::vector<std::shared_ptr<const TVExpr>>& stack) {
        std::visit(
            [&](auto& v) {
                std::apply([&](auto&... f) { (take(f, stack), ...); }, v.fields());
            },
            m_node);
    }
    static void take(Box& field, std::vector<std::shared_ptr<const TVExpr>>& stack) {
        if (!field.empty()) stack.push_back(field.release());
    }
    static void take(std::vector<Box>& field, std::vector<std::shared_ptr<const TVExpr>>& stack) {
        for (Box& b : field) {
            if (!b.empty()) stack.push_back(b.release());
        }
    }
    //! The expressions inside conditions and dictionary entries, which chains
    //! run through too (a comprehension in the condition of a comprehension).
    static void take(std::vector<Condition<X>>& field, std::vector<std::shared_ptr<const TVExpr>>& stack) {
        for (Condition<X>& c : field) {
            std::visit([&](auto& v) { std::apply([&](auto&... f) { (take(f, stack), ...); }, v.fields()); }, c.node);
        }
    }
    static void take(std::vector<TVExprPair<X>>& field, std::vector<std::shared_ptr<const TVExpr>>& stack) {
        for (TVExprPair<X>& p : field) {
            take(p.key, stack);
            take(p.value, stack);
        }
    }
    //! A field that is not a sub-expression box (the overloads above take those)
    //! is left to its own destructor.
    template <typename F>
    static void take(F&, std::vector<std::shared_ptr<const TVExpr>>&) {}
};

template <typename X, typename V>
TVExprBox<X> term(V&& v) {
    return TVExprBox<X>(TVExpr<X>(std::forward<V>(v)));
}

}  // namespace tovelin::engine
