// compiler/values/comparison_eval.cpp - comparisons of numbers, tensors, streams, dictionaries and labels.
#include "compiler/values/comparison_eval.h"

#include <utility>

#include "common/internal_error.h"
#include "common/visit.h"
#include "compiler/values/number_ops.h"
#include "compiler/values/stream_plan.h"
#include "compiler/values/value_conversions.h"
#include "compiler/values/value_equality.h"
#include "compiler/values/value_layer_errors.h"

namespace tovelin::compiler {

namespace {

using SI = ast::StaticComparisonInstance;
using ast::ComparisonOp;
using model::Number;

CompilerError not_a_tensor(const EvalValue& v) {
    return wrap_type_error(typing::te::Impossible{"Inconsistent types! Operator accepts a tensor, but got " + v.kind_name()});
}

// Accepts only a value that is already a tensor and tries no conversion, so a jagged array or a
// dictionary ends in the type error.
Result<ValueTensor, CompilerError> tensor_operand(EvalValue v) {
    if (const auto* t = v.get_if<EvalValue::Tensor>()) return t->array;
    return Err(not_a_tensor(v));
}

//! Calls `step(element)` for the elements of `a` in row-major order while it
//! answers true; its first false or error ends the walk.
template <typename Step>
Result<bool, CompilerError> all_elements(const ValueTensor& a, Step step) {
    const model::Shape& shape = a.shape();
    // The loop below reads an element before it tests for the end, so an array without elements
    // must leave here. Its comparison holds vacuously.
    if (model::element_count(shape) == 0) return true;
    model::IndexBuf index(shape.size(), 0);
    // Starts at all zeros and moves the last axis fastest: shape (2,2) visits (0,0), (0,1), (1,0),
    // (1,1).
    do {
        TOVELIN_TRY_ASSIGN(bool holds, step(a.produce(index)));
        if (!holds) return false;
    } while (model::next_row_major(index, shape));
    return true;
}

//! Two arrays of one shape element by element, left element first.
Result<bool, CompilerError> all_pairs(const ValueTensor& a, const ValueTensor& b, ComparisonOp op) {
    const model::Shape& shape = a.shape();
    if (model::element_count(shape) == 0) return true;
    model::IndexBuf index(shape.size(), 0);
    do {
        // Both elements are produced before either is converted. If both fail to convert, the left
        // error is the one returned.
        EvalValue x = a.produce(index);
        EvalValue y = b.produce(index);
        TOVELIN_TRY_ASSIGN(Number l, into_operand(std::move(x)));
        TOVELIN_TRY_ASSIGN(Number r, into_operand(std::move(y)));
        if (!compare_numbers(op, l, r)) return false;
    } while (model::next_row_major(index, shape));
    return true;
}

//! The same over the elements of a stream plan, opened here and released afterwards.
template <typename Step>
Result<bool, CompilerError> all_stream_elements(const StreamPlan& plan, Step step) {
    TOVELIN_TRY_ASSIGN(ValueStreamPtr stream, build_value_stream(plan));
    // The next element is pulled only after the previous one held. For a stream 1, 2, 3 compared
    // as less than 2, the element 2 ends the walk and 3 is never requested. An empty stream gives
    // true.
    while (std::optional<EvalValue> e = stream->next()) {
        TOVELIN_TRY_ASSIGN(bool holds, step(std::move(*e)));
        if (!holds) return false;
    }
    return true;
}

//! The values of a dictionary's keys in key order; a key whose value the
//! dictionary does not give ends the walk as if the keys were exhausted.
template <typename Step>
Result<bool, CompilerError> all_dict_entries(const ValueDict& d, Step step) {
    const auto& keys = d.keys();
    // A key array without axes counts as having no keys, which makes the comparison true.
    uint64_t n = keys.shape().empty() ? 0 : keys.shape()[0];
    for (uint64_t i = 0; i < n; ++i) {
        DictKey key = keys.produce(std::vector<uint64_t>{i});
        // Membership is tested before the value is read. With three keys of which the second has
        // no value, only the first is compared, and the result is true if that one holds.
        if (!d.contains(key)) break;
        TOVELIN_TRY_ASSIGN(bool holds, step(key, d.get(key)));
        if (!holds) return false;
    }
    return true;
}

//! An element against a fixed number, the element on its side.
auto element_against(ComparisonOp op, Number fixed, bool element_left) {
    // The number is captured by value, so the closure does not depend on the operand it came from.
    // With fixed 5, element 3 and a less-than operator, element_left gives 3 < 5, which is true;
    // otherwise 5 < 3, which is false.
    return [op, fixed, element_left](EvalValue element) -> Result<bool, CompilerError> {
        TOVELIN_TRY_ASSIGN(Number x, into_operand(std::move(element)));
        return element_left ? compare_numbers(op, x, fixed) : compare_numbers(op, fixed, x);
    };
}

//! A dictionary value against a fixed number through the inner instance.
auto dict_value_against(const SI& inner, ComparisonOp op, Number fixed, bool value_left) {
    // The instance is captured by reference, so the closure must not outlive it. That holds here
    // because the walk finishes inside eval_comparison.
    return [&inner, op, fixed, value_left](const DictKey&, EvalValue value) -> Result<bool, CompilerError> {
        TOVELIN_TRY_ASSIGN(Number x, into_operand(std::move(value)));
        // Puts the two numbers back in source order before the recursive call, so the inner
        // instance sees the same left and right as the outer one.
        EvalValue a = EvalValue::Constant{value_left ? x : fixed};
        EvalValue b = EvalValue::Constant{value_left ? fixed : x};
        return eval_comparison(inner, op, std::move(a), std::move(b));
    };
}

}  // namespace

Result<bool, CompilerError> eval_comparison(const ast::StaticComparisonInstance& instance, ComparisonOp op,
                                            EvalValue lhs, EvalValue rhs) {
    using R = Result<bool, CompilerError>;
    // Each operand is moved at most once within a case, so a case must not read lhs or rhs again
    // after converting it.
    return std::visit(
        Overloaded{
            [&](const SI::CategoryLabel& v) -> R {
                // Label values are compared as they are, without conversion to numbers. The
                // operator is read from the instance: Neq negates the equality and anything else
                // returns it directly.
                bool equal = values_equal(lhs, rhs);
                return v.op == ComparisonOp::Neq ? !equal : equal;
            },
            [&](const SI::Scalar&) -> R {
                TOVELIN_TRY_ASSIGN(Number a, into_operand(std::move(lhs)));
                TOVELIN_TRY_ASSIGN(Number b, into_operand(std::move(rhs)));
                return compare_numbers(op, a, b);
            },
            [&](const SI::ScalarTensorLike&) -> R {
                // Operands are converted left to right here and in the other cases, so when both
                // are unsuitable the left one's error is returned.
                TOVELIN_TRY_ASSIGN(Number a, into_operand(std::move(lhs)));
                TOVELIN_TRY_ASSIGN(ValueTensor t, tensor_operand(std::move(rhs)));
                return all_elements(t, element_against(op, a, false));
            },
            [&](const SI::TensorLikeScalar&) -> R {
                TOVELIN_TRY_ASSIGN(ValueTensor t, tensor_operand(std::move(lhs)));
                TOVELIN_TRY_ASSIGN(Number b, into_operand(std::move(rhs)));
                return all_elements(t, element_against(op, b, true));
            },
            [&](const SI::SameShapeTensorLike&) -> R {
                TOVELIN_TRY_ASSIGN(ValueTensor a, tensor_operand(std::move(lhs)));
                TOVELIN_TRY_ASSIGN(ValueTensor b, tensor_operand(std::move(rhs)));
                // all_pairs relies on this test. A mismatch is thrown as an internal error and not
                // returned, unlike in zip_tensors, where differing lengths are an ordinary error.
                if (a.shape() != b.shape()) {
                    // Type checking chose this instance because the shapes agree.
                    model::DelayedArrayError e{model::DelayedArrayError::ShapeMismatch{
                        {a.shape().begin(), a.shape().end()}, {b.shape().begin(), b.shape().end()}}};
                    throw InternalError("internal error: comparison of arrays of different shapes: " + e.message());
                }
                return all_pairs(a, b, op);
            },
            [&](const SI::StreamVsScalar&) -> R {
                // The plan stays in a local for the whole walk, since all_stream_elements takes it
                // by reference.
                TOVELIN_TRY_ASSIGN(auto plan, into_stream(std::move(lhs)));
                TOVELIN_TRY_ASSIGN(Number b, into_operand(std::move(rhs)));
                return all_stream_elements(*plan, element_against(op, b, true));
            },
            [&](const SI::ScalarVsStream&) -> R {
                TOVELIN_TRY_ASSIGN(Number a, into_operand(std::move(lhs)));
                TOVELIN_TRY_ASSIGN(auto plan, into_stream(std::move(rhs)));
                return all_stream_elements(*plan, element_against(op, a, false));
            },
            [&]<typename V>(const V& v) -> R requires OneOf<V, SI::TotalDictVsScalar, SI::PartialDictVsScalar> {
                TOVELIN_TRY_ASSIGN(ValueDict d, into_dict(std::move(lhs)));
                TOVELIN_TRY_ASSIGN(Number b, into_operand(std::move(rhs)));
                return all_dict_entries(d, dict_value_against(*v.inner, op, b, true));
            },
            [&]<typename V>(const V& v) -> R requires OneOf<V, SI::ScalarVsTotalDict, SI::ScalarVsPartialDict> {
                TOVELIN_TRY_ASSIGN(Number a, into_operand(std::move(lhs)));
                TOVELIN_TRY_ASSIGN(ValueDict d, into_dict(std::move(rhs)));
                return all_dict_entries(d, dict_value_against(*v.inner, op, a, false));
            },
            [&](const SI::TotalDictVsTotalDict& v) -> R {
                TOVELIN_TRY_ASSIGN(ValueDict a, into_dict(std::move(lhs)));
                TOVELIN_TRY_ASSIGN(ValueDict b, into_dict(std::move(rhs)));
                const SI& inner = *v.inner;
                return all_dict_entries(a, [&](const DictKey& key, EvalValue x) -> R {
                    // Checked before b is read. The mismatch is found only when the walk gets to
                    // that key, so an earlier pair that compares false returns false first.
                    if (!b.contains(key)) {
                        return Err(compiler_error(ce::Impossible{"Key mismatch in dictionary comparison"}));
                    }
                    TOVELIN_TRY_ASSIGN(Number l, into_operand(std::move(x)));
                    TOVELIN_TRY_ASSIGN(Number r, into_operand(b.get(key)));
                    // Both values are already numbers at this point, so the inner instance
                    // receives two constants.
                    return eval_comparison(inner, op, EvalValue::Constant{l}, EvalValue::Constant{r});
                });
            },
        },
        instance.instance);
}

}  // namespace tovelin::compiler
