// python/classes/decorated_api.cpp - Problem.update, Problem.define, DesugaredProblemBuilder, DecoratedProblem.
#include "python/classes/decorated_api.h"

#include <optional>
#include <string>
#include <vector>

#include "common/internal_error.h"
#include "python/conversion/argument_extractors.h"
#include "python/conversion/arguments.h"
#include "python/classes/compiler_object.h"
#include "python/classes/declaration_enums.h"
#include "python/classes/detection_settings.h"
#include "python/conversion/dtype_arguments.h"
#include "python/classes/enum_class.h"
#include "python/conversion/expression_like.h"
#include "python/errors/error_converters.h"
#include "python/errors/exceptions.h"
#include "python/classes/problem_object.h"
#include "python/classes/py_protocol.h"
#include "python/py_ref.h"
#include "python/conversion/py_text.h"
#include "python/errors/type_mismatch.h"

namespace tovelin::python {

namespace decorated_api {
namespace {

// ---- errors of the decorated API as exception values ----------------------------------------

// syntax_error(variant, fields, location) -> the exception value; `location` is None
// or (file, line, column, end_line, end_column) with lines from 1 and byte columns from 0.
PyObject* syntax_error_value(PyObject*, PyObject* args) {
    // Builds the exception through the same path that raises it: the arguments are parsed, the
    // error is made pending by `pyerr_from_syntax_error`, and `take_pending_exception` then
    // removes it and hands it back as an ordinary object. The driver receives this function from
    // `run_decorated_function`, so Python code can hold, complete or raise the exception itself. A
    // null result still means that a different error is pending, such as an ill-typed argument.
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const char* variant = nullptr;
        // `location_obj` starts as None so that an omitted location and an explicit None take the
        // same path below.
        PyObject *fields_obj = nullptr, *location_obj = Py_None;
        if (!PyArg_ParseTuple(args, "sO|O:syntax_error", &variant, &fields_obj, &location_obj)) return nullptr;
        // `PySequence_Tuple` accepts any iterable and returns a new reference, so a list, a tuple
        // or a generator of fields all work. The items read from it in the loop are borrowed and
        // stay valid while `fields_tuple` is held.
        PyRef fields_tuple = PyRef::steal(PySequence_Tuple(fields_obj));
        if (!fields_tuple) return nullptr;
        std::vector<std::string> fields;
        for (Py_ssize_t i = 0; i < PyTuple_Size(fields_tuple.get()); ++i) {
            // Every field must convert to UTF-8 text; the first one that does not ends the call
            // with its error pending, and the fields gathered so far are dropped.
            std::optional<std::string> field = utf8_string(PyTuple_GetItem(fields_tuple.get(), i));
            if (!field) return nullptr;
            fields.push_back(std::move(*field));
        }
        std::optional<SourceRange> location;
        if (location_obj != Py_None) {
            const char* filename = nullptr;
            unsigned long long l1, c1, l2, c2;
            // The location has to be a tuple of exactly five items, because `PyArg_ParseTuple`
            // parses nothing else. For instance ("m.py", 3, 4, 3, 9) gives a range in m.py from
            // {3, 4} to {3, 9}, with the line first in each pair.
            if (!PyArg_ParseTuple(location_obj, "sKKKK", &filename, &l1, &c1, &l2, &c2)) return nullptr;
            location = SourceRange{filename, {l1, c1}, {l2, c2}};
        }
        // The variant arrives as text and is looked up by name, so the spelling used on the Python
        // side must match a name that `SyntaxErrorMessage` knows. A miss is a mistake between the
        // two halves of the package and not in the user's model, hence the internal error in place
        // of a syntax error.
        std::optional<SyntaxErrorMessage> error = SyntaxErrorMessage::named(variant, std::move(fields));
        if (!error) throw InternalError(std::string("internal error: no syntax error named ") + variant);
        pyerr_from_syntax_error(*error, location);
        // Has to follow the call above directly: that call leaves the error pending, and returning
        // a non-null object while an error is still set would break the interpreter's calling
        // convention.
        return take_pending_exception();
    });
}

// `PyCFunction_New` keeps a pointer to this definition and does not copy it, so it needs static
// storage: the function object handed to the driver may live longer than the call that made it.
PyMethodDef g_syntax_error_def = {"syntax_error", syntax_error_value, METH_VARARGS, nullptr};

// Raises an error that has no source position to report, as for a decorator applied to something
// that is not a function. It only sets the pending error; the caller must still return its own
// failure value.
void raise_syntax_error(SyntaxErrorMessage::Kind kind, std::vector<std::string> fields = {}) {
    pyerr_from_syntax_error(SyntaxErrorMessage(kind, std::move(fields)), std::nullopt);
}

// ---- the driver -----------------------------------------------------------------------------

//! Runs the package's driver on `function`; the function's name, or null with the
//! error pending. The body sees the function's own globals and closure cells.
PyObject* run_decorated_function(PyObject* problem, PyObject* function) {
    // Looked up on each call; once the module has been imported, the interpreter answers from its
    // module cache. An import failure reaches the user as the pending error.
    PyRef driver = PyRef::steal(PyImport_ImportModule("tovelin._desugar"));
    if (!driver) return nullptr;
    PyRef run = PyRef::steal(PyObject_GetAttrString(driver.get(), "desugar_and_run"));
    if (!run) return nullptr;
    // The driver is given the error factory as an argument, so the Python side needs no import
    // from this module to build these exceptions.
    PyRef factory = PyRef::steal(PyCFunction_New(&g_syntax_error_def, nullptr));
    if (!factory) return nullptr;
    // The trailing null ends the variable argument list and must stay last. The result is a new
    // reference that passes to the caller, or null with whatever error the driver or the user's
    // function raised.
    return PyObject_CallFunctionObjArgs(run.get(), problem, function, factory.get(), nullptr);
}

PyObject* builder_into_py(PyObject* name) {
    // The name comes from the driver as a Python object; anything that cannot be read as UTF-8
    // text fails here, before an instance is made.
    std::optional<std::string> text = utf8_string(name);
    if (!text) return nullptr;
    return new_class_instance(g_desugared_problem_builder_class, DesugaredProblemBuilderValue{std::move(*text)});
}

PyObject* problem_update(PyObject* self, PyObject* func) {
    // Implements `@problem.update`: it checks that the problem is free, checks the argument, runs
    // the function against `self` and returns a builder object. Since a decorator's result is
    // bound to the decorated name, that name afterwards refers to the builder and no longer to the
    // function.
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        {
            // The borrow serves only as a test that nobody else is using the problem, and the
            // inner block ends it at once. The function run below works on this same object
            // through its own calls, and an exclusive borrow still held here would collide with
            // theirs. Keep the block's scope as narrow as it is.
            ExclusiveBorrow borrow;
            if (!borrow.acquire(self)) return nullptr;
        }
        // Checked before the driver is loaded, so a misuse such as `problem.update(3)` gives the
        // decorator's own error and not one from inside the driver.
        if (!PyCallable_Check(func)) {
            raise_syntax_error(SyntaxErrorMessage::Kind::DecoratorArgumentNotCallable);
            add_argument_note("func");
            return nullptr;
        }
        // Executes the user's function body now, at decoration time. When the body raises, its
        // error is passed on and no builder is created; nothing at this level undoes what the body
        // did to the problem before it failed.
        PyRef name = PyRef::steal(run_decorated_function(self, func));
        if (!name) return nullptr;
        return builder_into_py(name.get());
    });
}

