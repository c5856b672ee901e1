// python/conversion/expression_like.h - converting Python values into expressions.
//
// extract_expression_like is the one conversion that every entry point taking an
// expression uses: operands, arguments, subscripts, the results of callables and
// the items of containers. It decides nothing about types; a value of the wrong
// kind is reported when the expression is type-checked.
//
// Tests, in order (the first that succeeds gives the result): an Expression (its
// tree, shared), a category label, a literal (int and anything with __index__,
// then float and anything with __float__, then str, then NumPy's bool), a
// decision variable, named expression or placeholder (the free variable naming
// it, located at the call site), a tuple, another sequence,
// a dict, a slice, a callable (turned into a lambda by calling it with fresh
// variables), and otherwise the error NotAnExpression.
#pragma once

#include <optional>
#include <span>

#include "python/classes/expression_object.h"

namespace tovelin::python {

//! The expression for `value`, or nothing with a Python error pending.
std::optional<UExprBox> extract_expression_like(PyObject* value);

//! False, with the conversion error raised, for a `range` longer than a converted
//! range may be (its items would each become a node); true for anything else.
bool range_length_allowed(PyObject* value);

//! True when the pending error must not be swallowed by a step that goes on after
//! a failed conversion: running out of nesting depth, or anything that is not an
//! ordinary exception (KeyboardInterrupt, the module's panic).
bool conversion_error_is_fatal();

//! True when the failed conversion of an operator's operand must be raised
//! rather than handed back as NotImplemented: a fatal error, or a number that is
//! NaN (no other operand type could make sense of it, and the interpreter's
//! "unsupported operand type(s)" would hide why it was refused).
bool operand_error_is_final(PyObject* operand);

//! A new tuple holding one new Expression per element, in order.
PyObject* expressions_to_tuple(std::span<const UExprBox> exprs);

//! None when `expr` is absent, else a new Expression holding it.
PyObject* optional_expression_to_python(const std::optional<UExprBox>& expr);

}  // namespace tovelin::python
