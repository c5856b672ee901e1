// python/classes/enum_class.cpp - enumeration classes whose members are singleton objects.
#include "python/classes/enum_class.h"

#include "common/internal_error.h"
#include "python/conversion/object_names.h"

namespace tovelin::python {

// Gives enumeration classes their lazily built members and the slots that act on them. Class
// attributes reach `enum_member` through `make_enum_attribute`; the first request allocates the
// object, constructs its value in place and stores it in the record's cell, and later ones only
// add a reference. A failed creation leaves the cell null, so the next access tries again.
// Conversion, repr and comparison all work from the stored index, and repr also reads the name
// table, which must outlive the members.
PyObject* enum_member(EnumRecord& e, size_t index) {
    TOVELIN_ASSERT(index < e.names.size(), "enum member index out of range");
    if (e.cells[index] == nullptr) {
        PyObject* type = get_class_object(*e.cls);
        if (type == nullptr) return nullptr;
        PyObject* obj = allocate_instance(type);
        if (obj == nullptr) return nullptr;
        auto* inst = reinterpret_cast<Instance<EnumValue>*>(obj);
        new (&inst->value) EnumValue{static_cast<uint8_t>(index), e.names.data()};
        inst->header.borrow.store(0, std::memory_order_relaxed);
        e.cells[index] = obj;  // the cell keeps this reference for the process
    }
    Py_INCREF(e.cells[index]);
    return e.cells[index];
}

uint8_t enum_index(PyObject* member) { return instance_value<EnumValue>(member).index; }

// The attribute record carries its data as a const pointer, but creating a member writes to the
// record's cells, hence the cast.
PyObject* make_enum_attribute(const void* data, size_t index) {
    return enum_member(*const_cast<EnumRecord*>(static_cast<const EnumRecord*>(data)), index);
}

PyObject* enum_int(PyObject* self) {
    return guard<PyObject*>(nullptr, [&] { return PyLong_FromLong(enum_index(self)); });
}

PyObject* enum_repr(PyObject* self) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(self)));
        if (!name) return nullptr;
        const EnumValue& v = instance_value<EnumValue>(self);
        return PyUnicode_FromFormat("%U.%s", name.get(), v.names[v.index]);
    });
}

namespace {

// Members equal only members of their own enumeration; there is no order, and
// with equality but no hash the members are not hashable.
PyObject* enum_richcompare(PyObject* self, PyObject* other, int op) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // NotImplemented lets Python try the other operand; failing that, `==` falls back to
        // identity and `<` raises TypeError.
        if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) Py_RETURN_NOTIMPLEMENTED;
        const bool equal = enum_index(self) == enum_index(other);
        // For indices 0 and 2 under `!=`, both sides are false, so the result is True.
        return PyBool_FromLong((op == Py_EQ) == equal);
    });
}

}  // namespace

PyType_Slot kEnumSlots[] = {
    {Py_nb_int, reinterpret_cast<void*>(enum_int)},
    {Py_tp_repr, reinterpret_cast<void*>(enum_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(enum_richcompare)},
    {0, nullptr},
};

}  // namespace tovelin::python
