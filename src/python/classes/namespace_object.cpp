// python/classes/namespace_object.cpp - the class `Namespace`, `Problem.namespace`, and the type
// queries `type_of` and `infer` of problems and namespaces.
#include "python/classes/namespace_object.h"

#include "model/parameters/placeholder_builder.h"
#include "python/classes/category_label_object.h"
#include "python/classes/declaration_objects.h"
#include "python/classes/expression_slots.h"
#include "python/classes/problem_object.h"
#include "python/classes/type_object.h"
#include "python/conversion/argument_extractors.h"
#include "python/conversion/arguments.h"
#include "python/conversion/dtype_arguments.h"
#include "python/conversion/expression_like.h"
#include "python/conversion/py_text.h"
#include "python/errors/call_site.h"
#include "python/errors/error_converters.h"
#include "python/errors/model_error_converters.h"
#include "python/errors/type_error_converters.h"

namespace tovelin::python {

namespace namespace_object {
namespace {

using PK = ParameterKind;

// Gives a reference into the Python object itself, not a copy, so changes made through it are seen
// by later calls. The methods below take a borrow on self before they use it.
NamespaceValue& namespace_value(PyObject* self) { return instance_value<NamespaceValue>(self); }

// ---- construction ---------------------------------------------------------------------------

PyObject* namespace_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // An empty keyword list together with a format that names no arguments makes the
        // constructor refuse every argument. The text after the colon is the function name used in
        // the error message.
        static const char* keywords[] = {nullptr};
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":Namespace", const_cast<char**>(keywords))) return nullptr;
        // The value starts without declarations or constraints and with an empty origin, as it is
        // no copy of a problem. The span records where the constructor was called.
        return new_class_instance(g_namespace_class, NamespaceValue{{}, {}, capture_source_span(), {}});
    });
}

// The name given here is both the accepted keyword and the one used in the argument note below.
constexpr Parameter kFromProblemParams[] = {{"problem", PK::PositionalOrKeyword, true}};

// This is a static method, so the first parameter carries no instance, and the object to borrow is
// the argument. The class check has to come first, because borrowing and problem_value treat the
// object as a Problem.
PyObject* from_problem(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> bound;
        if (!bind_arguments(Signature{"from_problem", kFromProblemParams}, args, nargs, kwnames, bound)) return nullptr;
        if (!downcast(bound[0], g_problem_class)) return add_argument_note("problem"), nullptr;
        SharedBorrow borrow;
        if (!borrow.acquire(bound[0])) return nullptr;
        return namespace_snapshot_into_py(problem_value(bound[0]));
    });
}

// The same snapshot as from_problem makes, with the problem as self. No class check is needed,
// since CPython's method descriptor has already verified the type of self.
PyObject* problem_namespace(PyObject* self, PyObject*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        return namespace_snapshot_into_py(problem_value(self));
    });
}

// ---- declarations ---------------------------------------------------------------------------

constexpr Parameter kPlaceholderParams[] = {
    {"name", PK::PositionalOrKeyword, true}, {"dtype", PK::KeywordOnly, true},
    {"ndim", PK::KeywordOnly, false},        {"shape", PK::KeywordOnly, false},
    {"jagged", PK::KeywordOnly, false},      {"latex", PK::KeywordOnly, false},
    {"description", PK::KeywordOnly, false}};

