// python/functions/generation_functions.h - interval constructors and range-parameter readers of random data generation.
//
// The three modules `tovelin.generation`, `tovelin.generation.size` and
// `tovelin.generation.value` each offer eight interval constructors returning the
// interval dict {"start": bound, "end": bound}, a bound being "Unbounded",
// {"Included": x} or {"Excluded": x}. The readers turn the hints users write
// ({"size": range(2, 10), "value": (0.0, 1.0), "keys": [...]}) into RangeParameter
// values, raising the IG 100..107 errors for unusable ones.
#pragma once

#include "python/python_api.h"

#include <optional>

#include "generation/ranges.h"

namespace tovelin::python {

extern PyMethodDef g_generation_functions[];
extern PyMethodDef g_generation_size_functions[];
extern PyMethodDef g_generation_value_functions[];

//! The interval dicts of a size range (ints) and a value range (floats); null with an exception.
PyObject* size_range_to_python(const generation::SizeRange& range);
PyObject* value_range_to_python(const generation::ValueRange& range);

//! A generation hint dict read as a RangeParameter; nothing, with an exception pending, on failure.
std::optional<generation::RangeParameter> parse_range_parameter(PyObject* obj);
//! A size or value hint other than None; nothing, with an exception pending, on failure.
std::optional<generation::SizeRange> parse_size_range(PyObject* obj);
std::optional<generation::ValueRange> parse_value_range(PyObject* obj);

//! {"size": interval (ints), "value": interval (floats), "keys": list of str}, each of "size" and
//! "keys" only when the parameter has it.
PyObject* range_parameter_to_python(const generation::RangeParameter& parameter);

}  // namespace tovelin::python
