// Small builders of typed types and expressions for the typing tests.
#pragma once

#include <string>
#include <vector>

#include "typing/typed.h"

namespace tovelin::typing::fixtures {

using ast::ScalarKind;
using ast::Stage;

ast::WithType with_type(Type t);
Type sc(Stage m, ScalarKind k);
Type nat();
Type integer();
Type flt();
Type dyn_float();
Type binary();
Type boolean();
Type string();
Type slice();
Type literal(std::vector<std::string> names);
Type label(const char* name);
Type stream(Type e);
Type tuple(std::vector<Type> cs);
Type arrow(Type d, Type c);
Type comparison(Type l, Type r);
Type total(Type k, Type v);
Type partial(Type k, Type v);
Dim open_dim();
Dim given(Type t);
Type tensor(std::vector<Dim> shape, Type e);
Type jagged(std::vector<Dim> shape, Type e);

// ---- expressions ---------------------------------------------------------------------------

ExprBox int_lit(int64_t v, Type t = natural());
ExprBox float_lit(double v);
//! A declared name of the given type.
ExprBox var(const char* name, Type t);
ExprBox binop(ast::BinaryNumericOp op, ExprBox l, ExprBox r, Type t = natural());
ExprBox unop(ast::UnaryNumericOp op, ExprBox a, Type t = integer());
//! A to-stream conversion of `x` whose instance is `dict`.
ExprBox to_stream(ExprBox x, Type stream_type, ast::ToStreamDict dict);
ExprBox label_set(const char* name);
Type range(ExprBox bound);
Type element_of(ExprBox set);

}  // namespace tovelin::typing::fixtures