// Reads the arguments into a PlaceholderArgs, builds the placeholder against this namespace, adds
// it, and returns it as a Python object. An argument that fails to convert ends the call before
// the namespace is touched, with a note naming that argument.
PyObject* namespace_placeholder(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<7> b;
        if (!bind_arguments(Signature{"Placeholder", kPlaceholderParams}, args, nargs, kwnames, b)) return nullptr;
        // Exclusive because the namespace is changed below. It is taken before the arguments are
        // converted and held to the end, so the namespace cannot change between building the
        // placeholder and adding it.
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        model::PlaceholderArgs a;
        // A value that is not a str and a str that cannot be read as UTF-8 both end up as an empty
        // optional, so one test covers both.
        std::optional<std::string> name = downcast_str(b[0]) ? utf8_string(b[0]) : std::nullopt;
        if (!name) return add_argument_note("name"), nullptr;
        a.name = std::move(*name);
        std::optional<model::DTypeArg> dtype = parse_type_annotation(b[1]);
        if (!dtype) return add_argument_note("dtype"), nullptr;
        a.dtype = std::move(*dtype);
        // For ndim and shape, None means the same as leaving the argument out, which matches the
        // defaults in the text signature.
        if (b[2] != nullptr && b[2] != Py_None) {
            std::optional<uint64_t> n = read_ndim(b[2]);
            if (!n) return add_argument_note("ndim"), nullptr;
            a.ndim = *n;
        }
        if (b[3] != nullptr && b[3] != Py_None) {
            auto shape = extract_shape_sequence(b[3]);
            if (!shape) return add_argument_note("shape"), nullptr;
            a.shape = std::move(*shape);
        }
        // Unlike ndim and shape, None is not taken as omitted here; it goes to read_bool.
        if (b[4] != nullptr) {
            std::optional<bool> jagged = read_bool(b[4]);
            if (!jagged) return add_argument_note("jagged"), nullptr;
            a.jagged = *jagged;
        }
        if (!read_optional_text(b[5], a.custom_latex)) return add_argument_note("latex"), nullptr;
        if (!read_optional_text(b[6], a.description)) return add_argument_note("description"), nullptr;
        a.call_site = capture_source_span();
        // The span is copied out because a is moved into the builder, while the site is still
        // needed for the declaration and for the returned object.
        ast::SourceSpan site = a.call_site;
        NamespaceValue& value = namespace_value(self);
        // Changed declarations are a copy of no problem's any more.
        value.origin = {};
        // The origin was cleared before building, so it stays cleared even if building or adding
        // fails below. That only loses the link to the problem; the declarations themselves are
        // unchanged by a failed build.
        model::Namespace& ns = value.ns;
        auto built = model::build_namespace_placeholder(ns, std::move(a));
        if (!built.ok()) return pyerr_from_model_error_with_stack(built.error()), nullptr;
        // The declaration is copied into the namespace instead of moved, because built is used
        // once more for the returned object.
        auto added = ns.add_placeholder(ast::located(*built, site));
        if (!added.ok()) return pyerr_from_namespace_error(added.error()), nullptr;
        return placeholder_into_py(std::move(built).value(), site);
    });
}

// add_placeholder, add_decision_var and add_category_label: the record as it is,
// checked only for its name.
template <typename Read, typename Add>
PyObject* add_declaration(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                          const char* function, const Parameter* param, ClassRecord& cls, Read read, Add add) {
    // The caller supplies two steps: read turns the checked argument into an optional record and
    // must set the exception itself when that is empty; add puts the record into the namespace and
    // returns a result whose error is a namespace error.
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> bound;
        // The param pointer must refer to exactly one Parameter, as the span is given a length of
        // 1.
        if (!bind_arguments(Signature{function, std::span<const Parameter>(param, 1)}, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        // The class is checked before read runs, so the readers can assume an object of the right
        // class.
        if (!downcast(bound[0], cls)) return add_argument_note(param->name), nullptr;
        auto record = read(bound[0]);
        if (!record) return nullptr;
        NamespaceValue& value = namespace_value(self);
        // The link to the source problem is dropped only after the record has been read, but
        // before it is added. An argument that cannot be used keeps the link; a rejected name does
        // not.
        value.origin = {};
        auto added = add(value.ns, std::move(*record));
        if (!added.ok()) return pyerr_from_namespace_error(added.error()), nullptr;
        Py_RETURN_NONE;
    });
}

// Each of these tables has a single entry, as add_declaration expects, and its name also serves
// for the argument note.
constexpr Parameter kPlaceholderParam[] = {{"placeholder", PK::PositionalOrKeyword, true}};
constexpr Parameter kVarParam[] = {{"var", PK::PositionalOrKeyword, true}};
constexpr Parameter kLabelParam[] = {{"label", PK::PositionalOrKeyword, true}};

// A record that cannot be read (its object borrowed for writing) reports the borrow error.
template <typename T>
std::optional<T> or_borrow_error(std::optional<T> v) {
    // Suits only readers for which an empty result has this one cause, because the same error is
    // raised for every empty value.
    if (!v) raise_already_mutably_borrowed();
    return v;
}

// The record is added with the span it already carries, so errors about it point to where the
// placeholder was declared and not to this call.
PyObject* add_placeholder(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return add_declaration(
        self, args, nargs, kwnames, "add_placeholder", kPlaceholderParam, g_placeholder_class,
        [](PyObject* o) { return or_borrow_error(placeholder_of(o)); },
        [](model::Namespace& ns, DeclaredPlaceholder d) { return ns.add_placeholder(ast::located(d.decl, d.span)); });
}

