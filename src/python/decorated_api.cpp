// python/decorated_api.cpp - Problem.update, Problem.define, DesugaredProblemBuilder, DecoratedProblem.
#include "python/decorated_api.h"

#include <optional>
#include <string>
#include <vector>

#include "common/internal_error.h"
#include "python/enum_class.h"
#include "python/error_converters.h"
#include "python/problem_object.h"
#include "python/py_ref.h"
#include "python/py_text.h"

namespace tovelin::python {

namespace {

// ---- errors of the decorated API as exception values ----------------------------------------

//! The pending exception as a value (clearing it); null when none is pending.
PyObject* take_pending_exception() {
    // Fetching clears the error indicator and hands over three references. Normalizing makes sure
    // that `value` is an exception instance even if only a type and a message were set. The type
    // and traceback references are dropped here, and the one to `value` passes to the caller.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return nullptr;
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
}

// Searches the table by name and casts the position found to the Kind, so the table must list its
// variants in the order of the enum. An unknown name gives nothing.
std::optional<SyntaxErrorMessage> syntax_error_named(std::string_view variant, std::vector<std::string> fields) {
    using Table = SyntaxErrorMessage::Table_;
    for (size_t i = 0; i < Table::count; ++i) {
        if (variant == Table::variants[i].name) {
            return SyntaxErrorMessage(static_cast<SyntaxErrorMessage::Kind>(i), std::move(fields));
        }
    }
    return std::nullopt;
}

// syntax_error(variant, fields, location) -> the exception value; `location` is None
// or (file, line, column, end_line, end_column) with lines from 1 and byte columns from 0.
PyObject* syntax_error_value(PyObject*, PyObject* args) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const char* variant = nullptr;
        PyObject *fields_obj = nullptr, *location_obj = Py_None;
        if (!PyArg_ParseTuple(args, "sO|O:syntax_error", &variant, &fields_obj, &location_obj)) return nullptr;
        // Any iterable is taken, and the new tuple keeps the items alive while they are read. A
        // bare string would be split: "ab" gives the two fields "a" and "b".
        PyRef fields_tuple = PyRef::steal(PySequence_Tuple(fields_obj));
        if (!fields_tuple) return nullptr;
        std::vector<std::string> fields;
        for (Py_ssize_t i = 0; i < PyTuple_Size(fields_tuple.get()); ++i) {
            std::optional<std::string> field = utf8_string(PyTuple_GetItem(fields_tuple.get(), i));
            if (!field) return nullptr;
            fields.push_back(std::move(*field));
        }
        // Stays empty when the location is left out or None, and the error is then raised without
        // a source range.
        std::optional<SourceRange> location;
        if (location_obj != Py_None) {
            const char* filename = nullptr;
            unsigned long long l1, c1, l2, c2;
            // The format asks for exactly five items, and K does not check for overflow, so the
            // numbers must already be in range.
            if (!PyArg_ParseTuple(location_obj, "sKKKK", &filename, &l1, &c1, &l2, &c2)) return nullptr;
            location = SourceRange{filename, {l1, c1}, {l2, c2}};
        }
        std::optional<SyntaxErrorMessage> error = syntax_error_named(variant, std::move(fields));
        // A name missing from the table is a mismatch between the driver and the table, not a
        // mistake in the user's model, hence the internal error.
        if (!error) throw InternalError(std::string("internal error: no syntax error named ") + variant);
        // The error is raised and at once taken back, so the driver receives a finished exception
        // object with no error pending and can raise it itself.
        pyerr_from_syntax_error(*error, location);
        return take_pending_exception();
    });
}

// Must have static storage: the function object made from it keeps a pointer to this record, not a
// copy.
PyMethodDef g_syntax_error_def = {"syntax_error", syntax_error_value, METH_VARARGS, nullptr};

// Raises a syntax error without a source range, for mistakes found here before or after the driver
// runs. The caller still has to return null.
void raise_syntax_error(SyntaxErrorMessage::Kind kind, std::vector<std::string> fields = {}) {
    pyerr_from_syntax_error(SyntaxErrorMessage(kind, std::move(fields)), std::nullopt);
}

// ---- the driver -----------------------------------------------------------------------------

