// python/classes/class_glue.h - the module's Python classes: records, creation, instances.
//
// Every class is a heap type built from a ClassRecord the first time it is asked
// for, then kept for the life of the process and shared by all module objects.
// Instances wrap one C++ value after the object header and a borrow word:
//
//   ClassRecord g_problem_class{.name = "Problem", .doc = "Problem(name, *, sense=..., description=None)\n--\n\n...",
//                               .basicsize = instance_size<Problem>, .dealloc = release_instance<Problem>, ...};
//   PyObject* obj = new_class_instance(g_problem_class, Problem{...});
//
// The methods of a class come from its fixed item table and from method tables
// that other files register at load time (TOVELIN_REGISTER_METHOD_TABLE), so each
// subsystem writes its methods next to its own code.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "python/boundary.h"
#include "python/py_ref.h"

namespace tovelin::python {

//! A group of items of one class; arrays end with an empty entry and may be null.
struct ItemTable {
    PyMethodDef* methods = nullptr;
    PyGetSetDef* getset = nullptr;
    PyType_Slot* slots = nullptr;  //!< protocol slots, ending with {0, nullptr}
};

//! A class attribute evaluated once when the class is created (enum members).
struct ClassAttribute {
    const char* name;
    //! New reference, or null with a Python error pending; called with `data` and `index`.
    PyObject* (*make)(const void* data, size_t index);
    const void* data = nullptr;
    size_t index = 0;
};

//! The registry of further method tables of one class: a list whose head is
//! swapped atomically, filled by static initialisers before any Python code runs.
//! Declare it as a namespace-scope object so it is constant-initialised.
struct MethodRegistry {
    struct Node {
        ItemTable table;
        Node* next;
        const char* file;  //!< where the table was registered: the class takes its tables
        int line;          //!< in this order, whatever order the files initialise in
    };
    std::atomic<Node*> head{nullptr};

    void push(Node* node);
};

//! Registers `item_table` (an ItemTable) with `registry` (a MethodRegistry) at load time.
struct MethodTableRegistrar {
    MethodTableRegistrar(MethodRegistry& registry, ItemTable table, const char* file, int line);
};
#define TOVELIN_METHOD_TABLE_CAT2(a, b) a##b
#define TOVELIN_METHOD_TABLE_CAT(a, b) TOVELIN_METHOD_TABLE_CAT2(a, b)
#define TOVELIN_REGISTER_METHOD_TABLE(registry, item_table)                                     \
    static const ::tovelin::python::MethodTableRegistrar TOVELIN_METHOD_TABLE_CAT(              \
        tovelin_method_table_, __COUNTER__) { registry, item_table, __FILE__, __LINE__ }

//! The object header shared by all instances; `borrow` is 0 unused, n > 0 shared by
//! n readers, -1 exclusive.
struct InstanceHeader {
    PyObject ob_base;
    std::atomic<intptr_t> borrow;
};

template <typename T>
struct Instance {
    InstanceHeader header;
    T value;
};

struct Empty {};

template <typename T>
inline constexpr int instance_size = static_cast<int>(sizeof(Instance<T>));

//! The deallocation routine of a class whose values are of type T: destroys the
//! value, frees the object and drops the instance's reference to its heap type. A
//! failure goes to the interpreter's unraisable-error hook.
template <typename T>
void release_instance(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    guard_unraisable([&] { reinterpret_cast<Instance<T>*>(self)->value.~T(); });
    auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_slot(self);
    Py_DECREF(type);
}

//! The static description of one class; write it with designated initialisers so
//! that it is constant-initialised:
//!   ClassRecord g_problem_class{.name = "Problem", .doc = "...",
//!                               .basicsize = instance_size<Problem>, .dealloc = release_instance<Problem>,
//!                               .items = {...}, .registry = &g_problem_methods};
struct ClassRecord {
    const char* name;                        //!< the Python name, e.g. "Problem"
    const char* module = "tovelin";          //!< the qualified name is module + "." + name
    const char* doc = "";                    //!< may begin with a text signature; empty sets none
    ClassRecord* base = nullptr;             //!< null for `object`
    bool subclassable = false;
    bool mapping = false;                    //!< item access does not make instances sequences
    int basicsize = instance_size<Empty>;
    destructor dealloc = ::tovelin::python::release_instance<Empty>;
    ItemTable items = {};                    //!< the class's own items
    std::span<const ClassAttribute> attributes = {};
    MethodRegistry* registry = nullptr;      //!< further tables, registered at load time

    // Filled once per process under the interpreter lock.
    PyObject* cell = nullptr;
    bool attributes_filled = false;
    bool filling = false;
};

//! The class object (borrowed), created on first use; null with the creation error pending.
PyObject* get_class_object(ClassRecord& cls);

//! As get_class_object, but a creation failure is reported through the
//! unraisable hook and becomes an internal failure.
PyObject* require_class_object(ClassRecord& cls);

//! True when `obj` is an instance of the class or a subclass of it; otherwise raises
//! TypeError "'int' object is not an instance of 'Problem'".
bool downcast(PyObject* obj, ClassRecord& cls);

//! True for a `str` or a subclass; otherwise raises the same TypeError naming 'PyString'.
bool downcast_str(PyObject* obj);

//! A new object of the class owning `value`; null with an error pending.
template <typename T>
PyObject* new_class_instance(ClassRecord& cls, T value);

//! As above for an optional value: None when it is absent.
template <typename T>
PyObject* new_class_instance(ClassRecord& cls, std::optional<T> value) {
    if (!value) Py_RETURN_NONE;
    return new_class_instance(cls, std::move(*value));
}

//! The wrapped value of an instance of a class whose values are of type T.
template <typename T>
T& instance_value(PyObject* self) {
    return reinterpret_cast<Instance<T>*>(self)->value;
}

//! Allocates an instance through `object.__new__`; the value is not yet constructed.
PyObject* allocate_instance(PyObject* type);

//! Raises the RuntimeError "Already mutably borrowed" of a value a writer holds.
void raise_already_mutably_borrowed();

//! A shared (read) borrow of an instance's value for the lifetime of the guard.
class SharedBorrow {
public:
    //! False with RuntimeError "Already mutably borrowed" when a writer holds it.
    bool acquire(PyObject* self);
    ~SharedBorrow();

private:
    InstanceHeader* m_header = nullptr;
};

//! An exclusive (write) borrow of an instance's value for the lifetime of the guard.
class ExclusiveBorrow {
public:
    //! False with RuntimeError "Already borrowed" when any borrow is held.
    bool acquire(PyObject* self);
    ~ExclusiveBorrow();

private:
    InstanceHeader* m_header = nullptr;
};

template <typename T>
PyObject* new_class_instance(ClassRecord& cls, T value) {
    PyObject* type = require_class_object(cls);
    PyObject* obj = allocate_instance(type);
    if (obj == nullptr) return nullptr;
    auto* inst = reinterpret_cast<Instance<T>*>(obj);
    new (&inst->value) T(std::move(value));
    inst->header.borrow.store(0, std::memory_order_relaxed);
    return obj;
}

}  // namespace tovelin::python
