// compiler/compile/typed_eval.cpp - evaluation at an expected type, as a function, as a natural, and of bounds.
#include "compiler/compile/value_source.h"

#include "ast/print.h"
#include "common/internal_error.h"
#include "compiler/eval/row_template.h"
#include "compiler/eval/eval.h"
#include "compiler/values/linear_row.h"
#include "compiler/values/declaration_producers.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_debug.h"
#include "typing/subtyping.h"
#include "typing/typed.h"

namespace tovelin::compiler {

namespace {

// Evaluates typed expressions and hands the result on in the form the caller needs: a plain value,
// a natural number, a function of decision variables, a linear row, or the numbers of a bound.
// Outside of bounds, the expression's recorded type is compared with the expected one first, so a
// mismatch is reported without evaluating anything. Evaluation then runs against the compiler's
// value source, and failures gain frames that name the expression and what was expected of it.
// Bounds skip the type comparison and end as one scalar, a dense tensor or a keyed dictionary.
CompilerError impossible_type(std::string message) {
    return compiler_error(typing::TypeErrorMessage{typing::te::Impossible{std::move(message)}});
}

// The frame holds its own shared copy of `type`, so the error may outlive the type the caller
// passed.
CompilerError with_eval_as_frame(CompilerError e, const TExprBox& expr, const TType& type) {
    e.push_frame(model::CompilerFrame{model::CompilerFrame::EvalExprAs{
        ast::AnyPhaseExpr{expr}, std::make_shared<const TType>(type)}});
    return e;
}

// Built on the first call and kept for the whole run, so the returned reference stays valid
// wherever it is passed.
const TType& natural_type() {
    static const TType t = typing::scalar_type(ast::Stage::Static, ast::ScalarKind::Natural);
    return t;
}

const TType& float_type() {
    static const TType t = typing::scalar_type(ast::Stage::Dynamic, ast::ScalarKind::Float);
    return t;
}

//! The element's keys as the argument of a bound function: one key itself,
//! several as a tuple. A variable without subscripts passes 0, the one index
//! its bound function is typed over.
EvalValue bound_argument(const KeyTuple& k) {
    if (k.empty()) return EvalValue::integer(0);
    if (k.size() == 1) return key_part_to_value(k[0]);
    // The order of the keys is kept: the keys (2, 5) become the tuple (2, 5), so each subscript
    // reaches the matching component of the function's argument.
    std::vector<EvalValue> items;
    items.reserve(k.size());
    for (const SubscriptKey& c : k) items.push_back(key_part_to_value(c));
    return EvalValue::Tuple{std::move(items)};
}

}  // namespace

namespace {

//! The failure of an expression whose recorded type does not conform to `expected`.
std::optional<CompilerError> type_mismatch(const TExprBox& expr, const TType& expected) {
    // Only the annotation left by typing is read here. A subtype passes, so the recorded type need
    // not equal the expected one.
    const TType& recorded = typing::type_annotation(expr);
    if (typing::is_subtype(recorded, expected)) return std::nullopt;
    return with_eval_as_frame(
        impossible_type("Inconsistent types! Expression expected to be " + typing::type_text(expected) +
                        ", but got type " + typing::type_text(recorded) + "; expression: " + ast::to_string(expr)),
        expr, expected);
}

//! An evaluated value as a function of decision variables, with the frames of eval_as_function.
Result<FunctionTerm, CompilerError> function_of(const TExprBox& expr, EvalResult value) {
    // Both ways to fail, a failed evaluation and a value of the wrong kind, go through this
    // helper, so the EvalAsFunction frame always lies outside the frames already on the error.
    auto push = [&](CompilerError e) {
        e.push_frame(model::CompilerFrame{model::CompilerFrame::EvalAsFunction{expr}});
        return e;
    };
    if (!value.ok()) return Err(push(std::move(value).error()));
    EvalValue v = std::move(value).value();
    // A tensor of rank 0 stands for its single element, so it is unwrapped before the kind is
    // tested. `t` points into `v` and must not be used once `v` has been assigned.
    if (const auto* t = v.get_if<EvalValue::Tensor>(); t && t->array.rank() == 0) {
        if (auto element = into_scalar(t->array)) v = std::move(*element);
    }
    if (const auto* s = v.get_if<EvalValue::Constant>()) return FunctionTerm::constant(s->value);
    // Moved out, not copied: an objective's term can hold millions of entries.
    if (v.get_if<EvalValue::Function>()) return std::move(v).take<EvalValue::Function>().term;
    return Err(push(impossible_type("Inconsistent types! Expected a function, but got " + v.kind_name() + " (" +
                                    value_debug(v) + ")")));
}

}  // namespace

// The type comparison comes before evaluation, so an ill-typed expression reports the mismatch and
// not whatever its evaluation would have failed with.
EvalResult check_expression_type(const Compiler& c, const TExprBox& expr, const TType& expected) {
    if (auto mismatch = type_mismatch(expr, expected)) return Err(std::move(*mismatch));
    auto value = lower_and_eval_expr(c.value_source(), *expr);
    if (!value.ok()) return Err(with_eval_as_frame(std::move(value).error(), expr, expected));
    return value;
}

Result<uint64_t, CompilerError> eval_as_natural(const Compiler& c, const TExprBox& expr) {
    auto value = check_expression_type(c, expr, natural_type());
    if (!value.ok()) return Err(with_eval_as_frame(std::move(value).error(), expr, natural_type()));
    // The text is taken before the conversion because `into_u64` consumes the value, and the
    // message below still has to show it.
    std::string text = value_debug(*value);
    auto n = into_u64(std::move(value).value());
    if (n.ok()) return *n;
    return Err(with_eval_as_frame(impossible_type("Must be natural, but got " + text), expr, natural_type()));
}

Result<FunctionTerm, CompilerError> eval_as_function(const Compiler& c, const TExprBox& expr) {
    return function_of(expr, check_expression_type(c, expr, float_type()));
}

// An empty optional means that the row template delivered the result through `row` and `number`; a
// filled one holds the term from ordinary evaluation, which the caller must then use instead.
Result<std::optional<FunctionTerm>, CompilerError> eval_function_into(const Compiler& c, const TExprBox& expr,
                                                                     LinearRow& row, bool& number) {
    // The mismatch is sent through `function_of` as a failed evaluation, which gives it the same
    // EvalAsFunction frame that eval_as_function would add.
    if (auto mismatch = type_mismatch(expr, float_type())) return Err(function_of(expr, Err(std::move(*mismatch))).error());
    ir::LoweredModule lowered = ir::lower_into_module(*expr);
    // The template and the fallback below share this context and the lowered root, so the
    // expression is lowered once whichever of them answers.
    EvalContextPtr ctx = make_eval_context(c.value_source(), lowered.module);
    if (auto t = RowTemplate::compile_expression(ctx, lowered.root.node, lowered.root.occurrence)) {
        if (t->run_function(row, number)) return std::optional<FunctionTerm>();
    }
    // Reached when the expression has no template or its run did not succeed. Evaluating the node
    // in full gives either the term or an error with its frames.
    auto value = eval_ir_node(ctx, lowered.root.node, lowered.root.occurrence, nullptr);
    if (!value.ok()) value = Err(with_eval_as_frame(std::move(value).error(), expr, float_type()));
    auto term = function_of(expr, std::move(value));
    if (!term.ok()) return Err(std::move(term).error());
    return std::optional<FunctionTerm>(std::move(term).value());
}

// Takes a value that is already evaluated and is not a function of the subscripts. An Error value
// becomes a failed result, and a kind with no bound form becomes a conversion error.
Result<EvalBound, CompilerError> eval_bound_from_value(EvalValue v) {
    if (const auto* s = v.get_if<EvalValue::Constant>()) return EvalBound{EvalBound::Scalar{s->value}};
    if (const auto* f = v.get_if<EvalValue::Function>()) {
        // A function that is just a constant is accepted as a scalar; one that depends on decision
        // variables falls through to the conversion error at the end.
        if (const auto* k = std::get_if<FunctionTerm::Constant>(&f->term.node())) {
            return EvalBound{EvalBound::Scalar{k->value}};
        }
    }
    if (const auto* t = v.get_if<EvalValue::Tensor>()) {
        const auto& a = t->array;
        std::vector<uint64_t> dims(a.shape().begin(), a.shape().end());
        auto values = std::make_shared<std::vector<double>>();
        const uint64_t n = model::element_count(a.shape());
        values->reserve(n);
        // The loop reads an element before it tests for the end, so an empty tensor has to be kept
        // out or index 0 would be read from nothing.
        if (n > 0) {
            model::IndexBuf index(a.rank(), 0);
            // Elements are stored with the last dimension fastest: for the shape (2, 3) the order
            // is (0,0), (0,1), (0,2), (1,0), (1,1), (1,2). `dims` is needed to find an element
            // again.
            do {
                auto number = into_operand(a.produce(index));
                if (!number.ok()) throw InternalError("internal error: a bound element is not a number");
                values->push_back(number->to_double());
            } while (model::next_row_major(index, a.shape()));
        }
        return EvalBound{EvalBound::Tensor{std::move(dims), std::move(values)}};
    }
    if (const auto* d = v.get_if<EvalValue::Dict>()) {
        auto values = std::make_shared<OrderedMap<KeyTuple, double, KeyTupleHash>>();
        const uint64_t n = d->dict.size();
        values->reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
            // The key is produced from its position and then looked up, so each number is stored
            // beside the key it belongs to. The key is moved only after the lookup has used it.
            model::IndexBuf index{i};
            DictKey key = d->dict.keys().produce(index);
            auto number = into_operand(d->dict.get(key));
            if (!number.ok()) throw InternalError("internal error: a bound element is not a number");
            values->insert_or_assign(std::move(key), number->to_double());
        }
        return EvalBound{EvalBound::Dict{std::move(values)}};
    }
    if (const auto* e = v.get_if<EvalValue::Error>()) return Err(CompilerError(*e->error));
    return Err(compiler_error(ast::ConversionError{ast::ConversionError::CouldNotConvertValue{v.kind_name(), "bound"}}));
}

