// python/classes/declaration_objects.h - the classes `DecisionVar`, `Placeholder` and `NamedExpr`.
//
// Each object is a read-only snapshot of one declaration made on a problem,
// with the source span of the call that declared it. In expressions it stands
// for the declaration by name: its expression form is a free variable naming it,
// located at the declaration (placeholders that are scalar naturals also carry
// the natural set style). The objects are made by the problem's declarators.
#pragma once

#include <optional>
#include <string>

#include "model/parameters/declarations.h"
#include "python/classes/expression_object.h"

namespace tovelin::python {

template <typename D>
struct Declared {
    D decl;
    ast::SourceSpan span;
};

using DeclaredDecisionVar = Declared<model::DecisionVariable>;
using DeclaredPlaceholder = Declared<model::Placeholder>;
using DeclaredNamedExpr = Declared<model::NamedExpr>;

extern ClassRecord g_decision_var_class;
extern ClassRecord g_placeholder_class;
extern ClassRecord g_named_expr_class;
extern const ExprLikeClass kDecisionVarLike;
extern const ExprLikeClass kPlaceholderLike;
extern const ExprLikeClass kNamedExprLike;

//! New objects holding a declaration and where it was declared; null with the
//! allocation error pending.
PyObject* decision_var_into_py(model::DecisionVariable decl, ast::SourceSpan span);
PyObject* placeholder_into_py(model::Placeholder decl, ast::SourceSpan span);
PyObject* named_expr_into_py(model::NamedExpr decl, ast::SourceSpan span);

//! The snapshot held by `obj` when it is an object of the class (a copy, read under
//! a shared borrow); nothing, with no error pending, otherwise.
std::optional<DeclaredDecisionVar> decision_var_of(PyObject* obj);
std::optional<DeclaredPlaceholder> placeholder_of(PyObject* obj);
std::optional<DeclaredNamedExpr> named_expr_of(PyObject* obj);

//! Writes the text of the typed expression that `obj` holds, as the expression
//! printer gives it from a fresh printing context: a `NamedExpr`'s definition.
//! False, with nothing written and no error pending, for an object that holds none.
bool typed_expression_object_text(PyObject* obj, std::string& sink);

//! The expression forms, at `span`.
UExprBox decision_var_to_expr(const model::DecisionVariable& decl, ast::SourceSpan span);
UExprBox placeholder_to_expr(const model::Placeholder& decl, ast::SourceSpan span);
UExprBox named_expr_to_expr(const model::NamedExpr& decl, ast::SourceSpan span);

}  // namespace tovelin::python
