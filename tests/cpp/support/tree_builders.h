// tests/cpp/support/tree_builders.h - short constructors of trees, shared by the tests of every area.
//
// One vocabulary: untyped expressions have plain names (lit, var, add, lam...),
// untyped annotations start with u_, typed types with t_ and typed expressions
// with typed_. Untyped builders are compiled into tovelin_test_untyped_trees,
// typed ones into tovelin_test_typed_trees.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ast/expr.h"
#include "ast/pattern.h"

namespace tovelin {
template <typename E, typename Frame>
class WithCallStack;
namespace typing {
struct TypeErrorMessage;
struct TypeFrame;
}  // namespace typing
}  // namespace tovelin

namespace tovelin::trees {

using ast::ScalarKind;
using ast::Stage;

// ---- spans ----------------------------------------------------------------------------------

//! One column of a line of "model.py".
ast::SourceSpan span(uint64_t line, uint64_t col = 0);
//! The first four columns of a line of "model.py".
ast::SourceSpan line_span(uint64_t line);

// ---- untyped expressions --------------------------------------------------------------------

UExprBox bx(UExpr e, ast::SourceSpan s = {});
UExprBox lit(int64_t v, ast::SourceSpan s = {});
UExprBox flit(double v, ast::SourceSpan s = {});
UExprBox slit(std::string v, ast::SourceSpan s = {});
UExprBox blit(bool v);
UExprBox var(const std::string& name, ast::SourceSpan s = {});
UExprBox bvar(uint64_t level, uint64_t offset = 0);
UExprBox list(std::vector<UExprBox> xs, ast::SourceSpan s = {});
UExprBox tuple(std::vector<UExprBox> xs);
UExprBox dict(std::vector<std::pair<UExprBox, UExprBox>> entries);
UExprBox app(UExprBox f, UExprBox x, ast::SourceSpan s = {});
//! A pattern binding the variable at `offset`, with an optional display name.
ULocatedPattern pvar(uint64_t offset, const char* hint = nullptr);
ULocatedPattern ptuple(std::vector<ULocatedPattern> ps);
//! A lambda over a pattern.
UExprBox lam(ULocatedPattern p, UExprBox body, std::optional<UTypeBox> type_hint = std::nullopt);
//! A one-variable lambda; the body refers to the variable as bvar(0).
UExprBox lam(const char* hint, UExprBox body, std::optional<UTypeBox> type_hint = std::nullopt, ast::SourceSpan s = {});
//! A lambda over the pair pattern (a, b): bvar(0, 0) and bvar(0, 1) in the body.
UExprBox lam2(const char* a, const char* b, UExprBox body);
UExprBox sig(UExprBox body, UTypeBox t, ast::SourceSpan s = {});
UExprBox dict_op(ast::DictOpKind op, UExprBox d);
UExprBox range_to(UExprBox stop);
UExprBox range3(UExprBox a, UExprBox b, UExprBox c);
UExprBox slice(std::optional<UExprBox> start, std::optional<UExprBox> stop);
UExprBox unary(ast::UnaryNumericOp op, UExprBox a);
UExprBox neg(UExprBox x);
UExprBox not_(UExprBox x);
UExprBox logic(ast::BinaryLogicalOp op, UExprBox a, UExprBox b);
UExprBox and_(UExprBox a, UExprBox b);
UExprBox binop(ast::BinaryNumericOp op, UExprBox a, UExprBox b, ast::SourceSpan s = {});
UExprBox add(UExprBox a, UExprBox b);
UExprBox cmp(ast::ComparisonOp op, UExprBox a, UExprBox b);
UExprBox shape(UExprBox x);
UExprBox len_at(UExprBox x, uint64_t axis);
UExprBox labels(const char* name);
UExprBox label_count(const char* name);
UExprBox to_stream(UExprBox x, ast::SourceSpan s = {});
UExprBox unique(UExprBox x);
UExprBox enumerate(UExprBox x);
UExprBox filter(UExprBox pred, UExprBox x);
UExprBox roll(UExprBox a, UExprBox offset, std::optional<uint64_t> axis);
UExprBox map(UExprBox f, UExprBox x);
UExprBox flat_map(UExprBox f, UExprBox x);
UExprBox rows(UExprBox x);
UExprBox indices(UExprBox x);
UExprBox ndenumerate(UExprBox x);
UExprBox fold(ast::OverloadedFoldOp op, UExprBox x);
UExprBox fold_axes(ast::OverloadedFoldOp op, UExprBox x, std::optional<std::vector<uint64_t>> axes);
UExprBox gen_array(UExprBox f, std::vector<UExprBox> shape);
UExprBox gen_dict(UExprBox keys, UExprBox f);
UExprBox sub(UExprBox body, std::vector<UExprBox> subscripts);

// ---- untyped annotations --------------------------------------------------------------------

UTypeBox ut(UType t, ast::SourceSpan s = {});
UTypeBox u_scalar(Stage m, ScalarKind k);
UTypeBox u_float();
UTypeBox u_int();
UTypeBox u_nat();
UTypeBox u_range(UExprBox bound);
UTypeBox u_tensor(std::vector<UExprBox> dims, UTypeBox element, ast::SourceSpan s = {});
UTypeBox u_arrow(UTypeBox d, UTypeBox c);
UTypeBox u_tuple(std::vector<UTypeBox> cs, ast::SourceSpan s = {});
UTypeBox u_element_of(UExprBox set);

// ---- typed types ----------------------------------------------------------------------------

TType t_scalar(Stage m, ScalarKind k);
TType t_nat();
TType t_int();
TType t_float();
//! A dynamic float.
TType t_dyn();
TType t_binary();
TType t_bool();
TType t_string();
TType t_slice();
TType t_literal(std::vector<std::string> names);
TType t_label(const char* name);
TType t_stream(TType e);
TType t_tuple(std::vector<TType> cs);
TType t_arrow(TType d, TType c);
TType t_comparison(TType l, TType r);
TType t_total(TType k, TType v);
TType t_partial(TType k, TType v);
TType t_range(TExprBox bound);
TType t_element_of(TExprBox set);
//! An axis whose extent comes from the data.
ast::DimensionSpec<ast::TypedPhase> open_dim();
ast::DimensionSpec<ast::TypedPhase> given(TType t);
TType t_tensor_dims(std::vector<ast::DimensionSpec<ast::TypedPhase>> shape, TType e);
TType t_jagged_dims(std::vector<ast::DimensionSpec<ast::TypedPhase>> shape, TType e);
//! A tensor type whose dimensions are typed natural literals.
TType t_tensor(std::vector<int64_t> dims, TType element);
TType t_jagged(std::vector<int64_t> dims, TType element);

// ---- typed expressions ----------------------------------------------------------------------

//! An annotation with the given type and default metadata.
ast::WithType with_type(TType t);
//! An integer literal typed natural when it is not negative, integer otherwise.
TExprBox typed_int(int64_t v);
TExprBox typed_int(int64_t v, TType t);
TExprBox typed_float(double v);
TExprBox typed_str(std::string v);
//! A declared name of the given type.
TExprBox typed_var(const char* name, TType t, ast::SourceSpan s = {});
//! A bound variable of the nearest binder.
TExprBox typed_bvar(uint64_t offset, TType t);
TExprBox typed_add(TExprBox a, TExprBox b, TType t);
TExprBox typed_binop(ast::BinaryNumericOp op, TExprBox l, TExprBox r, TType t = t_nat());
TExprBox typed_unop(ast::UnaryNumericOp op, TExprBox a, TType t = t_int());
TExprBox typed_compare(ast::ComparisonOp op, TExprBox a, TExprBox b, ast::SourceSpan op_span = {});
//! A lambda over `count` variables (a tuple pattern when count > 1) of type `param`.
TExprBox typed_lambda(uint64_t count, TType param, TExprBox body);
//! A pattern binding `count` variables: one variable for 1, else a tuple of them (none for 0).
TLocatedPattern typed_pattern(uint64_t count, TType param);
//! A lambda of one parameter whose argument is bound (written to slot 0), as the checker builds it.
TExprBox typed_binding_lambda(TType param, TExprBox body);
//! A to-stream conversion of `x` whose instance is `dict`.
TExprBox typed_to_stream(TExprBox x, TType stream_type, ast::ToStreamDict dict);
TExprBox typed_label_set(const char* name);

//! The frame texts of an error, innermost first.
std::vector<std::string> frame_texts(const WithCallStack<typing::TypeErrorMessage, typing::TypeFrame>& e);

}  // namespace tovelin::trees