// The callable that `define` returns holds (name, sense, description).
PyObject* define_closure(PyObject* captured, PyObject* args, PyObject*) {
    // Second half of `define`: it receives the function to decorate, creates a problem from the
    // captured values and runs the function against it. `captured` is the tuple that
    // `problem_define` bound as this function's self. A new problem is made on each application,
    // so one saved decorator applied to two functions yields two separate problems with the same
    // name, sense and description.
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        Py_ssize_t given = PyTuple_Size(args);
        if (given != 1) {
            // Exactly one positional argument is accepted. A call with none reports a tuple of
            // length 0, a call with two reports a tuple of length 2.
            PyErr_Format(PyExc_ValueError, "expected tuple of length 1, but got tuple of length %zd", given);
            return nullptr;
        }
        // Borrowed from `args`, which the caller keeps alive for the whole call, so it is not
        // released here.
        PyObject* func = PyTuple_GetItem(args, 0);
        if (!PyCallable_Check(func)) {
            raise_syntax_error(SyntaxErrorMessage::Kind::DecoratorArgumentNotCallable);
            return nullptr;
        }
        PyObject* problem_class = get_class_object(g_problem_class);
        if (problem_class == nullptr) return nullptr;
        // The two argument objects amount to the call `Problem(name, sense=..., description=...)`.
        // `PyTuple_Pack` and the `O` format both take references of their own, so the borrowed
        // items of `captured` stay owned by that tuple.
        PyRef ctor_args = PyRef::steal(PyTuple_Pack(1, PyTuple_GetItem(captured, 0)));
        PyRef kwargs = PyRef::steal(Py_BuildValue("{sOsO}", "sense", PyTuple_GetItem(captured, 1), "description",
                                                  PyTuple_GetItem(captured, 2)));
        // One test covers both allocations: if either failed, the other is released by its `PyRef`
        // on return.
        if (!ctor_args || !kwargs) return nullptr;
        // Goes through the class object as a Python call would, so the constructor applies its own
        // checks to the captured values.
        PyRef problem = PyRef::steal(PyObject_Call(problem_class, ctor_args.get(), kwargs.get()));
        if (!problem) return nullptr;
        // The returned name serves only to tell success from failure here. If the function raises,
        // `problem` is dropped with its `PyRef` and the caller sees the error alone.
        PyRef name = PyRef::steal(run_decorated_function(problem.get(), func));
        if (!name) return nullptr;
        // Gives the caller ownership of the new problem. This is where `define` parts from
        // `update`: the decorated name becomes the problem itself and not a builder.
        return problem.release();
    });
}

// The flags must agree with the three-parameter signature of `define_closure`, since the cast
// through `void*` hides any mismatch from the compiler. Static storage is needed here as well,
// because each closure points to this entry.
PyMethodDef g_define_closure_def = {"closure", reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(define_closure)),
                                    METH_VARARGS | METH_KEYWORDS, ""};

PyObject* problem_define(PyObject*, PyObject* args, PyObject* kwargs) {
    // First half of `define`: it validates the settings and returns a callable that remembers
    // them. No problem exists yet at this point; it is created when that callable is applied to a
    // function. The unnamed first parameter carries no instance, as the method is registered as
    // static.
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        static const char* keywords[] = {"name", "sense", "description", nullptr};
        PyObject *name = nullptr, *sense = nullptr, *description = Py_None;
        // In the format, `name` is required, `|` starts the optional arguments and `$` makes them
        // keyword-only, so `define("p", sense)` is refused. An omitted `sense` stays null while an
        // omitted `description` becomes None, and the code below treats the two differently.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OO:define", const_cast<char**>(keywords), &name, &sense,
                                         &description)) {
            return nullptr;
        }
        // The arguments are checked here, in the order name, sense, description, so that a wrong
        // type is reported by `define(...)` itself and not later when the decorator is applied.
        // The comma expression adds the note to the pending error and then yields null as the
        // result.
        if (!downcast_str(name)) return add_argument_note("name"), nullptr;
        PyRef default_sense;
        // Owns the default member until the tuple below has taken its own reference; `sense`
        // itself is only a borrowed pointer in both cases. Only an omitted argument gets the
        // default, whereas an explicit None goes on to the check and is judged there.
        if (sense == nullptr) {
            default_sense = PyRef::steal(enum_member(g_problem_sense_enum, 0));
            if (!default_sense) return nullptr;
            sense = default_sense.get();
        }
        // Filled only to prove that the argument can be read as a sense. The Python object, not
        // this value, is what gets captured, and the constructor reads it again.
        model::ProblemSense checked;
        if (!read_problem_sense(sense, checked)) return add_argument_note("sense"), nullptr;
        if (description != Py_None && !downcast_str(description)) return add_argument_note("description"), nullptr;
        // The order name, sense, description is a contract with `define_closure`, which reads the
        // items by index 0, 1 and 2.
        PyRef captured = PyRef::steal(PyTuple_Pack(3, name, sense, description));
        if (!captured) return nullptr;
        // The function object takes its own reference to the tuple as its self, so the captured
        // values live as long as the decorator does, even after this call's `PyRef` is gone.
        return PyCFunction_New(&g_define_closure_def, captured.get());
    });
}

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

