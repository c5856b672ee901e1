// python/testing/glue_probes.cpp - probe classes and functions of the class glue and
// the argument parser, for the private `_testing` submodule of test builds.
#include "python/testing/glue_probes.h"

#include <iterator>
#include <optional>
#include <string>

#include "common/internal_error.h"
#include "python/classes/class_glue.h"
#include "python/classes/enum_class.h"
#include "python/classes/py_protocol.h"
#include "python/conversion/arguments.h"
#include "python/conversion/py_text.h"
#include "python/errors/error_converters.h"
#include "python/module_body.h"

namespace tovelin::python {
namespace {

// --- Probe: a creatable class wrapping a string, with item access -------------------

PyObject* probe_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);
PyObject* probe_get(PyObject* self, PyObject*);
PyObject* probe_set(PyObject* self, PyObject* value);
PyObject* probe_hold_shared(PyObject* self, PyObject* callable);
PyObject* probe_hold_exclusive(PyObject* self, PyObject* callable);
PyObject* probe_subscript(PyObject* self, PyObject* key);

// Python splits a doc text of the form "get()\n--\n\n..." at the dashes: the part before them
// becomes the text signature, the rest the visible doc. An entry with nullptr has neither.
PyMethodDef g_probe_methods[] = {
    {"get", probe_get, METH_NOARGS, "get()\n--\n\nThe wrapped text."},
    {"set", probe_set, METH_O, "set(value)\n--\n\nReplaces the wrapped text."},
    {"hold_shared", probe_hold_shared, METH_O, nullptr},
    {"hold_exclusive", probe_hold_exclusive, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
// Py_tp_new is what lets Python code call Probe(text); the slots of ProbeMap have no such entry.
PyType_Slot g_probe_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(probe_new)},
    {Py_mp_subscript, reinterpret_cast<void*>(probe_subscript)},
    {0, nullptr},
};
MethodRegistry g_probe_registry;
// The payload type appears in basicsize, in dealloc and in the instance_value calls of the
// methods. All of them must name std::string, since the size, the destruction and the access
// concern the same stored object.
ClassRecord g_probe_class{.name = "Probe",
                          .doc = "Probe(text)\n--\n\nA test class wrapping a string.",
                          .basicsize = instance_size<std::string>,
                          .dealloc = release_instance<std::string>,
                          .items = {g_probe_methods, nullptr, g_probe_slots},
                          .registry = &g_probe_registry};

// A second table, registered at load time like the method groups of other files.
PyObject* probe_shout(PyObject* self, PyObject*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        // The sum is a new string, so the instance keeps its text: for "hi" this returns "hi!",
        // and a later get() still returns "hi".
        std::string text = instance_value<std::string>(self) + "!";
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}
PyMethodDef g_probe_extra_methods[] = {
    {"shout", probe_shout, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
// The parentheses around the ItemTable are needed because the preprocessor does not treat braces
// as grouping; without them, the commas inside would split the table into several macro arguments.
TOVELIN_REGISTER_METHOD_TABLE(g_probe_registry, (ItemTable{g_probe_extra_methods, nullptr, nullptr}));

// The type argument is ignored: the result is an instance of g_probe_class whichever type the call
// came through.
PyObject* probe_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const char* text;
        static const char* keywords[] = {"text", nullptr};
        // The "s" format accepts a str without embedded null characters and raises otherwise. The
        // pointer it stores belongs to the argument object, so the text is copied into a
        // std::string for the instance.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s", const_cast<char**>(keywords), &text)) return nullptr;
        return new_class_instance(g_probe_class, std::string(text));
    });
}

// The shared borrow is held until the str has been built, because text is a reference into the
// instance and not a copy.
PyObject* probe_get(PyObject* self, PyObject*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        const std::string& text = instance_value<std::string>(self);
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

// The type check, the borrow and the UTF-8 reading all come before the assignment, so a call that
// fails in one of them leaves the old text in place.
PyObject* probe_set(PyObject* self, PyObject* value) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!downcast_str(value)) return nullptr;
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        std::optional<std::string_view> text = utf8_text(value);
        if (!text) return nullptr;
        // The view does not own its characters; assign copies them into the instance's own string.
        instance_value<std::string>(self).assign(*text);
        Py_RETURN_NONE;
    });
}

// Runs the callable while the shared borrow is in force: borrow is destroyed after the call has
// returned. A test can thus call get() or set() on the same object from inside the callable and
// see how a nested borrow behaves. The callable's result, or its exception as nullptr, is passed
// on.
PyObject* probe_hold_shared(PyObject* self, PyObject* callable) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        return PyObject_CallNoArgs(callable);
    });
}

