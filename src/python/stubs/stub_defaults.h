// python/stubs/stub_defaults.h - the default texts of the type-stub records.
//
// Written defaults are fixed texts. Computed defaults create the default value
// as a Python object and give its representation, or "..." when the object cannot
// be made or shown; they take the interpreter lock for the call.
#pragma once

#include <optional>
#include <string>

#include "python/stub_types/stub_records.h"

namespace tovelin::python::stubs {

std::string default_none();
std::string default_false();
std::string default_one();

std::string computed_false();
std::string computed_zero();
std::string computed_ten();
std::string computed_empty_dict();
std::string computed_minimize();  // ProblemSense.MINIMIZE
std::string computed_natural();   // DataType.NATURAL
std::string computed_default_range();

//! The module of a default's type: "tovelin._tovelin._core" for the enumerations,
//! none for builtin and optional types.
std::optional<StubModuleRef> core_default_module();
std::optional<StubModuleRef> no_default_module();

}  // namespace tovelin::python::stubs