// Attaches both methods to `Problem` through that class's registry. The three positions of an
// `ItemTable` are methods, properties and slots, the same order as in the `items` of the class
// records at the end, and a null marks a kind that is not supplied.
TOVELIN_REGISTER_METHOD_TABLE(g_problem_methods, (ItemTable{g_problem_decorator_methods, nullptr, nullptr}));

// ---- DesugaredProblemBuilder ----------------------------------------------------------------

PyObject* builder_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    // No path through this function succeeds. Any argument, positional or keyword, gives a
    // TypeError; a plain call gives the syntax error that names the function which was already
    // run.
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // `kwargs` is null when the call has no keywords at all, so it is tested before its size
        // is read.
        if (PyTuple_Size(args) != 0 || (kwargs != nullptr && PyDict_Size(kwargs) != 0)) {
            PyErr_SetString(PyExc_TypeError, "DesugaredProblemBuilder.__call__() takes no arguments");
            return nullptr;
        }
        // A shared borrow is enough, as the stored function name is only read, and it must be held
        // until that name has been copied into the error's fields below.
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        raise_syntax_error(SyntaxErrorMessage::Kind::DesugaredFunctionCalled,
                           {instance_value<DesugaredProblemBuilderValue>(self).function_name});
        return nullptr;
    });
}

// `Py_tp_call` is what makes the instances callable, so that calling a decorated name reaches
// `builder_call` and its explanation. The zero entry ends the array.
PyType_Slot g_builder_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(builder_call)},
    {0, nullptr},
};

// ---- DecoratedProblem -----------------------------------------------------------------------
//
// Every member matches and converts its arguments as the `Problem` member of the
// same name does, so that an ill-typed call fails the same way, then stops: the
// class only describes the problem parameter of a decorated function, which holds
// the `Problem` itself when the function runs.

constexpr const char* kNeverCalled =
    "internal error: entered unreachable code: IMPOSSIBLE: method of DecoratedProblem should never be called "
    "directly!";

//! How a member converts one argument; `Skip` variants leave an omitted argument or None alone.
enum class Conv : uint8_t {
    Any,               // taken as it is
    Text,              // a str unless omitted or None
    DType,             // parse_type_annotation unless omitted
    Ndim,              // a number of dimensions (ndim) unless omitted or None
    ShapeList,         // a sequence of expression-like values; None accepted
    PlaceholderShape,  // the placeholder declarators' shape, unless omitted or None
    VarShape,          // the decision-variable declarators' shape, unless omitted or None
    Flag,              // a bool when given (None fails)
    FlagSkip,          // a bool unless omitted or None
    PlaceholderKeys,   // extract_dict_keys_arg unless omitted or None
    VarKeys,           // the decision-variable key set unless omitted or None
    Kind,              // a DecisionVarKind
    Expr,              // expression-like, required
    ExprSkip,          // expression-like unless omitted or None
    Seed,              // unsigned 64-bit integer unless None
    InstanceData,      // a dict of str keys
    FixedVariables,    // as Problem.eval reads them, unless omitted or None
    Detection,         // constraint detection settings unless omitted or None
};

// Null means that the caller left the argument out, None that it was passed explicitly.
// Conversions for which both mean absent use this test; those that must reject or interpret None
// compare with null alone.
bool given(PyObject* value) { return value != nullptr && value != Py_None; }

//! The `shape` of `DecoratedProblem.Placeholder`: a sequence (not a `str`) of
//! expression-like values, converted in order.
std::optional<std::vector<UExprBox>> extract_shape_list_arg(PyObject* shape) {
    // Ruling out `str` first matters because a string is iterable too: "ab" would otherwise be
    // taken as a shape of two items.
    if (!require_shape_sequence(shape)) return std::nullopt;
    // Any accepted sequence is turned into a tuple of known length, whose items can then be
    // borrowed by index.
    PyRef items = PyRef::steal(PySequence_Tuple(shape));
    if (!items) return std::nullopt;
    std::vector<UExprBox> out;
    for (Py_ssize_t i = 0; i < PyTuple_Size(items.get()); ++i) {
        // Conversion stops at the first item that is not expression-like and leaves that item's
        // error pending. An empty shape never enters the loop and yields an empty vector, which
        // still counts as success.
        std::optional<UExprBox> item = extract_expression_like(PyTuple_GetItem(items.get(), i));
        if (!item) return std::nullopt;
        out.push_back(std::move(*item));
    }
    return out;
}