// The counterpart of hold_shared with an exclusive borrow, so that even a nested get(), which asks
// for a shared one, meets a borrow already in force.
PyObject* probe_hold_exclusive(PyObject* self, PyObject* callable) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        return PyObject_CallNoArgs(callable);
    });
}

// Returns the pair (self, key), so p["a"] gives (p, "a") and a test can see which object and key
// arrived. No borrow is taken since the payload is not touched. Both Probe and ProbeMap use this
// function, so it must not assume one of the two classes.
PyObject* probe_subscript(PyObject* self, PyObject* key) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* { return PyTuple_Pack(2, self, key); });
}

// --- ProbeMap: item access flagged as a mapping, not creatable from Python -----------

PyType_Slot g_probe_map_slots[] = {
    {Py_mp_subscript, reinterpret_cast<void*>(probe_subscript)},
    {0, nullptr},
};
// Shares the payload type and the subscript function with Probe; the mapping flag is what differs
// in item access. Instances come from make_probe_map.
ClassRecord g_probe_map_class{.name = "ProbeMap",
                              .mapping = true,
                              .basicsize = instance_size<std::string>,
                              .dealloc = release_instance<std::string>,
                              .items = {nullptr, nullptr, g_probe_map_slots}};

// --- ProbeKind: an enum class --------------------------------------------------------

constexpr const char* kProbeKindNames[] = {"RED", "GREEN", "SEMI_BLUE"};
PyObject* g_probe_kind_cells[3];
// Declared ahead to close a cycle: the attributes refer to the enum record, the record to the
// class, and the class to the attributes.
extern EnumRecord g_probe_kind_enum;
// The indices 0 to 2 match the three entries of kProbeKindNames and the three cells, so a further
// name needs a further cell and attribute too.
const ClassAttribute kProbeKindMembers[] = {enum_attribute(g_probe_kind_enum, 0),
                                            enum_attribute(g_probe_kind_enum, 1),
                                            enum_attribute(g_probe_kind_enum, 2)};
ClassRecord g_probe_kind_class{.name = "ProbeKind",
                               .doc = "A test enumeration.",
                               .basicsize = instance_size<EnumValue>,
                               .dealloc = release_instance<EnumValue>,
                               .items = {nullptr, nullptr, kEnumSlots},
                               .attributes = kProbeKindMembers};
EnumRecord g_probe_kind_enum{&g_probe_kind_class, kProbeKindNames, g_probe_kind_cells};

// --- Broken: a class attribute that fails once ---------------------------------------

int g_broken_attempts = 0;
// The counter is tested before it is raised: the first call sees 0 and fails with ValueError, and
// later calls return 42. It is not reset, so the failure happens once per process and tests that
// rely on it depend on their order.
PyObject* make_flaky(const void*, size_t) {
    if (g_broken_attempts++ == 0) {
        PyErr_SetString(PyExc_ValueError, "not yet");
        return nullptr;
    }
    return PyLong_FromLong(42);
}
const ClassAttribute kBrokenAttributes[] = {{"answer", make_flaky}};
ClassRecord g_broken_class{.name = "Broken", .attributes = kBrokenAttributes};

// --- functions ----------------------------------------------------------------------

PyObject* broken_class(PyObject*, PyObject*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* type = get_class_object(g_broken_class);
        // The class object is borrowed from the glue, so the caller needs a reference of its own.
        // The X form lets a null result pass through as the failure.
        Py_XINCREF(type);
        return type;
    });
}

PyObject* make_probe_map(PyObject*, PyObject* text) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!downcast_str(text)) return nullptr;
        std::optional<std::string> value = utf8_string(text);
        if (!value) return nullptr;
        return new_class_instance(g_probe_map_class, std::move(*value));
    });
}

// maybe_probe(text_or_none): an optional value becomes None when absent.
PyObject* maybe_probe(PyObject*, PyObject* obj) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // Stays empty only for None. An empty str still fills it, so "" yields a Probe and not
        // None.
        std::optional<std::string> value;
        if (obj != Py_None) {
            if (!downcast_str(obj)) return nullptr;
            value = utf8_string(obj);
            if (!value) return nullptr;
        }
        return new_class_instance(g_probe_class, std::move(value));
    });
}

PyObject* downcast_probe(PyObject*, PyObject* obj) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!downcast(obj, g_probe_class)) return nullptr;
        Py_RETURN_TRUE;
    });
}

// The check looks for a sequence item slot and cannot raise, so its 0 or 1 goes straight into a
// bool with no error test.
PyObject* is_sequence(PyObject*, PyObject* obj) { return PyBool_FromLong(PySequence_Check(obj)); }

