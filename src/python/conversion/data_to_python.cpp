// python/conversion/data_to_python.cpp - Python objects from data: instance data, subscripts and VESK messages.
#include "python/conversion/data_to_python.h"

#include <cstring>
#include <span>
#include <string>

#include "ast/array_map.h"
#include "common/internal_error.h"
#include "common/interrupt.h"
#include "common/visit.h"
#include "python/interpreter_exit.h"
#include "python/py_ref.h"
#include "vesk/to_v1.h"

namespace tovelin::python {

namespace {

//! The error of a conversion stopped by a Python exception, which is set.
struct PythonErrorSet {};

PyObject* number_to_python(const model::Number& n) {
    return n.is_integer() ? PyLong_FromLongLong(n.as_integer()) : PyFloat_FromDouble(n.as_float());
}

PyObject* text_to_python(const std::string& s) {
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// A new list or tuple of exactly `n` items made by `make(i)`; the first failure releases it.
template <typename Make>
PyObject* filled(bool tuple, size_t n, Make make) {
    PyRef out = PyRef::steal(tuple ? PyTuple_New(static_cast<Py_ssize_t>(n)) : PyList_New(static_cast<Py_ssize_t>(n)));
    if (!out) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        poll_interrupt();
        PyObject* item = make(i);
        if (item == nullptr) return nullptr;
        const int r = tuple ? PyTuple_SetItem(out.get(), static_cast<Py_ssize_t>(i), item)
                            : PyList_SetItem(out.get(), static_cast<Py_ssize_t>(i), item);
        if (r != 0) return nullptr;
    }
    return out.release();
}

// Nested element tuples and jagged levels are as deep as the declared types;
// the interpreter's recursion limit turns a hostile depth into RecursionError.
struct RecursionGuard {
    bool entered;
    RecursionGuard() : entered(Py_EnterRecursiveCall(" while converting data into Python objects") == 0) {}
    ~RecursionGuard() {
        if (entered) leave_recursive_call();
    }
};

// A NumPy array of dtype object and the given shape whose elements are
// made by `make(i)` in row-major order, written straight into its buffer.
template <typename Make>
PyObject* object_array(const std::vector<size_t>& shape, size_t count, Make make) {
    PyRef numpy = PyRef::steal(PyImport_ImportModule("numpy"));
    if (!numpy) return nullptr;
    PyRef dims = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(shape.size())));
    if (!dims) return nullptr;
    for (size_t i = 0; i < shape.size(); ++i) {
        PyObject* d = PyLong_FromSize_t(shape[i]);
        if (d == nullptr || PyTuple_SetItem(dims.get(), static_cast<Py_ssize_t>(i), d) != 0) return nullptr;
    }
    PyRef array = PyRef::steal(PyObject_CallMethod(numpy.get(), "empty", "Os", dims.get(), "object"));
    if (!array) return nullptr;
    Py_buffer view;
    if (PyObject_GetBuffer(array.get(), &view, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE | PyBUF_FORMAT) != 0) return nullptr;
    struct Release {
        Py_buffer* v;
        ~Release() {
            release_buffer(v);
        }
    } release{&view};
    if (view.itemsize != static_cast<Py_ssize_t>(sizeof(PyObject*)) ||
        static_cast<size_t>(view.len) != count * sizeof(PyObject*)) {
        throw InternalError("internal error: an object array without one reference per element");
    }
    auto* slots = static_cast<PyObject**>(view.buf);
    for (size_t i = 0; i < count; ++i) {
        poll_interrupt();
        PyObject* item = make(i);
        if (item == nullptr) return nullptr;
        PyObject* old = slots[i];  // None, or null for a fresh buffer
        slots[i] = item;
        Py_XDECREF(old);
    }
    return array.release();
}

template <typename T, typename Convert>
PyObject* nested_to_python(const model::NestedVec<T>& node, uint64_t dim, Convert convert) {
    if (dim == 0) {
        if (!node.is_leaf()) throw InternalError("internal error: a jagged array holds a list below its depth");
        return convert(node.value());
    }
    if (node.is_leaf()) throw InternalError("internal error: a jagged array holds an element above its depth");
    RecursionGuard guard;
    if (!guard.entered) return nullptr;
    const auto& children = node.children();
    return filled(false, children.size(), [&](size_t i) { return nested_to_python(children[i], dim - 1, convert); });
}

}  // namespace

