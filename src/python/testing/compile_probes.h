// python/testing/compile_probes.h - the compile road's conversions, for tests.
#pragma once

#include "python/python_api.h"

namespace tovelin::python {

//! Adds to `_testing`:
//!   read_constraint_detection(value): the detection options that the argument
//!     gives, as (max_iter, max_hints, [hint kinds], match_limit, ban_length,
//!     has_report_path), or None when detection is off
//!   instance_roundtrip(kind, dtype, lengths, value): `value` checked as in
//!     check_instance and handed back as Python data; dtype is a DataType index,
//!     a list of labels (a category label with these labels) or a tuple of dtypes
//!   subscript_value(desc): a subscript value built from `desc` and converted:
//!     int, float, str and bool as themselves, a tuple as a tuple of values,
//!     ["array", shape, items] and ["jagged", nested lists, dim]
//!   constraints(n): n constraints with ids 0..n-1 as `vesk.v1.Constraint` objects
//!   raise_compiler_error(variant, frames): raises the compiler error `variant`
//!     (a sample of each kind the converter distinguishes) with `frames`
//!     creation frames, each a (filename, line, start col, end col) tuple
//!   set_row_templates(on): whether constraint families compile through row
//!     templates (the evaluator alone when off); returns the previous setting
int add_compile_probes(PyObject* testing);

}  // namespace tovelin::python