// A bound is either a plain value, converted as a whole, or a function of the subscripts, called
// once for each element of `domain` in position order.
Result<EvalBound, CompilerError> eval_bound(const Compiler& c, const model::DecisionVarBound& bound,
                                            const Domain& domain) {
    auto value = lower_and_eval_expr(c.value_source(), *bound.expr);
    if (!value.ok()) return Err(std::move(value).error());
    // `lam` points into `value`, so `value` has to stay alive and unmoved through the loop; it is
    // moved from only on the branch where there is no function.
    const auto* lam = value->get_if<EvalValue::Lam>();
    if (!lam) return eval_bound_from_value(std::move(value).value());
    const uint64_t n = domain.size();
    std::vector<double> numbers;
    numbers.reserve(n);
    // Doubles as the switch between the two result forms: a dictionary domain fills `dict`, and
    // otherwise the numbers are appended to `numbers`.
    auto dict = domain.as_dict() ? std::make_shared<OrderedMap<KeyTuple, double, KeyTupleHash>>() : nullptr;
    for (uint64_t j = 0; j < n; ++j) {
        KeyTuple k = *domain.keys_at(j);
        // The function gets the keys by reference, so `k` is still whole when it is moved into the
        // dictionary below.
        EvalValue result = lam->lambda.fn->call(bound_argument(k));
        double number;
        if (const auto* s = result.get_if<EvalValue::Constant>()) {
            number = s->value.to_double();
        } else if (const auto* f = result.get_if<EvalValue::Function>();
                   f && std::holds_alternative<FunctionTerm::Constant>(f->term.node())) {
            number = std::get<FunctionTerm::Constant>(f->term.node()).value.to_double();
        } else if (const auto* e = result.get_if<EvalValue::Error>()) {
            // The first element whose call fails ends the walk, and the numbers gathered so far
            // are dropped.
            return Err(CompilerError(*e->error));
        } else {
            throw InternalError("internal error: entered unreachable code: Bound-defining closure returned non-scalar " +
                                value_debug(result));
        }
        if (dict) {
            dict->insert_or_assign(std::move(k), number);
        } else {
            numbers.push_back(number);
        }
    }
    if (dict) return EvalBound{EvalBound::Dict{std::move(dict)}};
    // Without a dictionary the domain must be a shape. The numbers were appended by flat position,
    // so they already lie in the row-major order of `dims`: with dims (2, 3), the element (1, 0)
    // is at position 3.
    return EvalBound{EvalBound::Tensor{domain.as_shape()->dims, std::make_shared<const std::vector<double>>(
                                                                     std::move(numbers))}};
}

}  // namespace tovelin::compiler