PyObject* primitive_key_to_python(const model::PrimitiveKey& k) {
    if (const auto* i = std::get_if<int64_t>(&k.value)) return PyLong_FromLongLong(*i);
    return text_to_python(std::get<std::string>(k.value));
}

PyObject* dict_key_to_python(const model::DictKey& k) {
    if (const auto* p = std::get_if<model::PrimitiveKey>(&k.key)) return primitive_key_to_python(*p);
    const auto& parts = std::get<std::vector<model::PrimitiveKey>>(k.key);
    return filled(true, parts.size(), [&](size_t i) { return primitive_key_to_python(parts[i]); });
}

PyObject* element_to_python(const model::PrimitiveValue& v) {
    if (const auto* n = std::get_if<model::Number>(&v.value)) return number_to_python(*n);
    if (const auto* k = std::get_if<model::PrimitiveKey>(&v.value)) return primitive_key_to_python(*k);
    const auto& items = std::get<model::PrimitiveValue::Tuple>(v.value).items;
    RecursionGuard guard;
    if (!guard.entered) return nullptr;
    return filled(false, items.size(), [&](size_t i) { return element_to_python(items[i]); });
}

PyObject* jagged_array_to_py(const model::JaggedArray<model::PrimitiveValue>& j) {
    return nested_to_python(j.data, j.dim, [](const model::PrimitiveValue& e) { return element_to_python(e); });
}

PyObject* jagged_array_to_py(const model::JaggedArray<model::ParameterValue>& j) {
    return nested_to_python(j.data, j.dim, [](const model::ParameterValue& e) { return subscript_value_to_py(e); });
}

PyObject* instance_data_value_to_python(const model::PlaceholderValue& v) {
    using model::PrimitiveValue;
    if (const auto* e = std::get_if<PrimitiveValue>(&v.value)) return element_to_python(*e);
    if (const auto* a = std::get_if<std::shared_ptr<const NdArray<PrimitiveValue>>>(&v.value)) {
        // Every element becomes an object, the first failure stopping the
        // conversion; the NumPy array is then made from those objects.
        auto objects = ast::try_map_array(**a, [](const PrimitiveValue& e) -> Result<PyRef, PythonErrorSet> {
            poll_interrupt();
            PyRef object = PyRef::steal(element_to_python(e));
            if (!object) return Err(PythonErrorSet{});
            return object;
        });
        if (!objects.ok()) return nullptr;
        std::span<PyRef> items = objects->data();
        return object_array(objects->shape(), items.size(), [&](size_t i) { return items[i].release(); });
    }
    if (const auto* n = std::get_if<std::shared_ptr<const model::NumberArray>>(&v.value)) {
        const model::NumberArray& array = **n;
        return object_array(array.shape(), array.size(), [&](size_t i) { return number_to_python(array.at(i)); });
    }
    if (const auto* j = std::get_if<std::shared_ptr<const model::JaggedArray<PrimitiveValue>>>(&v.value)) {
        return jagged_array_to_py(**j);
    }
    if (const auto* t = std::get_if<std::shared_ptr<const model::IntegerTuples>>(&v.value)) {
        return instance_data_value_to_python(
            model::PlaceholderValue{std::make_shared<const NdArray<PrimitiveValue>>((*t)->to_values())});
    }
    if (const auto* k = std::get_if<std::shared_ptr<const model::KeyedNumbers>>(&v.value)) {
        return instance_data_value_to_python(
            model::PlaceholderValue{std::make_shared<const model::ValueMap>((*k)->to_values())});
    }
    const model::ValueMap& map = *std::get<std::shared_ptr<const model::ValueMap>>(v.value);
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, value] : map) {
        poll_interrupt();
        PyRef k = PyRef::steal(dict_key_to_python(key));
        if (!k) return nullptr;
        PyRef x = PyRef::steal(element_to_python(value));
        if (!x || PyDict_SetItem(dict.get(), k.get(), x.get()) != 0) return nullptr;
    }
    return dict.release();
}

