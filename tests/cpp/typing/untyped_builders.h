// Builders of untyped expressions and annotations for the inference and checking tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ast/expr.h"
#include "typing/infer.h"
#include "typing/typed_node.h"

namespace tovelin::typing::untyped {

using ast::ScalarKind;
using ast::Stage;
using ULit = ast::AstLiteral<ast::UntypedPhase>;
using ast::LaTeXMetadata;

ast::SrcSpan span(uint64_t line, uint64_t col = 0);
// Leaving out the span passes a default-constructed one; a test that looks at reported locations
// has to give its own.
UExprBox bx(UExpr e, ast::SrcSpan s = {});

UExprBox lit(int64_t v, ast::SrcSpan s = {});
UExprBox flit(double v, ast::SrcSpan s = {});
UExprBox slit(std::string v, ast::SrcSpan s = {});
// Takes no span, unlike the other literal builders; go through bx with a hand-built expression
// when the position matters.
UExprBox blit(bool v);
UExprBox var(const char* name, ast::SrcSpan s = {});
// level selects the enclosing lambda, counted from the innermost, and offset the component within
// its pattern. In lam("x", lam("y", body)) the body reaches y as bvar(0) and x as bvar(1).
UExprBox bvar(uint64_t level, uint64_t offset = 0);
UExprBox list(std::vector<UExprBox> xs, ast::SrcSpan s = {});
UExprBox tuple(std::vector<UExprBox> xs);
// Entries come as a vector of pairs, so the argument can hold the same key twice and keeps the
// written order, which a map would not.
UExprBox dict(std::vector<std::pair<UExprBox, UExprBox>> entries);
UExprBox app(UExprBox f, UExprBox x, ast::SrcSpan s = {});
//! A one-variable lambda; the body refers to the variable as bvar(0).
UExprBox lam(const char* hint, UExprBox body, std::optional<UTypeBox> type_hint = std::nullopt,
                    ast::SrcSpan s = {});
//! A lambda over the pair pattern (a, b): bvar(0, 0) and bvar(0, 1) in the body.
UExprBox lam2(const char* a, const char* b, UExprBox body);
UExprBox sig(UExprBox body, UTypeBox t, ast::SrcSpan s = {});
UExprBox dict_op(ast::DictOpKind op, UExprBox d);
UExprBox range_to(UExprBox stop);
UExprBox range3(UExprBox a, UExprBox b, UExprBox c);
// Either bound may be std::nullopt to leave that side out. Neither has a default, so a call has to
// spell out both.
UExprBox slice(std::optional<UExprBox> start, std::optional<UExprBox> stop);
// The trailing underscore is needed here and on and_ because `not` and `and` are operator tokens
// in C++ and cannot name functions.
UExprBox not_(UExprBox x);
UExprBox and_(UExprBox a, UExprBox b);
UExprBox shape(UExprBox x);
// The axis is a plain number, not an expression, and counts from 0: a two-dimensional array has
// axes 0 and 1.
UExprBox len_at(UExprBox x, uint64_t axis);
UExprBox labels(const char* name);
UExprBox label_count(const char* name);

UExprBox to_stream(UExprBox x, ast::SrcSpan s = {});
UExprBox unique(UExprBox x);
UExprBox enumerate(UExprBox x);
// The predicate comes before the collection, as the function does in map and flat_map. Both
// parameters have the same type, so swapped arguments still compile.
UExprBox filter(UExprBox pred, UExprBox x);
UExprBox roll(UExprBox a, UExprBox offset, std::optional<uint64_t> axis);
UExprBox map(UExprBox f, UExprBox x);
UExprBox flat_map(UExprBox f, UExprBox x);
UExprBox rows(UExprBox x);
UExprBox indices(UExprBox x);
UExprBox ndenumerate(UExprBox x);
UExprBox fold(ast::OverloadedFoldOp op, UExprBox x);
// std::nullopt and an empty vector are different arguments: the first gives no axis list, the
// second gives one without entries.
UExprBox fold_axes(ast::OverloadedFoldOp op, UExprBox x, std::optional<std::vector<uint64_t>> axes);
UExprBox gen_array(UExprBox f, std::vector<UExprBox> shape);
// Keys come first and the function second, the reverse of gen_array, which takes its function
// first. The compiler cannot catch a swap here because both are expressions.
UExprBox gen_dict(UExprBox keys, UExprBox f);

UExprBox neg(UExprBox x);
UExprBox binop(ast::BinaryNumericOp op, UExprBox a, UExprBox b);
UExprBox add(UExprBox a, UExprBox b);
UExprBox cmp(ast::ComparisonOp op, UExprBox a, UExprBox b);
UExprBox sub(UExprBox body, std::vector<UExprBox> subscripts);

// ---- untyped annotations ----------------------------------------------------------------

UTypeBox ut(UType t, ast::SrcSpan s = {});
UTypeBox u_scalar(Stage m, ScalarKind k);
UTypeBox u_float();
UTypeBox u_int();
UTypeBox u_nat();
UTypeBox u_range(UExprBox bound);
// Dimensions are untyped expressions, so they can mention variables; t_tensor below takes plain
// integers instead.
UTypeBox u_tensor(std::vector<UExprBox> dims, UTypeBox element, ast::SrcSpan s = {});
UTypeBox u_arrow(UTypeBox d, UTypeBox c);
UTypeBox u_tuple(std::vector<UTypeBox> cs, ast::SrcSpan s = {});
UTypeBox u_element_of(UExprBox set);

// ---- typed types for environments and expected types -------------------------------------

TType t_scalar(Stage m, ScalarKind k);
// The t_ builders return typed types directly, whereas the u_ builders return boxed annotations
// that still have to be converted.
TType t_nat();
TType t_int();
TType t_float();
TType t_dyn();
TType t_stream(TType e);
TType t_arrow(TType d, TType c);
TType t_partial(TType k, TType v);
TType t_total(TType k, TType v);
TType t_tuple(std::vector<TType> cs);
//! A tensor type whose dimensions are typed natural literals.
TType t_tensor(std::vector<int64_t> dims, TType element);
// Dimensions are plain integers, as in t_tensor, so a dimension inferred from data cannot be
// expressed through this signature.
TType t_jagged(std::vector<int64_t> dims, TType element);
TType t_literal(std::vector<std::string> names);

//! The frame texts of an error, innermost first.
std::vector<std::string> frame_texts(const TypeError& e);

}  // namespace tovelin::typing::untyped
