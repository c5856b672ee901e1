// compiler/values/fold_accumulator.cpp - the running value of the folds.
#include "compiler/values/fold_accumulator.h"

#include <string>

#include "common/internal_error.h"

namespace tovelin::compiler {

using ast::OverloadedFoldOp;

namespace {

// Must pair each operator with the same operation as combine, because push tries extend_assoc with
// this kind first and falls back to combine.
AssocOpKind assoc_kind(OverloadedFoldOp op) {
    switch (op) {
    case OverloadedFoldOp::Sum: return AssocOpKind::Add;
    case OverloadedFoldOp::Prod: return AssocOpKind::Mul;
    case OverloadedFoldOp::Min: return AssocOpKind::Min;
    case OverloadedFoldOp::Max: return AssocOpKind::Max;
    }
    throw InternalError("internal error: unknown fold operator");
}

}  // namespace

// For min and max m_acc stays empty, which push takes as the cue to store its element unchanged
// and finish as an empty fold. With no push at all, Sum finishes as 0 and Prod as 1.
FoldAccumulator::FoldAccumulator(OverloadedFoldOp op) : m_op(op) {
    if (op == OverloadedFoldOp::Sum) m_acc = FunctionTerm::constant(model::Number::integer(0));
    if (op == OverloadedFoldOp::Prod) m_acc = FunctionTerm::constant(model::Number::integer(1));
}

FunctionTerm FoldAccumulator::combine(OverloadedFoldOp op, FunctionTerm acc, FunctionTerm x) {
    switch (op) {
    case OverloadedFoldOp::Sum: return FunctionTerm::add(std::move(acc), std::move(x));
    case OverloadedFoldOp::Prod: return FunctionTerm::mul(std::move(acc), std::move(x));
    case OverloadedFoldOp::Min: return FunctionTerm::min(std::move(acc), std::move(x));
    case OverloadedFoldOp::Max: return FunctionTerm::max(std::move(acc), std::move(x));
    }
    throw InternalError("internal error: unknown fold operator");
}

void FoldAccumulator::push(FunctionTerm x) {
    if (!m_acc) {
        m_acc = std::move(x);
        return;
    }
    // A sum (product, minimum, maximum) that is already a list grows in place.
    if (m_acc->extend_assoc(assoc_kind(m_op), std::move(x))) return;
    // Reached when extend_assoc returned false. x is handed over a second time here, so this
    // relies on a refused call leaving it intact.
    m_acc = combine(m_op, std::move(*m_acc), std::move(x));
}

// Moves the term out without resetting m_acc, so call it once, as the last use.
Result<FunctionTerm, CompilerError> FoldAccumulator::finish() && {
    if (!m_acc) return Err(compiler_error(ce::EmptyFold{m_op}));
    return std::move(*m_acc);
}

void not_yet_implemented(const char* what) { throw InternalError(std::string("not yet implemented: ") + what); }

}  // namespace tovelin::compiler
