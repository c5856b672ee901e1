// python/stubs/stub_defaults.cpp - the default texts of the type-stub records.
#include "python/stubs/stub_defaults.h"

#include "generation/ranges.h"
#include "python/classes/declaration_enums.h"
#include "python/classes/problem_object.h"
#include "python/conversion/py_text.h"
#include "python/functions/generation_functions.h"
#include "python/py_ref.h"

namespace tovelin::python::stubs {

namespace {

// The representation of the object that `make` returns (a new reference).
template <typename Make>
std::string represented(Make make) {
    // The lock is taken before make runs because make itself creates Python objects.
    // PyGILState_Ensure also works when the calling thread already holds the lock, so nested use
    // is allowed.
    const PyGILState_STATE gil = PyGILState_Ensure();
    // This fallback survives when make returns null, when repr fails, or when the text cannot be
    // read as UTF-8.
    std::string out = "...";
    PyRef object = PyRef::steal(make());
    PyRef text = object ? PyRef::steal(PyObject_Repr(object.get())) : PyRef();
    if (text) {
        if (std::optional<std::string> s = utf8_string(text.get())) out = std::move(*s);
    }
    // Failures above leave a Python exception set, while callers only get a string and would not
    // expect one.
    PyErr_Clear();
    PyGILState_Release(gil);
    return out;
}

// represented steals what make returns, so a borrowed object such as Py_False needs a reference of
// its own first. Null passes through unchanged.
PyObject* new_reference(PyObject* borrowed) {
    Py_XINCREF(borrowed);
    return borrowed;
}

}  // namespace

std::string default_none() { return "None"; }
std::string default_false() { return "False"; }
std::string default_one() { return "1"; }

std::string computed_false() { return represented([] { return new_reference(Py_False); }); }
std::string computed_zero() { return represented([] { return PyLong_FromLong(0); }); }
std::string computed_ten() { return represented([] { return PyLong_FromLong(10); }); }
std::string computed_empty_dict() { return represented([] { return PyDict_New(); }); }
// Member 0 has to remain MINIMIZE, as the header promises; the same holds for member 3 and NATURAL
// below.
std::string computed_minimize() {
    return represented([] { return enum_member(g_problem_sense_enum, 0); });
}
std::string computed_natural() {
    return represented([] { return enum_member(g_data_type_enum, 3); });
}
std::string computed_default_range() {
    return represented([] { return range_parameter_to_python(generation::default_range_parameter()); });
}

std::optional<StubModuleRef> core_default_module() { return StubModuleRef(kCoreModule); }
std::optional<StubModuleRef> no_default_module() { return std::nullopt; }

}  // namespace tovelin::python::stubs
