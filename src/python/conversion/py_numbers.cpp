// python/conversion/py_numbers.cpp - Python integers and number-like objects as the model's numbers.
#include "python/conversion/py_numbers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "python/conversion/py_text.h"
#include "python/py_ref.h"

namespace tovelin::python {

namespace {

bool is_instance_of_numpy(PyObject* obj, const char* type_name) {
    PyRef type = PyRef::steal(loaded_numpy_attribute(type_name));
    if (!type) return false;
    const int r = PyObject_IsInstance(obj, type.get());
    if (r < 0) PyErr_Clear();
    return r == 1;
}

// The decimal digits of an integer; in hexadecimal when it has more digits than
// the interpreter converts to decimal.
std::string integer_text(PyObject* index) {
    PyRef text = PyRef::steal(PyObject_Str(index));
    if (!text) {
        PyErr_Clear();
        text = PyRef::steal(PyNumber_ToBase(index, 16));
    }
    std::optional<std::string> s = text ? utf8_string(text.get()) : std::nullopt;
    if (!s) {
        PyErr_Clear();
        return "<integer>";
    }
    return *s;
}

ast::ConversionError integer_out_of_range(PyObject* index) {
    return ast::ConversionError{ast::ConversionError::ValueOutOfRange{
        integer_text(index), "signed 64-bit integers, or integers that a 64-bit float holds exactly"}};
}

// The float equal to an integer beyond the signed 64-bit range, if there is one.
std::optional<double> exact_float(PyObject* index) {
    const double d = PyLong_AsDouble(index);
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    PyRef back = PyRef::steal(PyLong_FromDouble(d));
    const int equal = back ? PyObject_RichCompareBool(back.get(), index, Py_EQ) : -1;
    if (equal < 0) PyErr_Clear();
    if (equal != 1) return std::nullopt;
    return d;
}

// Python's `complex` and NumPy's complex scalars and arrays.
bool is_complex_number(PyObject* obj) {
    if (PyComplex_Check(obj)) return true;
    if (is_instance_of_numpy(obj, "complexfloating")) return true;
    // A NumPy array of complex numbers converts to a float as its single element does.
    if (!is_instance_of_numpy(obj, "ndarray")) return false;
    PyRef dtype = PyRef::steal(PyObject_GetAttrString(obj, "dtype"));
    PyRef kind = dtype ? PyRef::steal(PyObject_GetAttrString(dtype.get(), "kind")) : PyRef();
    if (!kind || !PyUnicode_Check(kind.get())) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_CompareWithASCIIString(kind.get(), "c") == 0;
}

}  // namespace

PyObject* loaded_numpy_attribute(const char* name) {
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* numpy = modules ? PyDict_GetItemString(modules, "numpy") : nullptr;
    if (numpy == nullptr) return nullptr;
    PyObject* attr = PyObject_GetAttrString(numpy, name);
    if (attr == nullptr) PyErr_Clear();
    return attr;
}

bool is_byte_string(PyObject* obj) { return PyBytes_Check(obj) || PyByteArray_Check(obj) || PyMemoryView_Check(obj); }

bool is_numpy_bool(PyObject* obj) {
    PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__module__"));
    if (!module || !PyUnicode_Check(module.get()) || PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) {
        PyErr_Clear();
        return false;
    }
    PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
    if (!name) {
        PyErr_Clear();
        return false;
    }
    return PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
           PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
}

std::optional<bool> boolean_value(PyObject* obj) {
    if (PyBool_Check(obj)) return obj == Py_True;
    if (!is_numpy_bool(obj)) return std::nullopt;
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) return std::nullopt;
    return truth == 1;
}

bool has_real_float_value(PyObject* obj) {
    if (PyFloat_Check(obj) || PyLong_Check(obj)) return true;  // NumPy's float64 is a float
    return PyNumber_Check(obj) && !PyUnicode_Check(obj) && !is_byte_string(obj) && !is_complex_number(obj);
}

namespace {

//! The index of `obj` (std::nullopt with the Python error set when it has
//! none), and its value when it fits a signed 64-bit integer.
struct IndexValue {
    PyRef index;
    std::optional<int64_t> value;
};

std::optional<IndexValue> index_value(PyObject* obj) {
    PyRef index = PyRef::steal(PyNumber_Index(obj));
    if (!index) return std::nullopt;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) return std::nullopt;
    if (overflow != 0) return IndexValue{std::move(index), std::nullopt};
    return IndexValue{std::move(index), static_cast<int64_t>(v)};
}

}  // namespace

std::optional<IntegerReading> integer_number(PyObject* obj) {
    std::optional<IndexValue> read = index_value(obj);
    if (!read) return std::nullopt;
    if (read->value) return IntegerReading(model::Number::integer(*read->value));
    if (std::optional<double> d = exact_float(read->index.get())) return IntegerReading(model::Number::floating(*d));
    return IntegerReading(Err(integer_out_of_range(read->index.get())));
}

std::optional<IntegerReading> signed_integer_number(PyObject* obj) {
    std::optional<IndexValue> read = index_value(obj);
    if (!read) return std::nullopt;
    if (read->value) return IntegerReading(model::Number::integer(*read->value));
    return IntegerReading(Err(ast::ConversionError{
        ast::ConversionError::ValueOutOfRange{integer_text(read->index.get()), "signed 64-bit integers"}}));
}

}  // namespace tovelin::python