// The position in this table is the index into the bound arguments: a is 0, b is 1, args is 2, c
// is 3 and d is 4. The last field marks the parameters that must be given.
constexpr Parameter kBindParams[] = {
    {"a", ParameterKind::PositionalOrKeyword, true},
    {"b", ParameterKind::PositionalOrKeyword, false},
    {"args", ParameterKind::VarPositional, false},
    {"c", ParameterKind::KeywordOnly, true},
    {"d", ParameterKind::KeywordOnly, false},
};
constexpr Signature kBind{"bind", kBindParams};

// bind(a, b=None, *args, c, d=2): the bound arguments as a dict of the given ones.
PyObject* bind(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // The size must equal the number of entries in kBindParams, as the loop below indexes one
        // slot for each of them.
        BoundArguments<5> bound;
        if (!bind_arguments(kBind, args, nargs, kwnames, bound)) return nullptr;
        PyRef out = PyRef::steal(PyDict_New());
        if (!out) return nullptr;
        for (size_t i = 0; i < std::size(kBindParams); ++i) {
            // Parameters left out are skipped and not filled with defaults: bind(1, c=3) gives a
            // dict without b and d. The dict takes its own references to the values.
            if (bound.given(i) && PyDict_SetItemString(out.get(), kBindParams[i].name, bound[i]) != 0) return nullptr;
        }
        // Hands the reference to the caller; on the early returns above, out frees the partly
        // filled dict instead.
        return out.release();
    });
}

constexpr Parameter kMapParams[] = {
    {"func", ParameterKind::PositionalOrKeyword, true},
    {"arg", ParameterKind::PositionalOrKeyword, true},
};
constexpr Signature kMap{"map_probe", kMapParams};

// map_probe(func, arg): `func` must be callable, reported as the argument error of `func`.
PyObject* map_probe(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<2> bound;
        if (!bind_arguments(kMap, args, nargs, kwnames, bound)) return nullptr;
        // Both parameters are required, so bound[0] is set once binding has succeeded. The
        // function is only checked and not called, and arg is not looked at after binding.
        if (!PyCallable_Check(bound[0])) {
            std::optional<std::string> name = type_name_for_message(bound[0]);
            // Finding the type name can fail itself; that error then replaces the argument error.
            if (!name) return nullptr;
            pyerr_from_argument_error(ArgumentErrorMessage(ArgumentErrorMessage::Kind::NotACallable, {*name}));
            // Must come after the error is raised, since the note is added to the error that is
            // pending.
            add_argument_note("func");
            return nullptr;
        }
        Py_RETURN_NONE;
    });
}

// require_str(value): the downcast to str, as the argument error of `value`.
PyObject* require_str(PyObject*, PyObject* value) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!downcast_str(value)) {
            add_argument_note("value");
            return nullptr;
        }
        Py_RETURN_NONE;
    });
}

// The flags have to agree with the C signatures: METH_O passes one object, while METH_FASTCALL
// with METH_KEYWORDS passes an array, a count and a tuple of keyword names, as bind and map_probe
// expect.
PyMethodDef g_glue_functions[] = {
    {"broken_class", broken_class, METH_NOARGS, nullptr},
    {"make_probe_map", make_probe_map, METH_O, nullptr},
    {"downcast_probe", downcast_probe, METH_O, nullptr},
    {"maybe_probe", maybe_probe, METH_O, nullptr},
    {"is_sequence", is_sequence, METH_O, nullptr},
    {"bind", TOVELIN_FASTCALL(bind),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "bind(a, b=None, *args, c, d=2)\n--\n\nBinds its arguments."},
    {"map_probe", TOVELIN_FASTCALL(map_probe),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, "map_probe(func, arg)\n--\n\n"},
    {"require_str", require_str, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Adds the functions first and the classes after them, and stops at the first failure with -1,
// leaving what was already added on the module.
int add_glue_probes(PyObject* testing) {
    for (PyMethodDef* def = g_glue_functions; def->ml_name != nullptr; ++def) {
        if (module_add_function(testing, def) != 0) return -1;
    }
    struct Named {
        const char* name;
        ClassRecord* cls;
    };
    // Broken is not in this list; it is fetched through broken_class, so its failing attribute is
    // not met while the module is being filled.
    for (const Named& c : {Named{"Probe", &g_probe_class}, Named{"ProbeKind", &g_probe_kind_class},
                           Named{"PyProtocol", &g_py_protocol_class}}) {
        PyObject* type = get_class_object(*c.cls);
        if (type == nullptr || PyObject_SetAttrString(testing, c.name, type) != 0) return -1;
    }
    return 0;
}

}  // namespace tovelin::python