PyObject* subscript_value_to_py(const model::ParameterValue& v) {
    using model::ParameterValue;
    return std::visit(
        Overloaded{
            [](const model::Number& x) -> PyObject* { return number_to_python(x); },
            [](const std::string& x) -> PyObject* { return text_to_python(x); },
            [](OneOf<bool> auto x) -> PyObject* { return PyBool_FromLong(x); },
            [](const ParameterValue::List& x) -> PyObject* {
                RecursionGuard guard;
                if (!guard.entered) return nullptr;
                return filled(true, x.size(), [&](size_t i) { return subscript_value_to_py(x[i]); });
            },
            [](const model::DelayedArray<ParameterValue>& x) -> PyObject* {
                // Materialised in row-major order, each element converted as it is produced.
                const model::Shape& shape = x.shape();
                const uint64_t count = model::element_count(shape);
                std::vector<size_t> dims(shape.begin(), shape.end());
                model::IndexBuf index(shape.size(), 0);
                RecursionGuard guard;
                if (!guard.entered) return nullptr;
                return object_array(dims, count, [&](size_t i) -> PyObject* {
                    if (i > 0) model::next_row_major(index, shape);
                    return subscript_value_to_py(x.produce(index));
                });
            },
            [](const model::DelayedJaggedArray<ParameterValue>& x) -> PyObject* {
                RecursionGuard guard;
                if (!guard.entered) return nullptr;
                return jagged_array_to_py(x.to_jagged());
            },
        },
        v.value);
}

namespace {

//! "vesk.v1", interned once (null, with the error set, when it cannot be).
PyObject* vesk_module_name() {
    static PyObject* const name = PyUnicode_InternFromString("vesk.v1");
    return name;
}

//! `vesk.v1` as `sys.modules` holds it, or null (with an error set only when
//! the look-up itself failed, e.g. interrupted while another thread imports it).
PyRef vesk_module_in_sys_modules() {
    PyObject* const name = vesk_module_name();
    if (name == nullptr) return PyRef();
    PyRef module = PyRef::steal(PyImport_GetModule(name));
    if (module && module.get() != Py_None) return module;
    return PyRef();
}

//! `vesk.v1` as `sys.modules` holds it, imported the first time: the import
//! machinery runs once, not once per message (a list of constraints makes one
//! object each). A module that was removed or set to None is imported again,
//! which fails as an import would.
PyRef vesk_v1_module() {
    if (PyRef module = vesk_module_in_sys_modules()) return module;
    if (PyErr_Occurred()) return PyRef();
    return PyRef::steal(PyImport_Import(vesk_module_name()));
}

}  // namespace

bool vesk_module_imported() { return static_cast<bool>(vesk_module_in_sys_modules()); }

bool import_vesk_module() { return static_cast<bool>(vesk_v1_module()); }

PyObject* vesk_from_bytes(const vesk::v1::Bytes& encoded, const char* class_name) {
    PyRef bytes = PyRef::steal(
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(encoded.data()), static_cast<Py_ssize_t>(encoded.size())));
    if (!bytes) return nullptr;
    return vesk_from_py_bytes(std::move(bytes), class_name);
}

PyObject* vesk_from_py_bytes(PyRef bytes, const char* class_name) {
    PyRef module = vesk_v1_module();
    if (!module) return nullptr;
    PyRef cls = PyRef::steal(PyObject_GetAttrString(module.get(), class_name));
    if (!cls) return nullptr;
    // The encoder wrote these bytes: they are well-formed, and the stand-in's
    // objects keep them undecoded until a field is read. Another implementation
    // of the package offers only `from_bytes`.
    PyRef make = PyRef::steal(PyObject_GetAttrString(cls.get(), "_from_encoded"));
    if (!make) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
        make = PyRef::steal(PyObject_GetAttrString(cls.get(), "from_bytes"));
        if (!make) return nullptr;
    }
    return PyObject_CallFunctionObjArgs(make.get(), bytes.get(), nullptr);
}

PyObject* constraints_into_py(std::vector<vesk::Constraint> constraints) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(constraints.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < constraints.size(); ++i) {
        const vesk::v1::Bytes encoded = vesk::to_v1(std::move(constraints[i])).encode_to_vec();
        PyObject* obj = vesk_from_bytes(encoded, "Constraint");
        if (obj == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), obj);
    }
    return list.release();
}

}  // namespace tovelin::python
