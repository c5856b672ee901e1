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

//! Stops an operation whose nested (tensor-valued) case is not built.
[[noreturn]] void not_yet_implemented(const char* what);

}  // namespace tovelin::compiler
