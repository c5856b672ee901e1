// python/type_object.cpp - the class `Type`: one type of the modelling language.
#include "python/type_object.h"

#include <string>

#include "ast/print.h"

namespace tovelin::python {

namespace {

using typing::LocatedType;

// Serves both str() and repr(), so the two texts are always equal.
PyObject* type_text(PyObject* self) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const std::string text = ast::to_string(instance_value<LocatedType>(self));
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

PyObject* type_richcompare(PyObject* self, PyObject* other, int op) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // The types must match exactly before `other` is read as a LocatedType. NotImplemented
        // lets Python try the other operand, and makes an ordering such as < end in a TypeError.
        if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) Py_RETURN_NOTIMPLEMENTED;
        const bool equal = instance_value<LocatedType>(self) == instance_value<LocatedType>(other);
        // For != on unequal values both sides are false, so the result is True.
        return PyBool_FromLong((op == Py_EQ) == equal);
    });
}

PyType_Slot g_type_slots[] = {
    {Py_tp_str, reinterpret_cast<void*>(type_text)},
    {Py_tp_repr, reinterpret_cast<void*>(type_text)},
    {Py_tp_richcompare, reinterpret_cast<void*>(type_richcompare)},
    {0, nullptr},
};

MethodRegistry g_type_methods;
TOVELIN_REGISTER_METHOD_TABLE(g_type_methods, (ItemTable{nullptr, nullptr, g_type_slots}));

}  // namespace

// Size and deallocator are built for the same LocatedType that instance_value reads above; all of
// them must change together.
ClassRecord g_type_class{.name = "Type",
                         .basicsize = instance_size<LocatedType>,
                         .dealloc = release_instance<LocatedType>,
                         .registry = &g_type_methods};

PyObject* type_into_py(LocatedType type) { return new_class_instance(g_type_class, std::move(type)); }

}  // namespace tovelin::python
