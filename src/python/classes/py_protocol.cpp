// python/classes/py_protocol.cpp - PyProtocol, the empty subclassable base of DecoratedProblem.
#include "python/classes/py_protocol.h"

namespace tovelin::python {

ClassRecord g_py_protocol_class{.name = "PyProtocol", .module = "builtins", .subclassable = true};

}  // namespace tovelin::python
