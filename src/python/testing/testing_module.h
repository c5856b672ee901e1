// python/testing/testing_module.h - the private submodule `_testing` of test builds.
//
// It reaches the error road, the call-site capture and the class glue directly, so
// that the Python tests can pin them before any public function uses them. It is
// compiled only with TOVELIN_BUILD_TESTS, is not listed in `__all__` and is never
// part of an installed release.
#pragma once

#include "python/python_api.h"

namespace tovelin::python {

//! Creates `_testing` and sets it as an attribute of `module` (outside `__all__`).
int attach_testing_module(PyObject* module);

//! Adds the generation-hint probes to `_testing`.
int add_generation_probes(PyObject* testing);

//! Adds `stub_records`, the type-stub records for the stub generator, to `_testing`.
int add_stub_probes(PyObject* testing);

}  // namespace tovelin::python
