// python/module_body.cpp - filling the module tovelin._tovelin and its submodules.
//
// The order of the body is part of the module's surface (`__all__` lists it):
//   __version__, __main__, ModelingError, TypeError, CompileError, ProtobufError,
//   Type, the module functions, the other classes, DependentVar, generation, core.
// Functions and classes join the lists below as their subsystems land.
#include "python/module_body.h"

#include <string>
#include <string_view>

#include "common/internal_error.h"
#include "python/boundary.h"
#include "python/errors/exceptions.h"
#include "python/classes/category_label_object.h"
#include "python/classes/compiler_object.h"
#include "python/classes/constraint_object.h"
#include "python/classes/namespace_object.h"
#include "python/classes/problem_object.h"
#include "python/classes/decorated_api.h"
#include "python/classes/declaration_enums.h"
#include "python/classes/declaration_objects.h"
#include "python/classes/detection_settings.h"
#include "python/classes/expression_aliases.h"
#include "python/classes/expression_object.h"
#include "python/functions/generation_functions.h"
#include "python/errors/type_mismatch.h"
#include "python/classes/type_object.h"
#include "python/module_functions.h"
#include "python/py_ref.h"

namespace tovelin::python {

// Fills the extension module and its submodules one name at a time, recording each name in the
// target module's `__all__` before setting the attribute, so the sequence of calls decides the
// published order. Functions come from the registered definition tables, classes from arrays of
// class records, and each submodule is filled before it is attached to its parent and entered in
// sys.modules. Most failures return -1 with a Python exception pending and stop the work at once,
// leaving earlier additions in place. Two failures throw InternalError instead, so callers of the
// module body meet both kinds.
int module_add(PyObject* module, const char* name, PyObject* value) {
    PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only a missing `__all__` is recovered from; any other lookup error stays pending for the
        // caller. The AttributeError has to be cleared before the list is created, because API
        // calls should not start with an exception set.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        all = PyRef::steal(PyList_New(0));
        // `all` keeps its own reference to the list now stored on the module, so the append below
        // changes the very list that the module holds.
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) != 0) return -1;
    } else if (!PyList_Check(all.get())) {
        raise_cannot_convert(all.get(), "PyList");
        return -1;
    }
    PyRef text = PyRef::steal(PyUnicode_FromString(name));
    if (!text) return -1;
    // The append does not look for an existing entry: adding one name twice lists it twice, while
    // the attribute keeps the later value.
    if (PyList_Append(all.get(), text.get()) != 0) {
        PyRef message;
        PyObject *type, *exc, *tb;
        // Fetching clears the error indicator and hands over three references, any of which may be
        // null. The indicator must be clear before PyObject_Str runs, and each reference must be
        // dropped: `err` owns the exception, the other two go at once.
        PyErr_Fetch(&type, &exc, &tb);
        PyRef err = PyRef::steal(exc);
        Py_XDECREF(type);
        Py_XDECREF(tb);
        PyRef err_text = err ? PyRef::steal(PyObject_Str(err.get())) : PyRef();
        // `detail` points into a buffer owned by `err_text`, so that reference has to live until
        // the message is built.
        const char* detail = err_text ? PyUnicode_AsUTF8AndSize(err_text.get(), nullptr) : nullptr;
        // Drops an error raised by the conversion to text itself, so the C++ exception leaves with
        // no Python exception pending beside it.
        PyErr_Clear();
        throw InternalError(std::string("could not append __name__ to __all__: ") + (detail ? detail : ""));
    }
    return PyObject_SetAttrString(module, name, value);
}

int module_add_function(PyObject* module, PyMethodDef* def) {
    PyRef function = PyRef::steal(PyCMethod_New(def, nullptr, nullptr, nullptr));
    if (!function) return -1;
    // The name is read back from the finished function, so the attribute and the `__all__` entry
    // agree with what Python reports for it.
    PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) return -1;
    if (!PyUnicode_Check(name.get())) {
        raise_cannot_convert(name.get(), "PyString");
        return -1;
    }
    // The characters belong to the string held by `name`, which therefore has to outlive the
    // module_add call.
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
    if (text == nullptr) return -1;
    return module_add(module, text, function.get());
}

// Only the child's short name is used here: a module made as "value" becomes the attribute `value`
// of its parent, while its dotted name appears only as the sys.modules key.
int module_add_submodule(PyObject* parent, PyObject* child) {
    PyRef name = PyRef::steal(PyModule_GetNameObject(child));
    if (!name) return -1;
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
    if (text == nullptr) return -1;
    return module_add(parent, text, child);
}

