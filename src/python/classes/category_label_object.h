// python/classes/category_label_object.h - the class `CategoryLabel`: a named set of opaque labels.
//
// In expressions a category label stands for the set of its labels (an
// IterCategoryLabels node naming it). It has the logical operators, the
// comparisons, map/filter/flat_map and count(), and cannot be iterated in plain
// Python code: comprehensions over labels have a meaning only inside the
// decorator API.
#pragma once

#include <optional>

#include "model/parameters/declarations.h"
#include "python/classes/expression_object.h"

namespace tovelin::python {

extern ClassRecord g_category_label_class;
extern const ExprLikeClass kCategoryLabelLike;

//! A new `CategoryLabel` holding `label`; null with the allocation error pending.
PyObject* category_label_into_py(model::CategoryLabel label);

//! The label held by `obj` when it is a `CategoryLabel`; nothing (no error pending) otherwise.
std::optional<model::CategoryLabel> category_label_of(PyObject* obj);

//! The expression form of a label: IterCategoryLabels naming it, at `span`.
UExprBox category_label_to_expr(Symbol name, ast::SourceSpan span = {});

}  // namespace tovelin::python