// Works as add_placeholder does, including the kept span, but for decision variables and their own
// class.
PyObject* add_decision_var(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return add_declaration(
        self, args, nargs, kwnames, "add_decision_var", kVarParam, g_decision_var_class,
        [](PyObject* o) { return or_borrow_error(decision_var_of(o)); },
        [](model::Namespace& ns, DeclaredDecisionVar d) {
            return ns.add_decision_variable(ast::located(d.decl, d.span));
        });
}

// A category label is moved in as it is, with no separate span attached, unlike placeholders and
// decision variables.
PyObject* add_category_label(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return add_declaration(
        self, args, nargs, kwnames, "add_category_label", kLabelParam, g_category_label_class,
        [](PyObject* o) { return or_borrow_error(category_label_of(o)); },
        [](model::Namespace& ns, model::CategoryLabel c) { return ns.add_category_label(std::move(c)); });
}

// ---- type queries ---------------------------------------------------------------------------

constexpr Parameter kNameParam[] = {{"name", PK::PositionalOrKeyword, true}};
constexpr Parameter kExprParam[] = {{"expr", PK::PositionalOrKeyword, true}};

// Has three outcomes: an exception when the lookup fails, None when the name is found but has no
// type, and otherwise a type object. Callers must hold the borrow on the owner of ns, since it is
// passed by reference.
PyObject* type_of_in(const model::Namespace& ns, PyObject* name_obj) {
    std::optional<std::string> name = downcast_str(name_obj) ? utf8_string(name_obj) : std::nullopt;
    if (!name) return add_argument_note("name"), nullptr;
    auto found = ns.type_of(Symbol(*name));
    if (!found.ok()) return pyerr_from_namespace_error(found.error()), nullptr;
    if (!found->type_) Py_RETURN_NONE;
    return type_into_py(std::move(*found->type_));
}

// The resulting type is given the location of the infer call, not that of the expression, because
// the type object comes into being there. A failed inference becomes a pending Python exception.
PyObject* infer_type(const model::Namespace& ns, const UExprBox& e) {
    ast::SourceSpan site = capture_source_span();
    auto typed = model::infer_in(ns, e);
    if (!typed.ok()) return pyerr_from_type_error(typed.error()), nullptr;
    return type_into_py(ast::located(typing::type_annotation((*typed)->inner), std::move(site)));
}

// Shared frame of the four type queries: bind one argument, borrow self, then run body on the
// argument. The body must return a new reference, or null with an exception set, as its result
// goes straight to Python.
template <typename Body>
PyObject* query(PyObject* self, const char* function, const Parameter* param, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, Body body) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> bound;
        if (!bind_arguments(Signature{function, std::span<const Parameter>(param, 1)}, args, nargs, kwnames, bound)) {
            return nullptr;
        }
        // The borrow is exclusive even though the lookups take a const namespace, so a query fails
        // while any other borrow of the same object is held, for example when it is called again
        // from within one.
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        return body(bound[0]);
    });
}

// problem_value(self) is evaluated inside the lambda, which runs only after query has taken the
// borrow. Fetching the namespace beforehand would bypass that order.
PyObject* problem_type_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return query(self, "type_of", kNameParam, args, nargs, kwnames,
                 [&](PyObject* name) { return type_of_in(problem_value(self).problem.ns, name); });
}

// Same lookup as problem_type_of, but on the namespace held in this object.
PyObject* namespace_type_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return query(self, "type_of", kNameParam, args, nargs, kwnames,
                 [&](PyObject* name) { return type_of_in(namespace_value(self).ns, name); });
}

// Accepts whatever extract_expression_like can turn into an expression, so the argument need not
// already be an expression object. Namespace.infer is stricter.
PyObject* problem_infer(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return query(self, "infer", kExprParam, args, nargs, kwnames, [&](PyObject* expr) -> PyObject* {
        std::optional<UExprBox> e = extract_expression_like(expr);
        if (!e) return add_argument_note("expr"), nullptr;
        return infer_type(problem_value(self).problem.ns, *e);
    });
}

// Takes only objects of the expression class and converts nothing. The check must precede
// expression_payload, whose result is used directly, with no test for failure.
PyObject* namespace_infer(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return query(self, "infer", kExprParam, args, nargs, kwnames, [&](PyObject* expr) -> PyObject* {
        if (!downcast(expr, g_expression_class)) return add_argument_note("expr"), nullptr;
        return infer_type(namespace_value(self).ns, expression_payload(expr));
    });
}

