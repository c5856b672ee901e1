// python/conversion/py_text.cpp - Python strings as UTF-8 text, and texts of values for messages.
#include "python/conversion/py_text.h"

#include "python/errors/type_error_converters.h"
#include "python/py_ref.h"

namespace tovelin::python {

// Turns Python strings, type names and reprs into UTF-8 text. utf8_text borrows the buffer cached
// in the string object, and the owned-string functions copy from it before their references go.
// Failures in the first three functions return nothing with an error pending, while
// value_text_for_message swallows its errors and gives a fixed text.
std::optional<std::string_view> utf8_text(PyObject* str) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(str, &size);
    if (text != nullptr) return std::string_view(text, static_cast<size_t>(size));
    // Only an encoding failure is replaced by the conversion error; another one, such as running
    // out of memory, stays pending as it is.
    if (PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        PyErr_Clear();
        pyerr_from_conversion_error(lone_surrogate_conversion_error());
    }
    return std::nullopt;
}

std::optional<std::string> utf8_string(PyObject* str) {
    std::optional<std::string_view> text = utf8_text(str);
    if (!text) return std::nullopt;
    return std::string(*text);
}

std::optional<std::string> type_name_for_message(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    PyRef name = PyRef::steal(PyType_GetName(type));
    if (!name) return std::nullopt;
    std::optional<std::string> text = utf8_string(name.get());
    if (!text) return std::nullopt;
    PyObject* builtins = PyEval_GetBuiltins();  // borrowed
    PyObject* same_name = builtins ? PyDict_GetItemWithError(builtins, name.get()) : nullptr;
    // Null means either no built-in of that name or a failed lookup; the plain name serves for
    // both.
    if (same_name == nullptr) {
        PyErr_Clear();
        return text;
    }
    // For an `int` the built-in found is the type itself, so no module is added.
    if (!PyType_Check(same_name) || same_name == reinterpret_cast<PyObject*>(type)) return text;
    PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    std::optional<std::string> prefix = module && PyUnicode_Check(module.get()) ? utf8_string(module.get()) : std::nullopt;
    if (!prefix) {
        PyErr_Clear();
        return text;
    }
    return *prefix + "." + *text;
}

std::string value_text_for_message(PyObject* obj) {
    constexpr Py_ssize_t kLimit = 80;
    constexpr Py_ssize_t kKept = 77;
    PyRef text = PyRef::steal(PyObject_Repr(obj));
    // Lengths count characters, not bytes: 80 stay whole, 81 become 77 plus three dots. Escaping
    // comes after the cut, so the final text can be longer than 80.
    if (text && PyUnicode_GetLength(text.get()) > kLimit) {
        PyRef head = PyRef::steal(PyUnicode_Substring(text.get(), 0, kKept));
        text = head ? PyRef::steal(PyUnicode_FromFormat("%U...", head.get())) : PyRef();
    }
    // A repr() holding lone surrogates is shown with escapes rather than refused.
    PyRef bytes = text ? PyRef::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "backslashreplace")) : PyRef();
    if (!bytes) {
        PyErr_Clear();
        return "<unrepresentable>";
    }
    // The explicit size keeps null characters that the text may hold.
    return std::string(PyBytes_AsString(bytes.get()), static_cast<size_t>(PyBytes_Size(bytes.get())));
}

}  // namespace tovelin::python