// The import system consults sys.modules before it searches for a file, so this entry is what
// makes a dotted submodule name importable. Being an attribute of the parent is not enough for
// `import a.b`.
int register_in_sys_modules(const char* key, PyObject* module) {
    PyRef sys_name = PyRef::steal(PyUnicode_FromString("sys"));
    PyRef sys = sys_name ? PyRef::steal(PyImport_Import(sys_name.get())) : PyRef();
    PyRef modules = sys ? PyRef::steal(PyObject_GetAttrString(sys.get(), "modules")) : PyRef();
    PyRef key_text = PyRef::steal(PyUnicode_FromString(key));
    if (!modules || !key_text) return -1;
    return PyObject_SetItem(modules.get(), key_text.get(), module);
}

namespace {

PyRef new_module(const char* name) {
    PyRef text = PyRef::steal(PyUnicode_FromString(name));
    return text ? PyRef::steal(PyModule_NewObject(text.get())) : PyRef();
}

// A submodule with its functions, attached to `parent` and entered in sys.modules.
// A submodule that fails before it is attached is dropped.
int add_submodule(PyObject* parent, const char* name, const char* key, PyMethodDef* functions,
                  int (*fill)(PyObject*)) {
    PyRef module = new_module(name);
    if (!module) return -1;
    // A null table means no functions, as for `core`; otherwise the entry with a null name ends
    // the walk, so a table without that entry would be read past its end.
    for (PyMethodDef* def = functions; def != nullptr && def->ml_name != nullptr; ++def) {
        if (module_add_function(module.get(), def) != 0) return -1;
    }
    // `fill` runs before this module is attached, so nested submodules are complete first:
    // "tovelin.generation.value" enters sys.modules before "tovelin.generation" does.
    if (fill != nullptr && fill(module.get()) != 0) return -1;
    if (module_add_submodule(parent, module.get()) != 0) return -1;
    return register_in_sys_modules(key, module.get());
}

int init_generation_value_module(PyObject* parent) {
    return add_submodule(parent, "value", "tovelin.generation.value", g_generation_value_functions, nullptr);
}

int init_generation_size_module(PyObject* parent) {
    return add_submodule(parent, "size", "tovelin.generation.size", g_generation_size_functions, nullptr);
}

// Runs after the functions of `generation` were added, so its `__all__` holds those functions,
// then "value", then "size".
int fill_generation_module(PyObject* generation) {
    if (init_generation_value_module(generation) != 0) return -1;
    return init_generation_size_module(generation);
}

int init_generation_module(PyObject* parent) {
    return add_submodule(parent, "generation", "tovelin.generation", g_generation_functions, fill_generation_module);
}

// The core classes (DataType, DecisionVarKind, ConstraintSense, ProblemSense,
// Expression, Placeholder, CategoryLabel, DecisionVar, NamedExpr, Constraint) and the
// aliases ExpressionLike and ExpressionFunction join `core` as they land.
// The core classes in their order; the problem's classes join as they land.
ClassRecord* const kCoreClasses[] = {&g_data_type_class,       &g_decision_var_kind_class, &g_constraint_sense_class,
                                     &g_problem_sense_class,   &g_expression_class,        &g_placeholder_class,
                                     &g_category_label_class,  &g_decision_var_class,      &g_named_expr_class,
                                     &g_constraint_class};

int fill_core_module(PyObject* core) {
    for (ClassRecord* cls : kCoreClasses) {
        PyObject* type = get_class_object(*cls);
        if (type == nullptr || module_add(core, cls->name, type) != 0) return -1;
    }
    // The aliases follow the classes in `__all__`. Each alias function returns a new reference,
    // which PyRef takes over and drops once the module holds its own.
    for (const char* name : {"ExpressionLike", "ExpressionFunction"}) {
        PyRef alias = PyRef::steal(std::string_view(name) == "ExpressionLike" ? expression_like_alias()
                                                                              : expression_function_alias());
        if (!alias || module_add(core, name, alias.get()) != 0) return -1;
    }
    return 0;
}

int init_core_module(PyObject* parent) {
    // The attribute name and the key differ here: the parent shows `core`, but sys.modules knows
    // the module as "tovelin._tovelin._core".
    return add_submodule(parent, "core", "tovelin._tovelin._core", nullptr, fill_core_module);
}

// The module functions in the order of the body. Each is defined and registered
// next to its code (module_functions.h); names not registered yet are skipped.
constexpr std::string_view kModuleFunctionOrder[] = {
    "is_same", "abs",     "ceil",    "floor",   "log2",      "log10",    "ln",        "min",         "max",
    "map",     "genarray", "gendict", "sum",    "prod",      "cos",      "sin",       "tan",         "cosh",
    "sinh",    "tanh",    "acos",    "asin",    "atan",      "acosh",    "asinh",     "atanh",       "exp",
    "roll",    "filter",  "flat_map", "stream", "set",       "rows",     "indices",   "enumerate",   "unique",
    "ndenumerate", "keys", "values", "items",   "product",   "count",    "diff",      "range",       "neg",
    "sqrt",    "band",    "bor",     "xor",     "bnot",      "to_protobuf", "from_protobuf",
};

// A registered function outside the order would silently be left out of the module.
void check_module_function_order() {
    // The lambda captures nothing, so it converts to the plain function pointer that the walk
    // expects, and the data pointer stays unused.
    for_each_module_function(
        [](PyMethodDef* def, void*) {
            if (std::string_view(def->ml_name) == "__main__") return;  // added right after __version__
            for (std::string_view name : kModuleFunctionOrder) {
                // Ends the visit of this definition only; the walk goes on with the next one.
                if (name == def->ml_name) return;
            }
            // Thrown through the walk and out of the module body as a C++ exception, not reported
            // as -1.
            throw InternalError(std::string("internal error: module function `") + def->ml_name +
                                "` has no place in the module body");
        },
        nullptr);
}

int add_module_functions(PyObject* module) {
    // Checked before the first function is added, so a definition without a place stops the body
    // with none of the ordered functions in the module.
    check_module_function_order();
    for (std::string_view name : kModuleFunctionOrder) {
        // Registrations are pushed at the head of a list that is searched from the head, so if two
        // tables define the same name, the one registered last is used.
        PyMethodDef* def = find_module_function(name);
        if (def != nullptr && module_add_function(module, def) != 0) return -1;
    }
    return 0;
}

// The classes after `Type`, in the order of the body; they join as they land.
ClassRecord* const kBodyClasses[] = {&g_data_type_class,      &g_expression_class,        &g_placeholder_class,
                                     &g_category_label_class, &g_decision_var_class,      &g_decision_var_kind_class,
                                     &g_named_expr_class,     &g_problem_class,           &g_problem_sense_class,
                                     &g_constraint_class,     &g_constraint_sense_class,  &g_namespace_class,
                                     &g_compiler_class, &g_constraint_detection_config_class, &g_constraint_hint_name_class,
                                     &g_decorated_problem_class, &g_desugared_problem_builder_class};

}  // namespace

