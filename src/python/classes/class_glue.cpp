// python/classes/class_glue.cpp - creation of class objects, downcasts, instances and borrows.
#include "python/classes/class_glue.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/internal_error.h"
#include "python/errors/exceptions.h"
#include "python/errors/type_mismatch.h"

namespace tovelin::python {

void MethodRegistry::push(Node* node) {
    Node* head_now = head.load(std::memory_order_relaxed);
    do {
        node->next = head_now;
    } while (!head.compare_exchange_weak(head_now, node, std::memory_order_release, std::memory_order_relaxed));
}

MethodTableRegistrar::MethodTableRegistrar(MethodRegistry& registry, ItemTable table, const char* file, int line) {
    registry.push(new MethodRegistry::Node{table, nullptr, file, line});  // lives for the process
}

namespace {

// Instances of classes with item access that are not mappings are also sequences:
// the interpreter's integer index goes to __getitem__.
PyObject* sequence_item(PyObject* self, Py_ssize_t index) {
    auto subscript = reinterpret_cast<binaryfunc>(PyType_GetSlot(Py_TYPE(self), Py_mp_subscript));
    if (subscript == nullptr) {
        PyErr_SetString(PyExc_TypeError, "object is not subscriptable");
        return nullptr;
    }
    PyRef key = PyRef::steal(PyLong_FromSsize_t(index));
    return key ? subscript(self, key.get()) : nullptr;
}

template <typename T>
void append_until_empty(std::vector<T>& out, const T* items, bool (*is_end)(const T&)) {
    if (items == nullptr) return;
    for (const T* item = items; !is_end(*item); ++item) out.push_back(*item);
}

struct ClassDescription {
    std::string qualified_name;
    std::vector<PyMethodDef> methods;
    std::vector<PyGetSetDef> getset;
    std::vector<PyType_Slot> slots;
};

void collect(const ItemTable& table, ClassDescription& desc) {
    append_until_empty<PyMethodDef>(desc.methods, table.methods, [](const PyMethodDef& d) { return d.ml_name == nullptr; });
    append_until_empty<PyGetSetDef>(desc.getset, table.getset, [](const PyGetSetDef& d) { return d.name == nullptr; });
    append_until_empty<PyType_Slot>(desc.slots, table.slots, [](const PyType_Slot& s) { return s.slot == 0; });
}

//! `file` from its "src/" directory on ("src/python/..."), however the build named it.
std::string_view path_below_source_root(std::string_view file) {
    if (file.starts_with("src/")) return file;
    const size_t at = file.rfind("/src/");
    return at == std::string_view::npos ? file : file.substr(at + 1);
}

//! The descriptions of the classes made so far. A type keeps pointers into its
//! description (name, method and attribute tables) and lives for the process, so
//! the descriptions are never freed; they stay reachable from here.
std::vector<std::unique_ptr<ClassDescription>>& class_descriptions() {
    static auto* kept = new std::vector<std::unique_ptr<ClassDescription>>();
    return *kept;
}

PyObject* create_class(ClassRecord& cls) {
    ClassDescription* desc = class_descriptions().emplace_back(std::make_unique<ClassDescription>()).get();
    desc->qualified_name = std::string(cls.module) + "." + cls.name;
    collect(cls.items, *desc);
    if (cls.registry != nullptr) {
        // The files' static initialisers run in the order the files are linked (or
        // batched) in; the tables are taken from the last registered file and line back
        // to the first, so that the class's attributes come in the same order in every build.
        std::vector<const MethodRegistry::Node*> nodes;
        for (auto* node = cls.registry->head.load(std::memory_order_acquire); node != nullptr; node = node->next) {
            nodes.push_back(node);
        }
        // Files are compared by their path below the source root: a build whose
        // objects were compiled in other checkouts (a shared compiler cache) names
        // them under other directories.
        std::sort(nodes.begin(), nodes.end(), [](const MethodRegistry::Node* a, const MethodRegistry::Node* b) {
            const int by_file = path_below_source_root(a->file).compare(path_below_source_root(b->file));
            return by_file != 0 ? by_file > 0 : a->line > b->line;
        });
        for (const MethodRegistry::Node* node : nodes) collect(node->table, *desc);
    }
    bool has_new = false;
    bool has_subscript = false;
    for (const PyType_Slot& s : desc->slots) {
        has_new |= s.slot == Py_tp_new;
        has_subscript |= s.slot == Py_mp_subscript;
    }
    if (cls.doc != nullptr && cls.doc[0] != '\0') desc->slots.push_back({Py_tp_doc, const_cast<char*>(cls.doc)});
    desc->slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(cls.dealloc)});
    if (has_subscript && !cls.mapping) desc->slots.push_back({Py_sq_item, reinterpret_cast<void*>(sequence_item)});
    if (!desc->methods.empty()) {
        desc->methods.push_back({nullptr, nullptr, 0, nullptr});
        desc->slots.push_back({Py_tp_methods, desc->methods.data()});
    }
    if (!desc->getset.empty()) {
        desc->getset.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
        desc->slots.push_back({Py_tp_getset, desc->getset.data()});
    }
    desc->slots.push_back({0, nullptr});

