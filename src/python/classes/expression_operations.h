// python/classes/expression_operations.h - operations shared by methods and module functions.
//
// The method of an expression-like class and the module function of the same
// name differ only in where their operand comes from; both end here, with the
// operand already an expression and the other arguments still Python objects.
// Each returns a new Expression, or null with a Python error pending.
#pragma once

#include <optional>
#include <span>

#include "python/classes/expression_builders.h"

namespace tovelin::python {

enum class MapKind : uint8_t { Map, FlatMap, Filter };

//! min and max: one argument folds (along `axes` when given), two build the
//! smaller or larger; `args` are not yet converted. `function` is "min" or "max".
PyObject* min_max_operation(const char* function, std::span<PyObject* const> args, std::optional<Axes> axes);

//! sum and prod over `operand`, along `axes` when given.
PyObject* fold_operation(ast::OverloadedFoldOp op, UExprBox operand, std::optional<Axes> axes);

//! map, flat_map and filter of an already checked callable over `operand`.
PyObject* map_operation(MapKind kind, PyObject* func, UExprBox operand);

//! roll: `shift` is converted here; `axis` (null or None for none) was read by the caller.
PyObject* roll_operation(UExprBox array, PyObject* shift, std::optional<uint64_t> axis);

//! x[key]: the subscripts of `key` converted, located where the caller's source shows them.
PyObject* subscript_operation(UExprBox body, PyObject* key);

//! The comparison of a rich-comparison code; the interpreter passes only the six.
ast::ComparisonOp comparison_of(int code);

//! `bool(x)`: BoolCastUnsupported (TE611) naming the class; returns -1.
int refuse_truth_value(const char* class_name);
//! `iter(x)`: ComprehensionOutsideDecoratorApi (SE0); returns null.
PyObject* refuse_iteration();

//! Wraps a built node; null with the allocation error pending.
inline PyObject* wrap(UExprBox e) { return expression_into_py(std::move(e)); }

//! Reads `axis` for the reductions: absent or None gives no axes; other values go
//! through expr_fold_arg, an error attributed to "axis". False with the error pending.
bool read_axis_argument(PyObject* axis, std::optional<Axes>& out);

//! Reads the optional `axis` of roll: absent or None gives none. False with the error pending.
bool read_roll_axis(PyObject* axis, std::optional<uint64_t>& out);

}  // namespace tovelin::python
