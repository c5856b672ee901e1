// python/testing/glue_probes.h - probes of the class glue and the argument parser.
#pragma once

#include "python/python_api.h"

namespace tovelin::python {

//! Adds the probe classes and functions to the `_testing` module.
int add_glue_probes(PyObject* testing);

}  // namespace tovelin::python
