// Small builders of typed types and expressions for the typing tests.
#pragma once

#include <string>
#include <vector>

#include "typing/typed.h"

namespace tovelin::typing::fixtures {

using ast::ScalarKind;
using ast::Stage;

ast::WithType with_type(TType t);
TType sc(Stage m, ScalarKind k);
TType nat();
TType integer();
TType flt();
TType dyn_float();
TType binary();
TType boolean();
TType string();
TType slice();
TType literal(std::vector<std::string> names);
TType label(const char* name);
TType stream(TType e);
TType tuple(std::vector<TType> cs);
TType arrow(TType d, TType c);
TType comparison(TType l, TType r);
TType total(TType k, TType v);
TType partial(TType k, TType v);
Dim open_dim();
Dim given(TType t);
TType tensor(std::vector<Dim> shape, TType e);
TType jagged(std::vector<Dim> shape, TType e);

// ---- expressions ---------------------------------------------------------------------------

TExprBox int_lit(int64_t v, TType t = natural());
TExprBox float_lit(double v);
//! A declared name of the given type.
TExprBox var(const char* name, TType t);
TExprBox binop(ast::BinaryNumericOp op, TExprBox l, TExprBox r, TType t = natural());
TExprBox unop(ast::UnaryNumericOp op, TExprBox a, TType t = integer());
//! A to-stream conversion of `x` whose instance is `dict`.
TExprBox to_stream(TExprBox x, TType stream_type, ast::ToStreamDict dict);
TExprBox label_set(const char* name);
TType range(TExprBox bound);
TType element_of(TExprBox set);

}  // namespace tovelin::typing::fixtures