//! Converts `value` for the parameter `name`; false with the error pending (naming it).
bool convert_argument(Conv conv, const char* name, PyObject* value) {
    // Expects an error to be pending already, adds the parameter's name to it and yields false.
    // Being the last operand of each `||` chain, it runs only after the conversion has failed.
    // With `latex=3`, `given` is true and `downcast_str` fails, so the note for `latex` is added
    // and the result is false; with `latex=None` the first operand already gives true.
    auto fail = [&] { return add_argument_note(name), false; };
    // The converted values are thrown away and only success counts, because no member goes on to
    // use them. What matters is that the same conversion runs and can fail with the same error.
    switch (conv) {
        case Conv::Any:
            return true;
        case Conv::Text:
            return !given(value) || downcast_str(value) || fail();
        case Conv::DType:
            // Tests for null only, so an explicit `dtype=None` is handed to the annotation parser
            // and accepted or refused there.
            return value == nullptr || parse_type_annotation(value).has_value() || fail();
        case Conv::Ndim:
            return !given(value) || read_ndim(value).has_value() || fail();
        case Conv::Seed:
            return !given(value) || read_u64(value).has_value() || fail();
        case Conv::ShapeList:
            return value == nullptr || value == Py_None || extract_shape_list_arg(value).has_value() || fail();
        case Conv::PlaceholderShape:
            return !given(value) || extract_placeholder_shape_arg(value).has_value() || fail();
        case Conv::VarShape:
            return !given(value) || extract_decision_var_shape_arg(value).has_value() || fail();
        case Conv::Flag:
            // Differs from `FlagSkip` only for None: `jagged=None` reaches `read_bool` and fails,
            // while `partial_dict=None` is let through.
            return value == nullptr || read_bool(value).has_value() || fail();
        case Conv::FlagSkip:
            return !given(value) || read_bool(value).has_value() || fail();
        case Conv::PlaceholderKeys:
            return !given(value) || extract_dict_keys_arg(value).has_value() || fail();
        case Conv::VarKeys:
            return !given(value) || extract_decision_var_keys_arg(value).has_value();
        case Conv::Kind:
            // There is no test for null here or in `Expr`, so both may be paired only with
            // required parameters, for which binding has already ensured a value. The member lists
            // below keep to this: each `kind`, bound, `definition`, `expression` and `expr` is
            // marked as required.
            return downcast(value, g_decision_var_kind_class) || fail();
        case Conv::Expr:
            return extract_expression_like(value).has_value() || fail();
        case Conv::ExprSkip:
            return !given(value) || extract_expression_like(value).has_value() || fail();
        case Conv::InstanceData:
            return check_instance_data_arg(value);
        case Conv::FixedVariables:
            // An omitted argument or None is passed on as well, which leaves their meaning to the
            // reader. This is why the usual `given` test is absent.
            return read_fixed_variables_arg(value).has_value();
        case Conv::Detection:
            return !given(value) || read_constraint_detection(value).has_value();
    }
    // Each enumerator returns from its own case, so this line only gives the function a result on
    // every path. A new `Conv` value without a case would end up here and be accepted unchecked.
    return true;
}

// The kind of borrow that a member takes on its object before converting arguments. The schema,
// random generation and `eval` members are marked `Shared`; the declarators, `Constraint`,
// `type_of` and `infer` are marked `Exclusive`.
enum class Access : uint8_t { Shared, Exclusive };

// All that distinguishes one member from another; `run_member` supplies the behaviour. The spans
// own nothing, so the arrays behind them must outlive the spec, which is why the specs and their
// arrays are static constants.
struct MemberSpec {
    Signature sig;
    std::span<const Conv> convs;  //!< one per parameter
    Access access;
};

// Common body of the members: bind, borrow, convert, then stop. The order decides which error a
// faulty call shows: a wrong count or unknown keyword comes first, then a conflicting borrow, then
// the first argument that fails to convert. Only a call that passes all three reaches the internal
// error, so no call returns a value.
PyObject* run_member(PyObject* self, const MemberSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // Nine is the longest parameter list in use, that of `Placeholder` and of the
        // natural-number declarators. A member with more parameters needs a larger capacity here.
        BoundArguments<9> bound;
        if (!bind_arguments(spec.sig, args, nargs, kwnames, bound)) return nullptr;
        // Both guards are declared outside the test so that whichever one is acquired stays held
        // through the conversions; the other remains empty.
        SharedBorrow shared;
        ExclusiveBorrow exclusive;
        if (spec.access == Access::Shared ? !shared.acquire(self) : !exclusive.acquire(self)) return nullptr;
        // Runs in the order of the signature, not in that of the call. In `Integer(shape=3,
        // ndim="a")` the complaint is about `ndim`, because it is declared before `shape`.
        for (size_t i = 0; i < spec.sig.parameters.size(); ++i) {
            if (!convert_argument(spec.convs[i], spec.sig.parameters[i].name, bound[i])) return nullptr;
        }
        // Comparing with a `string_view` makes this a comparison of text and not of pointers. The
        // schema query has a message of its own, and the other members share `kNeverCalled`.
        throw InternalError(spec.sig.function_name == std::string_view("get_problem_schema")
                                ? "not yet implemented: FIXME: Implement after alpha release"
                                : kNeverCalled);
    });
}

using PK = ParameterKind;
// The optional name of the declarators: it may be given by position or keyword, or left out as in
// `x = problem.BinaryVar()`. Its slot is then null, which `Conv::Text` accepts.
constexpr Parameter kName{"name", PK::PositionalOrKeyword, false};
// Keyword-only and optional unless the second argument is true. A missing required keyword is
// caught by the binding step, before any conversion.
constexpr Parameter kw(const char* name, bool required = false) { return {name, PK::KeywordOnly, required}; }
// Required, by position or keyword. It is used where a member cannot do without the argument, so
// `Constraint` uses `pos("name")` and not `kName`.
constexpr Parameter pos(const char* name) { return {name, PK::PositionalOrKeyword, true}; }

