// compiler/values/fold_accumulator.h - the running value of sum, prod, min and max.
//
// Sum starts from the integer 0 and prod from 1; min and max start from their
// first element and fail with EmptyFold when there is none. The accumulator
// is always the left operand, so constants fold as they arrive and a sum that
// meets a decision variable grows one flat list.
#pragma once

#include <optional>

#include "ast/operators.h"
#include "common/result.h"
#include "compiler/values/compiler_error.h"
#include "compiler/values/function_term.h"
#include "compiler/values/value_conversions.h"

namespace tovelin::compiler {

class FoldAccumulator {
public:
    explicit FoldAccumulator(ast::OverloadedFoldOp op);

    void push(FunctionTerm x);
    //! The folded term, or EmptyFold for min and max of nothing.
    Result<FunctionTerm, CompilerError> finish() &&;

    //! One step of the fold: `op` of the accumulator and the next element.
    static FunctionTerm combine(ast::OverloadedFoldOp op, FunctionTerm acc, FunctionTerm x);

private:
    ast::OverloadedFoldOp m_op;
    std::optional<FunctionTerm> m_acc;
};

//! Folds the elements pulled from `next` (nullopt at the end); the first that
//! is not a number or a function of decision variables ends it with its error.
template <typename Next>
Result<EvalValue, CompilerError> fold_values(ast::OverloadedFoldOp op, Next next) {
    FoldAccumulator acc(op);
    while (std::optional<EvalValue> v = next()) {
        auto term = into_function_term(std::move(*v));
        if (!term.ok()) return Err(std::move(term).error());
        acc.push(std::move(term).value());
    }
    auto folded = std::move(acc).finish();
    if (!folded.ok()) return Err(std::move(folded).error());
    return EvalValue(EvalValue::Function{std::move(folded).value()});
}

//! Stops an operation whose nested (tensor-valued) case is not built.
[[noreturn]] void not_yet_implemented(const char* what);

}  // namespace tovelin::compiler
