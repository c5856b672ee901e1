// common/exception_kind.h - which Python class an error is raised as.
//
// Plain C++ (no Python headers), so that every area can say how its errors reach
// Python; only the extension module maps a kind to the class object.
#pragma once

#include <cstdint>

namespace tovelin {

//! One byte naming the Python class of a raised error: five built-in classes,
//! then the module's own four.
enum class ExceptionKind : uint8_t {
    BuiltinRuntimeError = 0,
    BuiltinValueError = 1,
    BuiltinTypeError = 2,
    BuiltinSyntaxError = 3,
    BuiltinStopIteration = 4,
    ModelingError = 5,
    TypeError = 6,  //!< the module's own TypeError, unrelated to the built-in one
    CompileError = 7,
    ProtobufError = 8,
};

}  // namespace tovelin
