// python/classes/expression_methods.cpp - the methods of `Expression` and the families it carries.
//
// `Expression` has every family of operators and methods; its own members are
// construction, the text form, application, shape(), len_at(), with_latex() and
// the custom LaTeX.
#include <string>

#include "ast/latex_text.h"
#include "ast/print.h"
#include "latex/render.h"
#include "latex/to_term.h"
#include "python/classes/expression_slots.h"
#include "python/conversion/py_text.h"
#include "python/errors/call_site.h"

namespace tovelin::python {

namespace expression_methods {
namespace {

using Slots = ExprLikeSlots<kExpressionLike>;

// Fills the registry of `Expression` with the shared operator families, instantiated for
// kExpressionLike, and with the members defined here. The functions below run their bodies inside
// guard and report failure as null with a Python error pending. A method first binds and converts
// its arguments, then reads the tree with expression_payload, builds a new node and hands it to
// wrap, so the receiver's tree is never modified. The text forms and the custom_latex getter
// follow the same path but end in a Python string. The tables at the end connect these functions
// to their Python names and slots.
TOVELIN_REGISTER_METHOD_TABLE(g_expression_methods, Slots::comparison_items());
TOVELIN_REGISTER_METHOD_TABLE(g_expression_methods, Slots::logical_items());
TOVELIN_REGISTER_METHOD_TABLE(g_expression_methods, Slots::fold_items());
TOVELIN_REGISTER_METHOD_TABLE(g_expression_methods, Slots::stream_items());
TOVELIN_REGISTER_METHOD_TABLE(g_expression_methods, Slots::dict_items());
TOVELIN_REGISTER_METHOD_TABLE(g_expression_methods, Slots::bool_items());
TOVELIN_REGISTER_METHOD_TABLE(g_expression_methods, Slots::math_items());
TOVELIN_REGISTER_METHOD_TABLE(g_expression_methods, Slots::min_max_items());

// Converts `obj` the way operands are converted and stores the result in a new instance of `type`.
// Because `type` is passed on, calling a subclass yields an instance of that subclass, unlike
// wrap, which makes a plain `Expression`.
PyObject* expression_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        static const char* keywords[] = {"obj", nullptr};
        PyObject* obj = nullptr;
        // The text after the colon is the function name CPython puts into its argument errors.
        // `obj` receives a borrowed reference, so no path below releases it.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Expression", const_cast<char**>(keywords), &obj)) {
            return nullptr;
        }
        std::optional<UExprBox> expr = extract_expression_like(obj);
        if (!expr) {
            add_argument_note("obj");
            return nullptr;
        }
        return create_expression_object(std::move(*expr), reinterpret_cast<PyObject*>(type));
    });
}

PyObject* expression_repr(PyObject* self) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // The result nests the printed tree, so a tree printed as x + 1 gives Expression(x + 1).
        const std::string text = "Expression(" + ast::to_string(expression_payload(self)) + ")";
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

// f(a, b) applies f to a, then the result to b; no keyword arguments.
PyObject* expression_call(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // `kwargs` is null when the call has no keywords, and an empty dict from `f(a, **{})` is
        // accepted as well.
        if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
            PyObject* key = nullptr;
            PyObject* value = nullptr;
            Py_ssize_t pos = 0;
            // PyDict_Next needs a position that starts at 0 and hands out borrowed references. Its
            // result needs no test because the dict is known to be non-empty; with several
            // keywords the first one in the dict is named.
            PyDict_Next(kwargs, &pos, &key, &value);
            PyErr_Format(PyExc_TypeError, "Expression.__call__() got an unexpected keyword argument '%S'", key);
            return nullptr;
        }
        // Taken once before the loop, so all application nodes built by one call share the same
        // location.
        ast::SourceSpan site = capture_source_span();
        // A copy of the box: the moves in the loop consume this local and leave the payload of
        // `self` as it was.
        UExprBox current = expression_payload(self);
        const Py_ssize_t n = PyTuple_Size(args);
        if (n == 0) return wrap(std::move(current));  // the receiver itself, with its own location
        for (Py_ssize_t i = 0; i < n; ++i) {
            // PyTuple_GetItem lends its reference, and the tuple keeps the argument alive during
            // the call. If a later argument fails to convert, the nodes built so far are dropped
            // with `current`.
            std::optional<UExprBox> arg = extract_expression_like(PyTuple_GetItem(args, i));
            if (!arg) return nullptr;
            // For f(a, b) the first pass turns f into app(f, a) and the second gives app(app(f,
            // a), b).
            current = expr_app(std::move(current), std::move(*arg), site);
        }
        return wrap(std::move(current));
    });
}

// The last field is true for the parameters without a default, as the signatures in g_own_methods
// show: `latex` is optional here but mandatory for with_latex.
constexpr Parameter kShapeParams[] = {{"latex", ParameterKind::PositionalOrKeyword, false}};
// The order fixes the index in BoundArguments: expression_len_at reads `axis` from bound[0] and
// `latex` from bound[1].
constexpr Parameter kLenAtParams[] = {{"axis", ParameterKind::PositionalOrKeyword, true},
                                      {"latex", ParameterKind::KeywordOnly, false}};
constexpr Parameter kWithLatexParams[] = {{"latex", ParameterKind::PositionalOrKeyword, true}};