// Defines one method from its name, borrow kind, parameters and conversions. `fn` becomes both the
// suffix of the C++ function and, as text, the name in the signature, so `Integer` gives
// `decorated_Integer` and binds as "Integer". The assertion catches lists of unequal length only:
// swapping two entries of one list still compiles and pairs parameters with the wrong conversions,
// so edit both lists together.
#define TOVELIN_DECORATED_MEMBER(fn, access, params, convs)                                          \
    PyObject* decorated_##fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) { \
        static constexpr Parameter kParams[] = params;                                                \
        static constexpr Conv kConvs[] = convs;                                                       \
        static_assert(std::size(kParams) == std::size(kConvs));                                       \
        static constexpr MemberSpec kSpec{Signature{#fn, kParams}, kConvs, Access::access};           \
        return run_member(self, kSpec, args, nargs, kwnames);                                         \
    }
// Lets a braced list pass as a single macro argument. Braces do not protect commas from the
// preprocessor but parentheses do, so the list is written as a call and turns into `{...}` on
// expansion.
#define TOVELIN_LIST(...) {__VA_ARGS__}

// Placeholders.
TOVELIN_DECORATED_MEMBER(Placeholder, Exclusive,
    TOVELIN_LIST(kName, kw("dtype", true), kw("ndim"), kw("shape"), kw("jagged"), kw("dict_keys"), kw("partial_dict"),
                 kw("latex"), kw("description")),
    TOVELIN_LIST(Conv::Text, Conv::DType, Conv::Ndim, Conv::ShapeList, Conv::Flag, Conv::PlaceholderKeys,
                 Conv::FlagSkip, Conv::Text, Conv::Text))
#define TOVELIN_SCALAR_PARAMS \
    TOVELIN_LIST(kName, kw("ndim"), kw("shape"), kw("jagged"), kw("dict_keys"), kw("partial_dict"), kw("latex"), \
                 kw("description"))
#define TOVELIN_SCALAR_CONVS                                                                                  \
    TOVELIN_LIST(Conv::Text, Conv::Ndim, Conv::PlaceholderShape, Conv::Flag, Conv::PlaceholderKeys, Conv::FlagSkip, \
                 Conv::Text, Conv::Text)
TOVELIN_DECORATED_MEMBER(Integer, Exclusive, TOVELIN_SCALAR_PARAMS, TOVELIN_SCALAR_CONVS)
TOVELIN_DECORATED_MEMBER(Float, Exclusive, TOVELIN_SCALAR_PARAMS, TOVELIN_SCALAR_CONVS)
TOVELIN_DECORATED_MEMBER(Binary, Exclusive, TOVELIN_SCALAR_PARAMS, TOVELIN_SCALAR_CONVS)
#define TOVELIN_NATURAL_PARAMS                                                                                 \
    TOVELIN_LIST(kName, kw("less_than"), kw("ndim"), kw("shape"), kw("jagged"), kw("dict_keys"), kw("partial_dict"), \
                 kw("latex"), kw("description"))
#define TOVELIN_NATURAL_CONVS                                                                                  \
    TOVELIN_LIST(Conv::Text, Conv::ExprSkip, Conv::Ndim, Conv::PlaceholderShape, Conv::Flag, Conv::PlaceholderKeys, \
                 Conv::FlagSkip, Conv::Text, Conv::Text)
TOVELIN_DECORATED_MEMBER(Natural, Exclusive, TOVELIN_NATURAL_PARAMS, TOVELIN_NATURAL_CONVS)
TOVELIN_DECORATED_MEMBER(Length, Exclusive, TOVELIN_NATURAL_PARAMS, TOVELIN_NATURAL_CONVS)
TOVELIN_DECORATED_MEMBER(Dim, Exclusive, TOVELIN_NATURAL_PARAMS, TOVELIN_NATURAL_CONVS)
#define TOVELIN_DICT_PARAMS TOVELIN_LIST(kName, kw("dict_keys", true), kw("dtype", true), kw("latex"), kw("description"))
#define TOVELIN_DICT_CONVS TOVELIN_LIST(Conv::Text, Conv::PlaceholderKeys, Conv::DType, Conv::Text, Conv::Text)
TOVELIN_DECORATED_MEMBER(PartialDict, Exclusive, TOVELIN_DICT_PARAMS, TOVELIN_DICT_CONVS)
TOVELIN_DECORATED_MEMBER(TotalDict, Exclusive, TOVELIN_DICT_PARAMS, TOVELIN_DICT_CONVS)
TOVELIN_DECORATED_MEMBER(Graph, Exclusive, TOVELIN_LIST(kName, kw("dtype"), kw("latex"), kw("description")),
                         TOVELIN_LIST(Conv::Text, Conv::DType, Conv::Text, Conv::Text))

// Decision variables.
TOVELIN_DECORATED_MEMBER(DecisionVar, Exclusive,
    TOVELIN_LIST(kName, kw("kind", true), kw("shape"), kw("dict_keys"), kw("lower_bound", true),
                 kw("upper_bound", true), kw("latex"), kw("description")),
    TOVELIN_LIST(Conv::Text, Conv::Kind, Conv::VarShape, Conv::VarKeys, Conv::Expr, Conv::Expr, Conv::Text,
                 Conv::Text))
TOVELIN_DECORATED_MEMBER(BinaryVar, Exclusive,
    TOVELIN_LIST(kName, kw("shape"), kw("dict_keys"), kw("latex"), kw("description")),
    TOVELIN_LIST(Conv::Text, Conv::VarShape, Conv::VarKeys, Conv::Text, Conv::Text))
#define TOVELIN_KIND_VAR_PARAMS                                                                              \
    TOVELIN_LIST(kName, kw("shape"), kw("dict_keys"), kw("lower_bound", true), kw("upper_bound", true),     \
                 kw("latex"), kw("description"))
#define TOVELIN_KIND_VAR_CONVS \
    TOVELIN_LIST(Conv::Text, Conv::VarShape, Conv::VarKeys, Conv::Expr, Conv::Expr, Conv::Text, Conv::Text)
TOVELIN_DECORATED_MEMBER(IntegerVar, Exclusive, TOVELIN_KIND_VAR_PARAMS, TOVELIN_KIND_VAR_CONVS)
TOVELIN_DECORATED_MEMBER(SemiIntegerVar, Exclusive, TOVELIN_KIND_VAR_PARAMS, TOVELIN_KIND_VAR_CONVS)
TOVELIN_DECORATED_MEMBER(ContinuousVar, Exclusive, TOVELIN_KIND_VAR_PARAMS, TOVELIN_KIND_VAR_CONVS)
TOVELIN_DECORATED_MEMBER(SemiContinuousVar, Exclusive, TOVELIN_KIND_VAR_PARAMS, TOVELIN_KIND_VAR_CONVS)

// Category labels and named expressions.
TOVELIN_DECORATED_MEMBER(CategoryLabel, Exclusive, TOVELIN_LIST(kName, kw("latex"), kw("description")),
                         TOVELIN_LIST(Conv::Text, Conv::Text, Conv::Text))
TOVELIN_DECORATED_MEMBER(NamedExpr, Exclusive,
    TOVELIN_LIST(kName, kw("definition", true), kw("save_in_vesk"), kw("description"), kw("latex")),
    TOVELIN_LIST(Conv::Text, Conv::Expr, Conv::FlagSkip, Conv::Text, Conv::Text))
TOVELIN_DECORATED_MEMBER(DependentVar, Exclusive,
    TOVELIN_LIST(kName, kw("definition", true), kw("description"), kw("latex")),
    TOVELIN_LIST(Conv::Text, Conv::Expr, Conv::Text, Conv::Text))

// The other members.
TOVELIN_DECORATED_MEMBER(Constraint, Exclusive,
    TOVELIN_LIST(pos("name"), pos("expression"), kw("domain"), kw("description")),
    TOVELIN_LIST(Conv::Text, Conv::Expr, Conv::ExprSkip, Conv::Text))
PyObject* decorated_get_problem_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Written out by hand because the macro declares arrays from its lists, and an array cannot be
    // initialised from an empty one. With no parameters the conversion loop does not run, and any
    // argument is refused during binding.
    static constexpr MemberSpec kSpec{Signature{"get_problem_schema", {}}, {}, Access::Shared};
    return run_member(self, kSpec, args, nargs, kwnames);
}
// The first two arguments are taken unread, so a malformed range parameter is not noticed here.
// Only the seed is checked: None passes, and a value such as -1, which no unsigned integer can
// hold, fails with a note naming `_seed`.
TOVELIN_DECORATED_MEMBER(generate_random_dataset, Shared,
    TOVELIN_LIST(pos("_default"), pos("_options"), pos("_seed")),
    TOVELIN_LIST(Conv::Any, Conv::Any, Conv::Seed))