int init_tovelin_module(PyObject* module) {
    // The panic class exists before anything can go wrong, so that raising it never
    // has to create it while another error is pending.
    if (panic_exception_type() == nullptr) return -1;
    PyRef version = PyRef::steal(PyUnicode_FromString(TOVELIN_VERSION));
    if (!version || module_add(module, "__version__", version.get()) != 0) return -1;
    // A missing "__main__" is not an error; the step is skipped and the body goes on.
    if (PyMethodDef* cli_main = find_module_function("__main__");
        cli_main != nullptr && module_add_function(module, cli_main) != 0) {
        return -1;
    }

    // Pairs a published name with a getter, so each class is requested only when its turn comes,
    // after the earlier names were added.
    struct NamedClass {
        const char* name;
        PyObject* (*type)();
    };
    for (const NamedClass& c : {NamedClass{"ModelingError", modeling_error_type},
                                NamedClass{"TypeError", type_error_type},
                                NamedClass{"CompileError", compile_error_type},
                                NamedClass{"ProtobufError", protobuf_error_type}}) {
        PyObject* type = c.type();
        if (type == nullptr || module_add(module, c.name, type) != 0) return -1;
    }

    // Added apart from kBodyClasses because `Type` precedes the module functions while those
    // classes follow them.
    PyObject* type_class = get_class_object(g_type_class);
    if (type_class == nullptr || module_add(module, "Type", type_class) != 0) return -1;

    if (add_module_functions(module) != 0) return -1;

    for (ClassRecord* cls : kBodyClasses) {
        PyObject* type = get_class_object(*cls);
        if (type == nullptr || module_add(module, cls->name, type) != 0) return -1;
    }
    // `DependentVar` is a second name for the class of g_named_expr_class, which the loop above
    // has already added under its own name.
    PyObject* named_expr = require_class_object(g_named_expr_class);
    if (module_add(module, "DependentVar", named_expr) != 0) return -1;

    // The submodules come last, so "generation" and "core" close the `__all__` list.
    if (init_generation_module(module) != 0) return -1;
    return init_core_module(module);
}

}  // namespace tovelin::python