//! Runs the package's driver on `function` with the namespaces of the Python code
//! that applied the decorator; the function's name, or null with the error pending.
PyObject* run_decorated_function(PyObject* problem, PyObject* function) {
    // A C function has no Python frame, so the current frame is that of the code applying the
    // decorator. Both namespaces come back borrowed and must not be released here.
    PyObject* caller_globals = PyEval_GetGlobals();
    PyObject* caller_locals = PyEval_GetLocals();
    if (caller_globals == nullptr || caller_locals == nullptr) {
        // Keeps an error the lookup has already set and adds one only when there is none, so that
        // null is never returned without an exception.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "no Python frame applies the decorator");
        return nullptr;
    }
    // Locals may be any mapping, for instance in a class body whose metaclass prepares its own
    // namespace; only dicts go on to the driver.
    if (!PyDict_Check(caller_globals) || !PyDict_Check(caller_locals)) {
        PyErr_SetString(PyExc_TypeError, "the caller's namespace cannot be converted to 'PyDict'");
        return nullptr;
    }
    // The import happens when a decorator is applied; later calls find the module already loaded.
    PyRef driver = PyRef::steal(PyImport_ImportModule("tovelin._desugar"));
    if (!driver) return nullptr;
    PyRef run = PyRef::steal(PyObject_GetAttrString(driver.get(), "desugar_and_run"));
    if (!run) return nullptr;
    // The driver gets the error factory as an argument, so it can build the syntax errors of the
    // C++ table without importing anything for it.
    PyRef factory = PyRef::steal(PyCFunction_New(&g_syntax_error_def, nullptr));
    if (!factory) return nullptr;
    // The result is the function's name as a new reference, and the final null ends the argument
    // list. An exception from the driver or the user's function passes through as null.
    return PyObject_CallFunctionObjArgs(run.get(), problem, function, caller_globals, caller_locals, factory.get(),
                                        nullptr);
}

// Copies the name into a new builder instance. A driver result that is not a `str` fails in
// utf8_string, with the error pending.
PyObject* builder_into_py(PyObject* name) {
    std::optional<std::string> text = utf8_string(name);
    if (!text) return nullptr;
    return new_class_instance(g_desugared_problem_builder_class, DesugaredProblemBuilderValue{std::move(*text)});
}

PyObject* problem_update(PyObject* self, PyObject* func) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        {
            // Fails early when the problem is already borrowed. The borrow ends with this block,
            // before `func` runs, because the driver is handed the same problem and its code may
            // need to borrow it again.
            ExclusiveBorrow borrow;
            if (!borrow.acquire(self)) return nullptr;
        }
        if (!PyCallable_Check(func)) {
            raise_syntax_error(SyntaxErrorMessage::Kind::DecoratorArgumentNotCallable);
            add_argument_note("func");
            return nullptr;
        }
        PyRef name = PyRef::steal(run_decorated_function(self, func));
        if (!name) return nullptr;
        // The decorated name is bound to this builder rather than to the function, so a later call
        // of it reaches builder_call and its error.
        return builder_into_py(name.get());
    });
}

// The callable that `define` returns holds (name, sense, description).
PyObject* define_closure(PyObject* captured, PyObject* args, PyObject*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // The closure accepts arbitrary positional arguments, so the count is checked by hand
        // before item 0 is read.
        Py_ssize_t given = PyTuple_Size(args);
        if (given != 1) {
            PyErr_Format(PyExc_ValueError, "expected tuple of length 1, but got tuple of length %zd", given);
            return nullptr;
        }
        PyObject* func = PyTuple_GetItem(args, 0);
        if (!PyCallable_Check(func)) {
            raise_syntax_error(SyntaxErrorMessage::Kind::DecoratorArgumentNotCallable);
            return nullptr;
        }
        // The problem is made on each application, not in problem_define, so one result of
        // `define` can decorate two functions and give each its own problem.
        PyObject* problem_class = get_class_object(g_problem_class);
        if (problem_class == nullptr) return nullptr;
        // The name goes in by position, and the sense and description by keyword. The items read
        // from `captured` are borrowed, and the new tuple and dict take references of their own.
        PyRef ctor_args = PyRef::steal(PyTuple_Pack(1, PyTuple_GetItem(captured, 0)));
        PyRef kwargs = PyRef::steal(Py_BuildValue("{sOsO}", "sense", PyTuple_GetItem(captured, 1), "description",
                                                  PyTuple_GetItem(captured, 2)));
        if (!ctor_args || !kwargs) return nullptr;
        PyRef problem = PyRef::steal(PyObject_Call(problem_class, ctor_args.get(), kwargs.get()));
        if (!problem) return nullptr;
        // Here the name only tells success from failure. The caller gets the problem itself, and
        // on failure the new problem is released with its PyRef.
        PyRef name = PyRef::steal(run_decorated_function(problem.get(), func));
        if (!name) return nullptr;
        return problem.release();
    });
}