TOVELIN_DECORATED_MEMBER(generate_random_instance, Shared,
    TOVELIN_LIST(pos("_default"), pos("_options"), pos("_seed"), pos("_hints")),
    TOVELIN_LIST(Conv::Any, Conv::Any, Conv::Seed, Conv::Any))
TOVELIN_DECORATED_MEMBER(type_of, Exclusive, TOVELIN_LIST(pos("name")), TOVELIN_LIST(Conv::Text))
TOVELIN_DECORATED_MEMBER(infer, Exclusive, TOVELIN_LIST(pos("expr")), TOVELIN_LIST(Conv::Expr))
TOVELIN_DECORATED_MEMBER(eval, Shared,
    TOVELIN_LIST(pos("instance_data"), kw("fixed_variables"), kw("constraint_detection")),
    TOVELIN_LIST(Conv::InstanceData, Conv::FixedVariables, Conv::Detection))

#undef TOVELIN_DECORATED_MEMBER

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// The text before `--` in each docstring is what the interpreter shows as the signature; it has no
// effect on the call. Binding follows the parameter lists above, so a change to a member has to be
// made in both places. The flags in `kFast` must match the four-parameter form that the macro
// generates.
PyMethodDef g_decorated_declarators[] = {
    {"Placeholder", TOVELIN_FASTCALL(decorated_Placeholder), kFast,
     "Placeholder($self, name=None, *, dtype, ndim=None, shape=None, jagged=False, dict_keys=None, "
     "partial_dict=None, latex=None, description=None)\n--\n\n"
     "Declares a placeholder: a value given with the instance data.\n\n"
     "It is a scalar when none of `ndim`, `shape`, `jagged`, `dict_keys` and `partial_dict` is given or when "
     "`ndim` is zero; a fixed-shape array when `ndim` or `shape` is given without `jagged`; a jagged array when "
     "`jagged` is true; a total dictionary when only `dict_keys` is given; a partial dictionary when `dict_keys` "
     "is given with `partial_dict` true; any other combination is an error.\n\n"
     "Example:\n\n    @problem.update\n    def model(problem: tv.DecoratedProblem):\n"
     "        n = problem.Placeholder(dtype=tv.DataType.INTEGER)"},
    {"Integer", TOVELIN_FASTCALL(decorated_Integer), kFast,
     "Integer($self, name=None, *, ndim=None, shape=None, jagged=False, dict_keys=None, partial_dict=None, "
     "latex=None, description=None)\n--\n\nDeclares a placeholder of integers: `Placeholder` with "
     "`dtype=DataType.INTEGER`."},
    {"Float", TOVELIN_FASTCALL(decorated_Float), kFast,
     "Float($self, name=None, *, ndim=None, shape=None, jagged=False, dict_keys=None, partial_dict=None, "
     "latex=None, description=None)\n--\n\nDeclares a placeholder of reals: `Placeholder` with "
     "`dtype=DataType.FLOAT`."},
    {"Natural", TOVELIN_FASTCALL(decorated_Natural), kFast,
     "Natural($self, name=None, *, less_than=None, ndim=None, shape=None, jagged=False, dict_keys=None, "
     "partial_dict=None, latex=None, description=None)\n--\n\nDeclares a placeholder of natural numbers: "
     "`Placeholder` with `dtype=DataType.NATURAL`, or of the numbers below `less_than` when it is given."},
    {"Length", TOVELIN_FASTCALL(decorated_Length), kFast,
     "Length($self, name=None, *, less_than=None, ndim=..., shape=None, jagged=False, dict_keys=None, "
     "partial_dict=None, latex=None, description=None)\n--\n\nDeclares a natural number used as a length: "
     "`Natural` with `ndim=0`."},
    {"Dim", TOVELIN_FASTCALL(decorated_Dim), kFast,
     "Dim($self, name=None, *, less_than=None, ndim=..., shape=None, jagged=False, dict_keys=None, "
     "partial_dict=None, latex=None, description=None)\n--\n\nDeclares a natural number used as a dimension: "
     "`Natural` with `ndim=0`."},
    {"Binary", TOVELIN_FASTCALL(decorated_Binary), kFast,
     "Binary($self, name=None, *, ndim=None, shape=None, jagged=False, dict_keys=None, partial_dict=None, "
     "latex=None, description=None)\n--\n\nDeclares a placeholder of 0s and 1s: `Placeholder` with "
     "`dtype=DataType.BINARY`."},
    {"PartialDict", TOVELIN_FASTCALL(decorated_PartialDict), kFast,
     "PartialDict($self, name=None, *, dict_keys, dtype, latex=None, description=None)\n--\n\nDeclares a "
     "dictionary placeholder that may lack some of its keys."},
    {"TotalDict", TOVELIN_FASTCALL(decorated_TotalDict), kFast,
     "TotalDict($self, name=None, *, dict_keys, dtype, latex=None, description=None)\n--\n\nDeclares a "
     "dictionary placeholder with a value for every key."},
    {"Graph", TOVELIN_FASTCALL(decorated_Graph), kFast,
     "Graph($self, name=None, *, dtype=..., latex=None, description=None)\n--\n\nDeclares a graph: a list of "
     "edges, each a pair of vertices. The vertex type defaults to natural numbers."},
    {"DecisionVar", TOVELIN_FASTCALL(decorated_DecisionVar), kFast,
     "DecisionVar($self, name=None, *, kind, shape=None, dict_keys=None, lower_bound, upper_bound, latex=None, "
     "description=None)\n--\n\nDeclares a decision variable of the given `kind` with its bounds."},
    {"BinaryVar", TOVELIN_FASTCALL(decorated_BinaryVar), kFast,
     "BinaryVar($self, name=None, *, shape=None, dict_keys=None, latex=None, description=None)\n--\n\n"
     "Declares a binary decision variable."},
    {"IntegerVar", TOVELIN_FASTCALL(decorated_IntegerVar), kFast,
     "IntegerVar($self, name=None, *, shape=None, dict_keys=None, lower_bound, upper_bound, latex=None, "
     "description=None)\n--\n\nDeclares an integer decision variable."},
    {"SemiIntegerVar", TOVELIN_FASTCALL(decorated_SemiIntegerVar), kFast,
     "SemiIntegerVar($self, name=None, *, shape=None, dict_keys=None, lower_bound, upper_bound, latex=None, "
     "description=None)\n--\n\nDeclares a semi-integer decision variable: zero, or an integer within its bounds."},
    {"ContinuousVar", TOVELIN_FASTCALL(decorated_ContinuousVar), kFast,
     "ContinuousVar($self, name=None, *, shape=None, dict_keys=None, lower_bound, upper_bound, latex=None, "
     "description=None)\n--\n\nDeclares a continuous decision variable."},
    {"SemiContinuousVar", TOVELIN_FASTCALL(decorated_SemiContinuousVar), kFast,
     "SemiContinuousVar($self, name=None, *, shape=None, dict_keys=None, lower_bound, upper_bound, latex=None, "
     "description=None)\n--\n\n"},
    {"CategoryLabel", TOVELIN_FASTCALL(decorated_CategoryLabel), kFast,
     "CategoryLabel($self, name=None, *, latex=None, description=None)\n--\n\nDeclares a category label: a set "
     "of labels given with the instance data."},
    {nullptr, nullptr, 0, nullptr},
};

