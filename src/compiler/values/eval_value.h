// compiler/values/eval_value.h - the values the evaluator computes.
//
// An EvalValue is concrete (a number, a truth value, a container of values, a
// function of decision variables), symbolic (a NeutralTerm: an operation that
// waits for a bound variable's value) or an error carried as a value. Values
// are immutable; lazy containers compute elements on demand; boxed parts are
// shared, so copying a value never copies a tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ast/operators.h"
#include "common/symbol.h"
#include "compiler/values/compiler_error.h"
#include "compiler/values/function_term.h"
#include "compiler/values/kind_list.h"
#include "model/containers/delayed_array.h"
#include "model/containers/delayed_dict.h"
#include "model/containers/delayed_jagged_array.h"
#include "model/containers/number.h"

namespace tovelin::compiler {

class EvalValue;
using ValueBox = std::shared_ptr<const EvalValue>;

//! A function of one value: the body of a lambda.
class ValueFunction {
public:
    virtual ~ValueFunction() = default;
    virtual EvalValue call(EvalValue argument) const = 0;
};
using ValueFunctionPtr = std::shared_ptr<const ValueFunction>;

//! A lambda: its function and the name of its bound variables (0 when none is named).
struct LamPayload {
    ValueFunctionPtr fn;
    Symbol name;
};

struct ComparisonValue {
    ValueBox lhs;
    ValueBox rhs;
    ast::ComparisonOp op;
};

//! Start, stop and step; a null box is an omitted part.
struct SliceBounds {
    ValueBox start;
    ValueBox stop;
    ValueBox step;
};

//! A dictionary key: one part per key position.
using DictKey = std::vector<SubscriptKey>;
struct DictKeyHash {
    size_t operator()(const DictKey& k) const;
};

using ValueTensor = model::DelayedArray<EvalValue>;
using ValueJagged = model::DelayedJaggedArray<EvalValue>;
using ValueDict = model::DelayedDict<DictKey, EvalValue, DictKeyHash>;

//! The symbolic description of a sequence of values (defined with the streams).
class StreamPlan;

struct NeutralTerm;
using NeutralBox = std::shared_ptr<const NeutralTerm>;

//! The operands of a binary operation of which at least one is neutral, in source order.
struct NeutralPair {
    struct NeutralLeft {
        NeutralBox lhs;
        ValueBox rhs;
    };
    struct NeutralRight {
        ValueBox lhs;
        NeutralBox rhs;
    };
    struct NeutralBoth {
        NeutralBox lhs;
        NeutralBox rhs;
    };
    std::variant<NeutralLeft, NeutralRight, NeutralBoth> pair;
};

//! The kinds of neutral terms, in the order of NeutralTerm's variant.
#define TOVELIN_NEUTRAL_TERM_KINDS(X)                                                                              \
    X(QuotedVar) X(Application) X(ShapeOp) X(UnaryNumeric) X(UnaryLogical) X(BinaryNumeric) X(BinaryLogical)     \
    X(StreamSetOp) X(Comparison) X(NumericFold) X(TensorFold) X(Map) X(Roll) X(Filter) X(FlatMap) X(Rows)         \
    X(Indices) X(Enumerate) X(NDEnumerate) X(Subscript) X(ToStream) X(Unique) X(DictOp)

//! An operation that cannot be carried out yet because an operand is a bound
//! variable without a value. The variants stand in this order.
struct NeutralTerm {
    struct QuotedVar {
        uint64_t level;
    };
    struct Application {
        NeutralBox function;
        ValueBox argument;
    };
    struct ShapeOp {
        ast::ShapeOp op;
        NeutralBox operand;
    };
    struct UnaryNumeric {
        NeutralBox operand;
        ast::UnaryNumericOp op;
    };
    struct UnaryLogical {
        NeutralBox operand;
    };
    struct BinaryNumeric {
        NeutralPair operands;
        ast::BinaryNumericOp op;
    };
    struct BinaryLogical {
        NeutralBox lhs;
        ValueBox rhs;
        ast::BinaryLogicalOp op;
    };
    struct StreamSetOp {
        NeutralPair operands;
        ast::BinaryLogicalOp op;
    };
    struct Comparison {
        NeutralPair operands;
        ast::ComparisonOp op;
    };
    struct NumericFold {
        NeutralBox operand;
        ast::OverloadedFoldOp op;
    };
    struct TensorFold {
        NeutralBox operand;
        ast::OverloadedFoldOp op;
    };
    struct Map {
        NeutralPair operands;
    };
    struct Roll {
        NeutralPair operands;
        std::optional<uint64_t> axis;
    };
    struct Filter {
        NeutralPair operands;
    };
    struct FlatMap {
        NeutralPair operands;
    };
    struct Rows {
        NeutralBox operand;
    };
    struct Indices {
        NeutralBox operand;
    };
    struct Enumerate {
        NeutralBox operand;
    };
    struct NDEnumerate {
        NeutralBox operand;
    };
    struct Subscript {
        ValueBox body;
        std::shared_ptr<const std::vector<EvalValue>> subscripts;
    };
    struct ToStream {
        NeutralBox operand;
    };
    struct Unique {
        NeutralBox operand;
    };
    struct DictOp {
        NeutralBox operand;
        ast::DictOpKind op;
    };
    using Node = TOVELIN_KIND_VARIANT(TOVELIN_NEUTRAL_TERM_KINDS);
    Node term;

