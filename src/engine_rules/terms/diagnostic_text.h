// engine_rules/terms/diagnostic_text.h - one-line structural text of engine-facing values.
//
// The text names each variant and shows every field by name and value, in the
// record notation of the tree's values (ast/debug_writer.h): `Nothing`,
// `FVar("N")`, `Call { function: Range, args: [] }`. Conversions that meet a term
// of the wrong shape put it into their errors; nothing reads it back. Values
// nested deeper than the notation's limit are cut off with "...".
#pragma once

#include <string>

#include "ast/scalar.h"
#include "common/finite_float.h"
#include "engine_rules/terms/tv_expr.h"

namespace tovelin::engine {

//! The engine-facing types that have a diagnostic text.
#define TOVELIN_ENGINE_DEBUG_TEXT_TYPES(X) \
    X(TVExpr<PlainExt>) \
    X(Condition<PlainExt>) \
    X(TVExprPair<PlainExt>) \
    X(TVType<PlainExt>) \
    X(ArrayDim<PlainExt>) \
    X(OptionalTVType<PlainExt>) \
    X(TVExpr<ConstraintDetection>) \
    X(Condition<ConstraintDetection>) \
    X(TVType<ConstraintDetection>) \
    X(Var) \
    X(Nonce) \
    X(F64WithFinF64Ops) \
    X(ast::NoExt) \
    X(MathPrimOp) \
    X(MathBinOp) \
    X(ast::OverloadedFoldOp) \
    X(ast::ScalarKind) \
    X(ast::Stage)

// Each form appends the value's text to `out`; the one-argument form returns it.
#define TOVELIN_ENGINE_DEBUG_TEXT(Type)             \
    void debug_text(std::string& out, const Type& v); \
    std::string debug_text(const Type& v);
TOVELIN_ENGINE_DEBUG_TEXT_TYPES(TOVELIN_ENGINE_DEBUG_TEXT)
#undef TOVELIN_ENGINE_DEBUG_TEXT

}  // namespace tovelin::engine