// The cast through void* stores a function of three parameters in a field typed for two.
// METH_KEYWORDS makes the interpreter call it with three, so the flags and the signature must
// change together.
PyMethodDef g_define_closure_def = {"closure", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(define_closure)),
                                    METH_VARARGS | METH_KEYWORDS, ""};

PyObject* problem_define(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        static const char* keywords[] = {"name", "sense", "description", nullptr};
        PyObject *name = nullptr, *sense = nullptr, *description = Py_None;
        // The $ makes `sense` and `description` keyword-only. A `sense` left out stays null, which
        // differs from None passed explicitly: only null selects the default.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OO:define", const_cast<char**>(keywords), &name, &sense,
                                         &description)) {
            return nullptr;
        }
        if (!downcast_str(name)) return add_argument_note("name"), nullptr;
        // Declared outside the block so that the reference lives until the tuple below has taken
        // its own; `sense` itself only borrows.
        PyRef default_sense;
        if (sense == nullptr) {
            default_sense = PyRef::steal(enum_member(g_problem_sense_enum, 0));
            if (!default_sense) return nullptr;
            sense = default_sense.get();
        }
        model::ProblemSense checked;
        // Only the check matters: `checked` is not used again, and the original object is what
        // gets captured. A wrong sense thus fails in the call of `define`, before any function is
        // decorated.
        if (!read_problem_sense(sense, checked)) return add_argument_note("sense"), nullptr;
        // The comma operator adds the argument's name to the pending error and then returns null.
        if (description != Py_None && !downcast_str(description)) return add_argument_note("description"), nullptr;
        PyRef captured = PyRef::steal(PyTuple_Pack(3, name, sense, description));
        if (!captured) return nullptr;
        // The tuple becomes the closure's self, which arrives in define_closure as `captured`. The
        // function object holds its own reference, so it outlives this call.
        return PyCFunction_New(&g_define_closure_def, captured.get());
    });
}

// `update` takes exactly one argument, so the interpreter passes it without a tuple. `define` is
// static and runs without a problem, so its self parameter is unused. In each doc text, the part
// before the -- line is the signature that Python's introspection reads.
PyMethodDef g_problem_decorator_methods[] = {
    {"update", problem_update, METH_O,
     "update($self, func)\n--\n\nRuns `func`, a model written as a function whose first parameter is the problem, "
     "against this problem.\n\nComprehensions passed to `sum`, `prod`, `min`, `max`, `stream`, `set`, `genarray`, "
     "`gendict` and `Constraint` become expressions, and declarators assigned to a name without one are named "
     "after it. Use it as a decorator: `@problem.update`."},
    {"define", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(problem_define)),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "define(name, *, sense=..., description=None)\n--\n\nA decorator that creates a new problem and runs the "
     "decorated function against it, as `update` does; the decorated name is bound to the new problem."},
    {nullptr, nullptr, 0, nullptr},
};

// Adds these methods to those of the problem class, so that they need not be listed where that
// class is defined.
TOVELIN_REGISTER_METHOD_TABLE(g_problem_methods, (ItemTable{g_problem_decorator_methods, nullptr, nullptr}));

// ---- DesugaredProblemBuilder ----------------------------------------------------------------

PyObject* builder_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // `kwargs` is null when the call has no keywords, so it is tested before its size is read.
        // A call with arguments gets the plain TypeError; only an empty call reaches the syntax
        // error below.
        if (PyTuple_Size(args) != 0 || (kwargs != nullptr && PyDict_Size(kwargs) != 0)) {
            PyErr_SetString(PyExc_TypeError, "DesugaredProblemBuilder.__call__() takes no arguments");
            return nullptr;
        }
        // The shared borrow covers the reading of the function name, which is copied into the
        // error's fields.
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        raise_syntax_error(SyntaxErrorMessage::Kind::DesugaredFunctionCalled,
                           {instance_value<DesugaredProblemBuilderValue>(self).function_name});
        return nullptr;
    });
}

