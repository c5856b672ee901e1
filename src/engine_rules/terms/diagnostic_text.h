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

// Each form appends the value's text to `out`; the one-argument form returns it.
#define TOVELIN_ENGINE_DEBUG_TEXT(Type)             \
    void debug_text(std::string& out, const Type& v); \
    std::string debug_text(const Type& v);
TOVELIN_ENGINE_DEBUG_TEXT(TVExpr<PlainExt>)
TOVELIN_ENGINE_DEBUG_TEXT(Condition<PlainExt>)
TOVELIN_ENGINE_DEBUG_TEXT(TVExprPair<PlainExt>)
TOVELIN_ENGINE_DEBUG_TEXT(TVType<PlainExt>)
TOVELIN_ENGINE_DEBUG_TEXT(ArrayDim<PlainExt>)
TOVELIN_ENGINE_DEBUG_TEXT(OptionalTVType<PlainExt>)
TOVELIN_ENGINE_DEBUG_TEXT(Var)
TOVELIN_ENGINE_DEBUG_TEXT(Nonce)
TOVELIN_ENGINE_DEBUG_TEXT(F64WithFinF64Ops)
TOVELIN_ENGINE_DEBUG_TEXT(ast::NoExt)
TOVELIN_ENGINE_DEBUG_TEXT(MathPrimOp)
TOVELIN_ENGINE_DEBUG_TEXT(MathBinOp)
TOVELIN_ENGINE_DEBUG_TEXT(ast::OverloadedFoldOp)
TOVELIN_ENGINE_DEBUG_TEXT(ast::ScalarKind)
TOVELIN_ENGINE_DEBUG_TEXT(ast::Stage)
#undef TOVELIN_ENGINE_DEBUG_TEXT

}  // namespace tovelin::engine