    template <typename V>
        requires std::is_constructible_v<decltype(term), V&&> && (!std::is_same_v<std::decay_t<V>, NeutralTerm>)
    NeutralTerm(V&& v) : term(std::forward<V>(v)) {}
    NeutralTerm(const NeutralTerm&);
    NeutralTerm(NeutralTerm&&) noexcept;
    NeutralTerm& operator=(const NeutralTerm&);
    NeutralTerm& operator=(NeutralTerm&&) noexcept;

    //! The phrase that names the term's result in messages ("quoted var(3)", "stream", ...).
    std::string describe() const;

    //! Releases chains of neutral operands without recursion: a neutral sum is
    //! as deep as its summands are many.
    ~NeutralTerm();
};

//! The kinds of values, in the order of EvalValue::Node.
#define TOVELIN_EVAL_VALUE_KINDS(X)                                                                                 \
    X(Constant) X(Bool) X(Lam) X(String) X(Tuple) X(Dict) X(Comparison) X(Tensor) X(JaggedArray) X(Function) X(Slice) \
    X(Stream) X(Option) X(Neutral) X(Error)

class EvalValue {
public:
    struct Constant {
        model::Number value;
    };
    struct Bool {
        bool value;
    };
    struct Lam {
        LamPayload lambda;
    };
    struct String {
        std::string value;
    };
    struct Tuple {
        std::vector<EvalValue> items;
    };
    struct Dict {
        ValueDict dict;
    };
    struct Comparison {
        ComparisonValue comparison;
    };
    struct Tensor {
        ValueTensor array;
    };
    struct JaggedArray {
        ValueJagged array;
    };
    struct Function {
        FunctionTerm term;
    };
    struct Slice {
        std::shared_ptr<const SliceBounds> bounds;
    };
    struct Stream {
        std::shared_ptr<const StreamPlan> plan;
    };
    //! A null box is the empty option.
    struct Option {
        ValueBox value;
    };
    struct Neutral {
        NeutralTerm term;
    };
    struct Error {
        std::shared_ptr<const CompilerError> error;
    };
    using Node = TOVELIN_KIND_VARIANT(TOVELIN_EVAL_VALUE_KINDS);

    EvalValue(Node node);
    template <typename V>
        requires std::is_constructible_v<Node, V&&> && (!std::is_same_v<std::decay_t<V>, Node>) &&
                 (!std::is_same_v<std::decay_t<V>, EvalValue>)
    EvalValue(V&& v) : EvalValue(Node(std::forward<V>(v))) {}
    EvalValue(const EvalValue&);
    EvalValue(EvalValue&&) noexcept;
    EvalValue& operator=(const EvalValue&);
    EvalValue& operator=(EvalValue&&) noexcept;
    ~EvalValue();

    static EvalValue integer(int64_t v) { return Constant{model::Number::integer(v)}; }
    static EvalValue floating(double v) { return Constant{model::Number::floating(v)}; }

    const Node& node() const { return m_node; }
    //! The variant, moved out of a value that is consumed (a conversion takes
    //! its payload without copying it).
    Node take_node() && { return std::move(m_node); }
    //! The alternative `V` of a value that holds it, moved out of the value.
    template <typename V>
    V take() && {
        return std::move(*std::get_if<V>(&m_node));
    }
    template <typename V>
    const V* get_if() const {
        return std::get_if<V>(&m_node);
    }

    //! The word that names the value's kind in messages ("integer", "tuple", "jagged array", ...).
    std::string kind_name() const;

private:
    Node m_node;
};

// Visits: each calls the visitor's case for the kind of a value or a neutral
// term, given as its variant (const, mutable or moved) or as itself. The
// visitor is an overload set (common/visit.h) with a case for every kind of
// the list, cases for groups of kinds constrained with OneOf; a kind without
// a case fails to compile, with a message that names it, and so does a case
// that takes any type (see kind_list.h).

template <typename Node, typename Visitor>
    requires std::same_as<std::remove_cvref_t<Node>, EvalValue::Node>
decltype(auto) visit_value(Node&& node, Visitor&& visitor) {
#define TOVELIN_VISITED EvalValue
#define TOVELIN_VISITOR "value"
    TOVELIN_VISIT_KINDS(TOVELIN_EVAL_VALUE_KINDS)
#undef TOVELIN_VISITOR
#undef TOVELIN_VISITED
}
template <typename Visitor>
decltype(auto) visit_value(const EvalValue& v, Visitor&& visitor) {
    return visit_value(v.node(), std::forward<Visitor>(visitor));
}

template <typename Node, typename Visitor>
    requires std::same_as<std::remove_cvref_t<Node>, NeutralTerm::Node>
decltype(auto) visit_neutral(Node&& node, Visitor&& visitor) {
#define TOVELIN_VISITED NeutralTerm
#define TOVELIN_VISITOR "neutral-term"
    TOVELIN_VISIT_KINDS(TOVELIN_NEUTRAL_TERM_KINDS)
#undef TOVELIN_VISITOR
#undef TOVELIN_VISITED
}
template <typename Visitor>
decltype(auto) visit_neutral(const NeutralTerm& t, Visitor&& visitor) {
    return visit_neutral(t.term, std::forward<Visitor>(visitor));
}

}  // namespace tovelin::compiler