// Used for the methods that take arguments; from_problem adds METH_STATIC to it, and the
// argument-free namespace method uses METH_NOARGS instead.
constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef g_namespace_methods_table[] = {
    {"from_problem", TOVELIN_FASTCALL(from_problem), kFlags | METH_STATIC, "from_problem(problem)\n--\n\n"},
    {"Placeholder", TOVELIN_FASTCALL(namespace_placeholder), kFlags,
     "Placeholder($self, name, *, dtype, ndim=None, shape=None, jagged=False, latex=None, description=None)\n--\n\n"},
    {"add_placeholder", TOVELIN_FASTCALL(add_placeholder), kFlags, "add_placeholder($self, placeholder)\n--\n\n"},
    {"add_decision_var", TOVELIN_FASTCALL(add_decision_var), kFlags, "add_decision_var($self, var)\n--\n\n"},
    {"add_category_label", TOVELIN_FASTCALL(add_category_label), kFlags,
     "add_category_label($self, label)\n--\n\nAdd a new opaque category label to the namespace."},
    {"type_of", TOVELIN_FASTCALL(namespace_type_of), kFlags, "type_of($self, name)\n--\n\n"},
    {"infer", TOVELIN_FASTCALL(namespace_infer), kFlags, "infer($self, expr)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The constructor is supplied as a type slot, as it is not a named method. The zero entry ends the
// list.
PyType_Slot g_namespace_slots[] = {{Py_tp_new, reinterpret_cast<void*>(namespace_new)}, {0, nullptr}};

// This registry belongs to the class record further down, which takes its address.
MethodRegistry g_namespace_methods;
TOVELIN_REGISTER_METHOD_TABLE(g_namespace_methods, (ItemTable{g_namespace_methods_table, nullptr, g_namespace_slots}));

PyMethodDef g_problem_query_methods[] = {
    {"namespace", problem_namespace, METH_NOARGS,
     "namespace($self)\n--\n\nA copy of this problem's declarations and constraints as a `Namespace`; later changes "
     "on either side do not reach the other."},
    {"type_of", TOVELIN_FASTCALL(problem_type_of), kFlags,
     "type_of($self, name)\n--\n\nReturns the type associated with a given name (eg. of a placeholder or decision "
     "variable).\n\nThis is mostly inteded for testing purposes, and not as part of standard model writing.\n\n"
     ":raises ModelingError: If the name is undefined in this problem's namespace."},
    {"infer", TOVELIN_FASTCALL(problem_infer), kFlags,
     "infer($self, expr)\n--\n\nInfers the resulting type of an expression using this problem as a namespace.\n\n"
     "This is mostly intended for testing purposes, and not as part of standard model writing.\n\nExample:\n"
     "    >>> problem = Problem(\"p\")\n    >>> N = problem.Length(\"N\")\n    >>> x = problem.BinaryVar(\"x\", "
     "shape=N)\n    >>> print(problem.infer(x.sum()))\n    natural!"},
    {nullptr, nullptr, 0, nullptr},
};
// These entries go to the Problem class, not to Namespace, although they are defined here: they
// share type_of_in, infer_type and the snapshot with the Namespace methods.
TOVELIN_REGISTER_METHOD_TABLE(g_problem_methods, (ItemTable{g_problem_query_methods, nullptr, nullptr}));

}  // namespace
}  // namespace namespace_object

// The size and the release function must be instantiated for the same value type that
// new_class_instance stores; otherwise the storage and the cleanup of an instance would not match
// its contents.
ClassRecord g_namespace_class{
    .name = "Namespace",
    .doc = "Namespace()\n--\n\nDeclarations (placeholders, decision variables, named expressions, category labels) "
           "held outside a problem, for type queries and for compiling.",
    .basicsize = instance_size<NamespaceValue>,
    .dealloc = release_instance<NamespaceValue>,
    .registry = &namespace_object::g_namespace_methods};

// The caller must hold a borrow on the problem while its declarations and constraints are copied;
// from_problem and problem_namespace both do. The origin notes the problem's detection memo and
// its revision at this moment, which identifies the state that was copied. Placeholder and the add
// methods clear it, as the declarations then differ from that state.
PyObject* namespace_snapshot_into_py(const ProblemValue& problem) {
    NamespaceValue v{problem.problem.ns, problem.problem.constraint_map, {},
                     DeclarationsOrigin{problem.detection_memo, problem.revision}};
    // Fills the field left empty in the initializer above, so the namespace carries the place
    // where the snapshot was asked for, not where the problem was created.
    v.site = capture_source_span();
    return new_class_instance(g_namespace_class, std::move(v));
}

}  // namespace tovelin::python