// Shared by shape, len_at and with_latex so that a bad value is attributed to `latex` in the same
// way in each. On false the caller must return null at once, as the error is already pending.
bool read_latex(PyObject* value, std::optional<std::string>& out) {
    if (read_optional_text(value, out)) return true;
    add_argument_note("latex");
    return false;
}

PyObject* expression_shape(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // The template argument equals the number of entries in kShapeParams; a new parameter has
        // to change both.
        BoundArguments<1> bound;
        if (!bind_arguments(Signature{"shape", kShapeParams}, args, nargs, kwnames, bound)) return nullptr;
        std::optional<std::string> latex;
        if (!read_latex(bound[0], latex)) return nullptr;
        return wrap(expr_shape(expression_payload(self), std::move(latex)));
    });
}

PyObject* expression_len_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<2> bound;
        if (!bind_arguments(Signature{"len_at", kLenAtParams}, args, nargs, kwnames, bound)) return nullptr;
        std::optional<uint64_t> axis = read_u64(bound[0]);
        // Tests whether a value was read, not whether it is zero: len_at(0) gives an optional
        // holding 0 and goes on.
        if (!axis) {
            add_argument_note("axis");
            return nullptr;
        }
        std::optional<std::string> latex;
        if (!read_latex(bound[1], latex)) return nullptr;
        return wrap(expr_len_at(expression_payload(self), *axis, std::move(latex)));
    });
}

PyObject* expression_with_latex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> bound;
        if (!bind_arguments(Signature{"with_latex", kWithLatexParams}, args, nargs, kwnames, bound)) return nullptr;
        std::optional<std::string> latex;
        if (!read_latex(bound[0], latex)) return nullptr;
        // The new node goes into a fresh object. Since wrap uses the base class, calling this on a
        // subclass instance returns a plain `Expression`.
        return wrap(with_custom_latex(expression_payload(self), std::move(latex)));
    });
}

PyObject* expression_custom_latex(PyObject* self, void*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        std::optional<std::string> text = custom_latex_text(expression_payload(self)->inner);
        // None stands for no custom text; a text that is present but empty would come back as an
        // empty str.
        if (!text) Py_RETURN_NONE;
        return PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
    });
}

// The flags must agree with the C signature: METH_FASTCALL with METH_KEYWORDS passes the argument
// array, its count and the keyword names. The all-null entry ends the table.
PyMethodDef g_own_methods[] = {
    {"with_latex", TOVELIN_FASTCALL(expression_with_latex), METH_FASTCALL | METH_KEYWORDS,
     "with_latex($self, latex)\n--\n\n"
     "Returns an equivalent expression with the given custom LaTeX representation.\n\n"
     "`Expression`s are immutable, so a new expression is returned and this one is unchanged. For example, "
     "`x.len_at(0).with_latex(\"N\")` names the length of `x` \"N\" in LaTeX output.\n\n"
     "Note that some methods, such as tovelin.Expression.len_at, already take a custom LaTeX string as an "
     "optional argument."},
    {"shape", TOVELIN_FASTCALL(expression_shape), METH_FASTCALL | METH_KEYWORDS,
     "shape($self, latex=None)\n--\n\n"
     "Returns an expression which represents the shape of this expression.\n\n"
     "Unlike the shape attributes of `DecisionVar` and `Placeholder`, this expression is opaque and abstract, "
     "but it can still define the shape of new objects."},
    {"len_at", TOVELIN_FASTCALL(expression_len_at), METH_FASTCALL | METH_KEYWORDS,
     "len_at($self, axis, *, latex=None)\n--\n\n"
     "Returns an expression which represents the length (number of values) of this expression at a given "
     "dimension (0-indexed), for example to match the shape of an object to the number of values in an array."},
    {nullptr, nullptr, 0, nullptr},
};

// The null in the setter position makes the attribute read-only from Python.
PyGetSetDef g_own_getset[] = {
    {"custom_latex", expression_custom_latex, nullptr,
     "The custom latex representation of this expression, if defined.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_own_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(expression_new)},
    {Py_tp_call, reinterpret_cast<void*>(expression_call)},
    {Py_tp_repr, reinterpret_cast<void*>(expression_repr)},
    {0, nullptr},
};

// The expression as written: no declarations are known, so names print as they are.
PyObject* expression_repr_latex(PyObject* self, PyObject*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const latex::LatexContext ctx = latex::new_latex_context({});
        // Works on `inner`, the tree without its outer location. The term is wrapped as display
        // math before it is flattened to text.
        const std::string text = ast::latex_text(
            latex::latex_display_math(latex::untyped_expr_to_latex(expression_payload(self)->inner, ctx, 0)));
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

// `_repr_latex_` is the name IPython and Jupyter look up to display an object as LaTeX, so
// renaming it would turn that display off.
PyMethodDef g_latex_methods[] = {
    {"_repr_latex_", expression_repr_latex, METH_NOARGS, "_repr_latex_($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The parentheses around ItemTable are needed: the preprocessor does not treat braces as grouping
// and would split the argument at the commas inside them.
TOVELIN_REGISTER_METHOD_TABLE(g_expression_methods, (ItemTable{g_own_methods, g_own_getset, g_own_slots}));
TOVELIN_REGISTER_METHOD_TABLE(g_expression_methods, (ItemTable{g_latex_methods, nullptr, nullptr}));

}  // namespace
}  // namespace expression_methods

}  // namespace tovelin::python