// Kept apart from the declarators because this table reaches the class through its registry and
// not through its record. The same holds for the constraint, query and `eval` tables that follow.
PyMethodDef g_decorated_named_exprs[] = {
    {"NamedExpr", TOVELIN_FASTCALL(decorated_NamedExpr), kFast,
     "NamedExpr($self, name=None, *, definition, save_in_vesk=False, description=None, latex=None)\n--\n\n"},
    {"DependentVar", TOVELIN_FASTCALL(decorated_DependentVar), kFast,
     "DependentVar($self, name=None, *, definition, description=None, latex=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef g_decorated_constraint[] = {
    {"Constraint", TOVELIN_FASTCALL(decorated_Constraint), kFast,
     "Constraint(name, expression, *, description=None)\n--\n\nConstructs `Constraint` object, __WITHOUT__ "
     "registering it to the problem.\nUse `+=` operator to register the constraint to the problem."},
    {nullptr, nullptr, 0, nullptr},
};

// Members that ask about a problem and do not declare anything on it. They stop in `run_member`
// like the rest, so the return values described in these texts are not produced by this class.
PyMethodDef g_decorated_queries[] = {
    {"get_problem_schema", TOVELIN_FASTCALL(decorated_get_problem_schema), kFast,
     "get_problem_schema($self)\n--\n\nReturns the schema of the problem.\n\nReturns\n--------\n- `schema`: The "
     "dictionary containing the schema of the problem."},
    {"generate_random_dataset", TOVELIN_FASTCALL(decorated_generate_random_dataset), kFast,
     "generate_random_dataset(seed, default, options)\n--\n\n"
     "Generates a dictionary of random `InstanceDataValue` for a given problem.\n"
     "To generate `vesk.v1.Instance` object directly, use `InstanceDataValue.generate_random_instance` instead.\n\n"
     "Args:\n    options: range parameters per placeholder name.\n    default: range parameters for the other "
     "placeholders.\n    seed: the seed of the generator; a random one when None.\n\n"
     "Returns:\n    A dictionary from placeholder names to generated values, meant as instance data for "
     "compiling the problem. A range parameter is a dictionary with `size` (default `range(1, 6)`), `value` "
     "(default `range(-5, 6)`) and `keys`."},
    {"generate_random_instance", TOVELIN_FASTCALL(decorated_generate_random_instance), kFast,
     "generate_random_instance($self, _default, _options, _seed, _hints)\n--\n\n"
     "Generates random `vesk.v1.Instance` for a given problem.\nSee also "
     "`InstanceDataValue.generate_random_dataset`.\n\n"
     "Args:\n    options: range parameters per placeholder name.\n    default: range parameters for the other "
     "placeholders.\n    seed: the seed of the generator; a random one when None.\n    hints: the hints to be "
     "detected during compilation.\n\nReturns:\n    The VESK v1 instance object.\n\n"
     "Example:\n\n    instance = problem.generate_random_instance(seed=1)"},
    {"type_of", TOVELIN_FASTCALL(decorated_type_of), kFast,
     "type_of($self, name)\n--\n\nReturns the type associated with a given name (eg. of a placeholder or decision "
     "variable).\n\nThis is mostly inteded for testing purposes, and not as part of standard model writing.\n\n"
     ":raises ModelingError: If the name is undefined in this problem's namespace."},
    {"infer", TOVELIN_FASTCALL(decorated_infer), kFast,
     "infer($self, expr)\n--\n\nInfers the type of `expr` with this problem as its namespace; meant for "
     "testing.\n\nExample:\n\n    problem = tv.Problem(\"p\")\n    N = problem.Length(\"N\")\n"
     "    x = problem.BinaryVar(\"x\", shape=(N,))\n"
     "    y = problem.IntegerVar(\"y\", shape=(N,), lower_bound=0, upper_bound=10)\n"
     "    print(problem.infer(x.sum()))  # natural\n    print(problem.infer(y.sum()))  # integer"},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef g_decorated_eval[] = {
    {"eval", TOVELIN_FASTCALL(decorated_eval), kFast,
     "eval($self, instance_data, *, fixed_variables=None, constraint_detection=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Takes no borrow and reads neither parameter, which is what allows the getters to call it with
// two nulls.
PyObject* decorated_never(PyObject*, PyObject*) {
    return guard<PyObject*>(nullptr, []() -> PyObject* { throw InternalError(kNeverCalled); });
}

// Adapts `decorated_never` to the signature of a property getter. Reading any property in the
// table below therefore ends in the internal error.
PyObject* decorated_getter(PyObject*, void*) { return decorated_never(nullptr, nullptr); }

// Serves both `+=` and `-=`. The right operand is not examined, so `problem += 1` stops with the
// same error as a real constraint would; only a conflicting borrow is reported ahead of it.
PyObject* decorated_iadd(PyObject* self, PyObject*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        throw InternalError(kNeverCalled);
    });
}

// Fails on every path, with -1 as a setter's failure value. Deleting the attribute arrives as a
// null value and must be caught first, because the conversion after it needs an object.
int decorated_set_objective(PyObject*, PyObject* value, void*) {
    return guard<int>(-1, [&]() -> int {
        if (value == nullptr) {
            PyErr_SetString(PyExc_TypeError, "can't delete attribute");
            return -1;
        }
        // An assignment that is not expression-like gets the conversion's error with a note for
        // `objective`; one that is acceptable goes on to the internal error.
        if (!extract_expression_like(value)) return add_argument_note("objective"), -1;
        throw InternalError(kNeverCalled);
    });
}

PyType_Slot g_decorated_slots[] = {
    {Py_nb_inplace_add, reinterpret_cast<void*>(decorated_iadd)},
    {Py_nb_inplace_subtract, reinterpret_cast<void*>(decorated_iadd)},
    {0, nullptr},
};

// A null in the third position means that there is no setter, and the interpreter itself then
// refuses assignment. `objective` is the one property that can be assigned to.
PyGetSetDef g_decorated_getset[] = {
    {"name", decorated_getter, nullptr, nullptr, nullptr},
    {"sense", decorated_getter, nullptr, nullptr, nullptr},
    {"objective", decorated_getter, decorated_set_objective, nullptr, nullptr},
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
}  // namespace decorated_api

// Defined above the registrations that refer to it. Globals of one translation unit that need
// run-time initialisation are set up from top to bottom, so moving this below them could let a
// table be added to a registry that is not ready. It also stands outside the unnamed namespace,
// which gives it a name other source files can link to.
MethodRegistry g_decorated_problem_methods;

namespace decorated_api {
namespace {
// Four tables join `DecoratedProblem` this way, while its declarators, properties and operator
// slots are listed directly in the class record. A new method table must appear in one of these
// two places, or its methods will not show up on the class.
TOVELIN_REGISTER_METHOD_TABLE(g_decorated_problem_methods, (ItemTable{g_decorated_constraint, nullptr, nullptr}));
TOVELIN_REGISTER_METHOD_TABLE(g_decorated_problem_methods, (ItemTable{g_decorated_named_exprs, nullptr, nullptr}));
TOVELIN_REGISTER_METHOD_TABLE(g_decorated_problem_methods, (ItemTable{g_decorated_queries, nullptr, nullptr}));
TOVELIN_REGISTER_METHOD_TABLE(g_decorated_problem_methods, (ItemTable{g_decorated_eval, nullptr, nullptr}));
}  // namespace
}  // namespace decorated_api

// The size, the release function, the creation in `builder_into_py` and the read in `builder_call`
// must all name the same value type; a change to one without the others would misread the
// instance's memory. The two nulls stand for methods and properties, since being callable is all
// that the object offers.
ClassRecord g_desugared_problem_builder_class{
    .name = "DesugaredProblemBuilder",
    .doc = "What `Problem.update` leaves in place of the function it ran; calling it again is an error.",
    .basicsize = instance_size<DesugaredProblemBuilderValue>,
    .dealloc = release_instance<DesugaredProblemBuilderValue>,
    .items = {nullptr, nullptr, decorated_api::g_builder_slots}};

// Sets no instance size or release function, as the members keep no data of their own in the
// object: they only borrow `self` and check their arguments. The methods come from two sources,
// the declarators in `items` and the tables collected in `registry`.
ClassRecord g_decorated_problem_class{
    .name = "DecoratedProblem",
    .doc = " A variant of `Problem` that is only available in Decorator API provided by `Problem.update`.\nSee "
           "`Problem` for more details.",
    .base = &g_py_protocol_class,
    .items = {decorated_api::g_decorated_declarators, decorated_api::g_decorated_getset, decorated_api::g_decorated_slots},
    .registry = &g_decorated_problem_methods};

}  // namespace tovelin::python
