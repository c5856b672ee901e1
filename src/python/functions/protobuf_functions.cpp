// python/functions/protobuf_functions.cpp - saving problems as protobuf bytes and loading them back:
// the module functions `to_protobuf` and `from_protobuf` and the members of `Problem`.
#include <string>
#include <string_view>

#include "protobuf/problem_reader.h"
#include "protobuf/problem_writer.h"
#include "python/classes/expression_slots.h"
#include "python/classes/problem_object.h"
#include "python/conversion/arguments.h"
#include "python/errors/call_site.h"
#include "python/errors/error_converters.h"
#include "python/module_functions.h"
#include "python/errors/type_mismatch.h"

namespace tovelin::python {

namespace protobuf_functions {
namespace {

// Leaves a Python exception pending and returns nothing, so the caller must still return null
// itself. The nullopt means no source position is attached, and the internal flag is passed on
// from the error.
void pyerr_from_encode_error(const protobuf::EncodeError& e) {
    raise_plain_error(ExceptionKind::ProtobufError, e.code(), e.message(), std::nullopt, e.is_internal());
}

void pyerr_from_decode_error(const protobuf::DecodeError& e) {
    raise_plain_error(ExceptionKind::ProtobufError, e.code(), e.message(), std::nullopt, e.is_internal());
}

// Expects a Problem object: to_protobuf checks its argument first, and for the method Python has
// already checked self. The shared borrow lasts until return, so it covers the whole
// serialization. A failed acquire leaves its own exception pending.
PyObject* save(PyObject* problem) {
    SharedBorrow borrow;
    if (!borrow.acquire(problem)) return nullptr;
    auto bytes = protobuf::problem_to_bytes(problem_value(problem).problem);
    // The comma expression raises first and then yields the null that is returned.
    if (!bytes.ok()) return pyerr_from_encode_error(bytes.error()), nullptr;
    // Python copies the data, so the local buffer may go away on return. The explicit size keeps
    // zero bytes inside the message.
    return PyBytes_FromStringAndSize(bytes->data(), static_cast<Py_ssize_t>(bytes->size()));
}

// Both accepted types end up as one view for the decoder; anything else raises before decoding
// starts.
PyObject* load(PyObject* buf) {
    std::string copy;
    std::string_view bytes;
    if (PyBytes_Check(buf)) {
        // No copy is needed here: a bytes object is immutable, and the caller's argument keeps it
        // alive during the call.
        bytes = std::string_view(PyBytes_AsString(buf), static_cast<size_t>(PyBytes_Size(buf)));
    } else if (PyByteArray_Check(buf)) {
        // A byte array may change under us; its current contents are read.
        copy.assign(PyByteArray_AsString(buf), static_cast<size_t>(PyByteArray_Size(buf)));
        // The view points into the local copy, which is declared outside the branch so that it
        // outlives the decoding below.
        bytes = copy;
    } else {
        raise_cannot_convert(buf, "PyBytes");
        // Adds to the exception raised just above, so it has to come second.
        add_argument_note("buf");
        return nullptr;
    }
    // Empty input is not singled out here; it goes to the decoder as a view of length zero.
    auto problem = protobuf::deserialize_problem(bytes);
    if (!problem.ok()) return pyerr_from_decode_error(problem.error()), nullptr;
    return problem_into_py(std::move(problem).value(), capture_source_span());
}

constexpr Parameter kProblemParam[] = {{"problem", ParameterKind::PositionalOrKeyword, true}};
constexpr Parameter kBufParam[] = {{"buf", ParameterKind::PositionalOrKeyword, true}};

PyObject* to_protobuf(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> bound;
        if (!bind_arguments(Signature{"to_protobuf", kProblemParam}, args, nargs, kwnames, bound)) return nullptr;
        // This check must precede save, which reads the object as a Problem without testing its
        // type.
        if (!downcast(bound[0], g_problem_class)) return add_argument_note("problem"), nullptr;
        return save(bound[0]);
    });
}

// Serves both the module function and the static method on Problem. The first argument is ignored,
// so a call through a subclass does not pass that class on.
PyObject* from_protobuf(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> bound;
        if (!bind_arguments(Signature{"from_protobuf", kBufParam}, args, nargs, kwnames, bound)) return nullptr;
        return load(bound[0]);
    });
}

PyObject* problem_to_protobuf(PyObject* self, PyObject*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* { return save(self); });
}

constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef g_functions[] = {
    {"to_protobuf", TOVELIN_FASTCALL(to_protobuf), kFlags | METH_STATIC,
     "to_protobuf(problem)\n--\n\nSerializes a {py:class}`~tovelin.Problem` into a protobuf byte message"},
    {"from_protobuf", TOVELIN_FASTCALL(from_protobuf), kFlags | METH_STATIC,
     "from_protobuf(buf)\n--\n\nDeserializes a sequence of bytes as protobuf message encoding a "
     "{py:class}`~tovelin.Problem`."},
    {nullptr, nullptr, 0, nullptr},
};
TOVELIN_REGISTER_MODULE_FUNCTIONS(g_functions);

PyMethodDef g_problem_protobuf_methods[] = {
    {"to_protobuf", problem_to_protobuf, METH_NOARGS,
     "to_protobuf($self)\n--\n\nSerializes this problem into a protobuf byte message"},
    {"from_protobuf", TOVELIN_FASTCALL(from_protobuf), kFlags | METH_STATIC,
     "from_protobuf(buf)\n--\n\nConstructs a problem by deserializing a sequence of bytes as a protobuf message."},
    {nullptr, nullptr, 0, nullptr},
};
TOVELIN_REGISTER_METHOD_TABLE(g_problem_methods, (ItemTable{g_problem_protobuf_methods, nullptr, nullptr}));

}  // namespace
}  // namespace protobuf_functions

}  // namespace tovelin::python