PyType_Slot g_builder_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(builder_call)},
    {0, nullptr},
};

// ---- DecoratedProblem -----------------------------------------------------------------------

constexpr const char* kNeverCalled =
    "internal error: entered unreachable code: IMPOSSIBLE: method of DecoratedProblem should never be called "
    "directly!";

// Fits the in-place operator slots and also serves the getters. It throws inside guard, so that
// the C++ exception does not cross into the interpreter.
PyObject* decorated_never(PyObject*, PyObject*) {
    return guard<PyObject*>(nullptr, []() -> PyObject* { throw InternalError(kNeverCalled); });
}

PyObject* decorated_getter(PyObject*, void*) { return decorated_never(nullptr, nullptr); }

PyType_Slot g_decorated_slots[] = {
    {Py_nb_inplace_add, reinterpret_cast<void*>(decorated_never)},
    {Py_nb_inplace_subtract, reinterpret_cast<void*>(decorated_never)},
    {0, nullptr},
};

// These entries give the class its attribute names and doc texts, but reading one on an instance
// ends in decorated_never. The setters are null, so assigning to one raises AttributeError.
PyGetSetDef g_decorated_getset[] = {
    {"name", decorated_getter, nullptr, nullptr, nullptr},
    {"sense", decorated_getter, nullptr, nullptr, nullptr},
    {"description", decorated_getter, nullptr,
     "The problem description.\n\nAn empty string if no description was defined.", nullptr},
    {"constraints", decorated_getter, nullptr,
     "Returns a dictionary of the constraints in the problem.\n\nReturns\n--------\n`dict[str, [Constraint]]`: "
     "Dictionary mapping constraint names to Constraint objects.",
     nullptr},
    {"used_placeholders", decorated_getter, nullptr, nullptr, nullptr},
    {"decision_vars", decorated_getter, nullptr,
     "Returns a dictionary of decision variables in the problem.\n\nReturns\n--------\n`dict[str, DecisionVar]`: "
     "Dictionary mapping variable names to DecisionVar objects.",
     nullptr},
    {"placeholders", decorated_getter, nullptr,
     "Returns the dictionary of all the placeholders in the problem.\n\nReturns\n--------\n`dict[str, "
     "Placeholder]`: Dictionary mapping placeholder names to Placeholder objects.",
     nullptr},
    {"named_exprs", decorated_getter, nullptr,
     "Returns a dictionary of named expressions in the problem.\n\nReturns\n--------\n`dict[str, NamedExpr]`: "
     "Dictionary mapping named expression names to NamedExpr objects.",
     nullptr},
    {"dependent_vars", decorated_getter, nullptr,
     "Returns a dictionary of named expressions (deprecated, use `named_exprs` instead).\n\nReturns\n--------\n"
     "`dict[str, NamedExpr]`: Dictionary mapping names to NamedExpr objects.",
     nullptr},
    {"category_labels", decorated_getter, nullptr,
     "Returns a dictionary of category labels in the problem.\n\nReturns\n--------\n`dict[str, CategoryLabel]`: "
     "Dictionary mapping category label names to CategoryLabel objects.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The size and the release function must name the same value type that builder_into_py stores, or
// the instance would be laid out and destroyed wrongly.
ClassRecord g_desugared_problem_builder_class{
    .name = "DesugaredProblemBuilder",
    .doc = "What `Problem.update` leaves in place of the function it ran; calling it again is an error.",
    .basicsize = instance_size<DesugaredProblemBuilderValue>,
    .dealloc = release_instance<DesugaredProblemBuilderValue>,
    .items = {nullptr, nullptr, g_builder_slots}};

// Sets no size or release function, as its methods read no stored value: the class offers names,
// operators and documentation only.
ClassRecord g_decorated_problem_class{
    .name = "DecoratedProblem",
    .doc = " A variant of `Problem` that is only available in Decorator API provided by `Problem.update`.\nSee "
           "`Problem` for more details.",
    .items = {nullptr, g_decorated_getset, g_decorated_slots}};

}  // namespace tovelin::python