    unsigned int flags = Py_TPFLAGS_DEFAULT;
    if (cls.subclassable) flags |= Py_TPFLAGS_BASETYPE;
    if (!has_new) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    // The type copies the name and slots it needs while it is created.
    PyType_Spec creation{desc->qualified_name.c_str(), cls.basicsize, 0, flags, desc->slots.data()};

    PyRef bases;
    if (cls.base != nullptr) {
        PyObject* base = get_class_object(*cls.base);
        if (base == nullptr) return nullptr;
        bases = PyRef::steal(PyTuple_Pack(1, base));
        if (!bases) return nullptr;
    }
    return PyType_FromSpecWithBases(&creation, bases.get());
}

// The RuntimeError of a class attribute (or of the class's dictionary) that could
// not be set up, caused by the pending error.
void raise_initialisation_error(const std::string& what) {
    raise_with_cause(PyExc_RuntimeError, ("An error occurred while initializing `" + what + "`").c_str());
}

// Evaluates every class attribute, then stores them all; on failure nothing is
// stored and the next request tries again.
bool fill_attributes(ClassRecord& cls) {
    std::vector<PyRef> values;
    values.reserve(cls.attributes.size());
    for (const ClassAttribute& attr : cls.attributes) {
        PyRef value = PyRef::steal(attr.make(attr.data, attr.index));
        if (!value) {
            raise_initialisation_error(std::string(cls.name) + "." + attr.name);
            return false;
        }
        values.push_back(std::move(value));
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (PyObject_SetAttrString(cls.cell, cls.attributes[i].name, values[i].get()) != 0) {
            raise_initialisation_error(std::string(cls.name) + ".__dict__");
            return false;
        }
    }
    return true;
}

}  // namespace

PyObject* get_class_object(ClassRecord& cls) {
    // All of this runs under the interpreter lock, and nothing here releases it, so
    // the cell and the flags need no lock of their own. While the attributes are
    // being filled (an enum member needs its class), the class is returned as is.
    if (cls.cell == nullptr) {
        cls.cell = create_class(cls);
        if (cls.cell == nullptr) return nullptr;
    }
    if (cls.attributes_filled || cls.filling) return cls.cell;
    cls.filling = true;
    const bool ok = fill_attributes(cls);
    cls.filling = false;
    if (!ok) return nullptr;
    cls.attributes_filled = true;
    return cls.cell;
}

PyObject* require_class_object(ClassRecord& cls) {
    PyObject* type = get_class_object(cls);
    if (type != nullptr) return type;
    PyErr_WriteUnraisable(nullptr);
    throw InternalError(std::string("failed to create type object for `") + cls.name + "`");
}

bool downcast(PyObject* obj, ClassRecord& cls) {
    PyObject* type = require_class_object(cls);
    PyTypeObject* actual = Py_TYPE(obj);
    if (reinterpret_cast<PyObject*>(actual) == type || PyType_IsSubtype(actual, reinterpret_cast<PyTypeObject*>(type))) {
        return true;
    }
    raise_not_an_instance(obj, cls.name);
    return false;
}

bool downcast_str(PyObject* obj) {
    if (PyUnicode_Check(obj)) return true;
    raise_not_an_instance(obj, "PyString");
    return false;
}

PyObject* allocate_instance(PyObject* type) {
    auto alloc = reinterpret_cast<newfunc>(PyType_GetSlot(&PyBaseObject_Type, Py_tp_new));
    if (alloc == nullptr) {
        PyErr_SetString(PyExc_TypeError, "base type without tp_new");
        return nullptr;
    }
    PyRef no_args = PyRef::steal(PyTuple_New(0));
    if (!no_args) return nullptr;
    PyObject* obj = alloc(reinterpret_cast<PyTypeObject*>(type), no_args.get(), nullptr);
    if (obj == nullptr) ensure_error_pending();
    return obj;
}

void raise_already_mutably_borrowed() { PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed"); }

bool SharedBorrow::acquire(PyObject* self) {
    auto* header = reinterpret_cast<InstanceHeader*>(self);
    intptr_t state = header->borrow.load(std::memory_order_relaxed);
    do {
        if (state < 0) {
            raise_already_mutably_borrowed();
            return false;
        }
    } while (!header->borrow.compare_exchange_weak(state, state + 1, std::memory_order_acquire));
    m_header = header;
    return true;
}

SharedBorrow::~SharedBorrow() {
    if (m_header != nullptr) m_header->borrow.fetch_sub(1, std::memory_order_release);
}

bool ExclusiveBorrow::acquire(PyObject* self) {
    auto* header = reinterpret_cast<InstanceHeader*>(self);
    intptr_t expected = 0;
    if (!header->borrow.compare_exchange_strong(expected, -1, std::memory_order_acquire)) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return false;
    }
    m_header = header;
    return true;
}

ExclusiveBorrow::~ExclusiveBorrow() {
    if (m_header != nullptr) m_header->borrow.store(0, std::memory_order_release);
}

}  // namespace tovelin::python
