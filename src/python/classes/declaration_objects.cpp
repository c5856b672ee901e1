// python/classes/declaration_objects.cpp - the classes `DecisionVar`, `Placeholder` and `NamedExpr`.
#include "python/classes/declaration_objects.h"

#include <string>

#include "ast/erase.h"
#include "ast/print.h"
#include "common/visit.h"
#include "latex/builders.h"
#include "latex/declarations.h"
#include "latex/problem.h"
#include "model/parameters/declaration_texts.h"
#include "python/classes/category_label_object.h"
#include "python/classes/declaration_enums.h"
#include "python/classes/expression_slots.h"

namespace tovelin::python {

namespace declaration_objects {
namespace {

// ---- shared pieces ------------------------------------------------------------------------

template <typename D>
const Declared<D>& declared(PyObject* self) {
    // The class of `self` isn't checked here, so D must be the declaration type its class was made
    // for; another type would read the wrong layout. The functions that call this hold a shared
    // borrow while they use the reference.
    return instance_value<Declared<D>>(self);
}

// Runs `f` on the snapshot under a shared borrow (never contended: nothing writes).
template <typename D, typename F>
PyObject* read(PyObject* self, F&& f) {
    // Null is the failure result for both a refused borrow and an error met by the guard. The
    // borrow ends after `f` has returned, so `f` can read the declaration in place, but it must
    // return a finished Python object and not a pointer into the snapshot.
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        return f(declared<D>(self));
    });
}

// Backs the three public `_of` functions. The class test comes first, because only then is it
// valid to read the object as Declared<D>. A refused borrow is treated like a wrong class and its
// error is cleared, so an empty result leaves nothing pending.
template <typename D>
std::optional<Declared<D>> snapshot_of(PyObject* obj, ClassRecord& cls) {
    if (!is_instance_of(obj, cls)) return std::nullopt;
    SharedBorrow borrow;
    if (!borrow.acquire(obj)) {
        PyErr_Clear();
        return std::nullopt;
    }
    return declared<D>(obj);
}

// Passing the size keeps text with zero bytes whole. The decoding is UTF-8 and gives null with an
// error for malformed bytes.
PyObject* text(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

// Keeps a missing text apart from an empty one: no value becomes None, while an empty string is
// returned as a `str` of length 0.
PyObject* text_or_none(const std::optional<std::string>& s) {
    if (!s) Py_RETURN_NONE;
    return text(*s);
}

// A stored typed expression handed back as an untyped Expression, keeping its span.
PyObject* erased(const TExprBox& e) { return expression_into_py(ast::erase_types(e)); }

// A tuple of erased entries; an absent entry becomes None.
PyObject* erased_tuple(const std::vector<std::optional<TExprBox>>& entries) {
    // PyRef owns the tuple while it is being filled. If a later entry fails, the early return
    // frees the tuple together with the entries already placed in it; slots not yet filled are
    // null, which tuple destruction accepts.
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(entries.size())));
    if (!tuple) return nullptr;
    for (size_t i = 0; i < entries.size(); ++i) {
        PyObject* item = nullptr;
        if (entries[i]) {
            item = erased(*entries[i]);
            if (item == nullptr) return nullptr;
        } else {
            // PyTuple_SetItem takes over one reference to the item, so None needs a new one here
            // just as a fresh expression brings its own.
            item = Py_NewRef(Py_None);
        }
        PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item);
    }
    // Gives up ownership without lowering the reference count, so the caller receives the only
    // reference held here.
    return tuple.release();
}

// Common end of the three `_to_expr` functions. The node carries a name, optional LaTeX metadata
// and a span, but nothing of the declaration's kind, bounds, shape or definition.
UExprBox free_variable(Symbol name, ast::LaTeXMetadata metadata, ast::SourceSpan span) {
    return ast::box(UExpr(UExpr::FVar{name, std::move(metadata)}), std::move(span));
}

// ---- DecisionVar ---------------------------------------------------------------------------

using Var = model::DecisionVariable;

// Turns the object into an operand for the shared expression methods. Unlike snapshot_of it leaves
// the error of a refused borrow pending, because a caller that gets nothing is expected to return
// null to Python. The span is the stored one, not that of the present use.
std::optional<UExprBox> decision_var_self(PyObject* self) {
    SharedBorrow borrow;
    if (!borrow.acquire(self)) return std::nullopt;
    const DeclaredDecisionVar& d = declared<Var>(self);
    return decision_var_to_expr(d.decl, d.span);
}

PyObject* var_name(PyObject* self, void*) {
    return read<Var>(self, [](const DeclaredDecisionVar& d) { return text(std::string(d.decl.name.str())); });
}

PyObject* var_kind(PyObject* self, void*) {
    return read<Var>(self, [](const DeclaredDecisionVar& d) {
        // Direct cast from the model's kind to the member number, valid while both keep the order
        // BINARY, INTEGER, CONTINUOUS, SEMI_INTEGER, SEMI_CONTINUOUS.
        return enum_member(g_decision_var_kind_enum, static_cast<size_t>(d.decl.kind));
    });
}

PyObject* var_ndim(PyObject* self, void*) {
    return read<Var>(self, [](const DeclaredDecisionVar& d) -> PyObject* {
        // Scalars are held as arrays with an empty shape, so this test fails for dictionaries and
        // not for scalars.
        const auto* a = std::get_if<model::DecisionVarRepr::Array>(&d.decl.repr.repr);
        if (a == nullptr) Py_RETURN_NONE;
        // The count of shape entries is the dimension: shape (N, M) gives 2 and a scalar gives 0.
        return PyLong_FromSize_t(a->shape.inner.size());
    });
}

PyObject* var_shape(PyObject* self, void*) {
    return read<Var>(self, [](const DeclaredDecisionVar& d) -> PyObject* {
        const auto* a = std::get_if<model::DecisionVarRepr::Array>(&d.decl.repr.repr);
        if (a == nullptr) Py_RETURN_NONE;
        // Each length of a decision variable is known, so the entries are wrapped as optionals
        // just to fit erased_tuple and none of them becomes None. A scalar yields an empty tuple.
        return erased_tuple(std::vector<std::optional<TExprBox>>(a->shape.inner.begin(), a->shape.inner.end()));
    });
}

// Returns the bound's expression with its types erased. Each access makes a new Python object, so
// two reads should not be compared by identity.
PyObject* var_lower_bound(PyObject* self, void*) {
    return read<Var>(self, [](const DeclaredDecisionVar& d) { return erased(d.decl.lower_bound.expr); });
}

PyObject* var_upper_bound(PyObject* self, void*) {
    return read<Var>(self, [](const DeclaredDecisionVar& d) { return erased(d.decl.upper_bound.expr); });
}

PyObject* var_description(PyObject* self, void*) {
    return read<Var>(self, [](const DeclaredDecisionVar& d) { return text_or_none(d.decl.description); });
}

PyObject* var_custom_latex(PyObject* self, void*) {
    return read<Var>(self, [](const DeclaredDecisionVar& d) { return text_or_none(d.decl.custom_latex); });
}

// The text comes from the model's formatter, so the repr needs no Python-side knowledge of arrays
// or dictionaries.
PyObject* var_repr(PyObject* self) {
    return read<Var>(self, [](const DeclaredDecisionVar& d) { return text(model::format_decision_variable(d.decl)); });
}

// Name tables holding only the declaration's own custom LaTeX.
template <typename D>
latex::LatexNameTables own_name_tables(const D& decl) {
    latex::LatexNameTables tables;
    // Without custom LaTeX the table stays empty and the renderer gets no override for the name.
    // Other symbols, for instance a length N in the shape, have no entry either, because the
    // object knows just its own declaration.
    if (decl.custom_latex) tables.custom_latex.emplace(decl.name, latex::latex_raw(*decl.custom_latex));
    return tables;
}

PyObject* var_repr_latex(PyObject* self, PyObject*) {
    return read<Var>(self, [](const DeclaredDecisionVar& d) {
        return text(latex::render_decision_var_document_latex(d.decl, own_name_tables(d.decl)));
    });
}

PyMethodDef g_var_latex_methods[] = {
    {"_repr_latex_", var_repr_latex, METH_NOARGS, "_repr_latex_($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// No entry has a setter, so these attributes are read-only from Python. The shared borrows depend
// on that, since a snapshot is never written after it is made.
PyGetSetDef g_var_getset[] = {
    {"name", var_name, nullptr, nullptr, nullptr},
    {"kind", var_kind, nullptr, nullptr, nullptr},
    {"ndim", var_ndim, nullptr,
     "The number of dimensions this decision variable represents.\n\nThis is 0 for scalar variables, and None for "
     "dictionary variables.",
     nullptr},
    {"shape", var_shape, nullptr,
     "The shape tuple of the decision variable, consisting of `Expression`s\nthat define the size of each "
     "dimension.\n\nThis is an empty tuple if the variable is a scalar, and None if it's a\ndictionary variable.",
     nullptr},
    {"lower_bound", var_lower_bound, nullptr, nullptr, nullptr},
    {"upper_bound", var_upper_bound, nullptr, nullptr, nullptr},
    {"description", var_description, nullptr, nullptr, nullptr},
    {"custom_latex", var_custom_latex, nullptr,
     "The custom latex representation of this decision variable, if defined.\n\nWhen no custom latex is defined, "
     "the default representation is to use the variable name.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyType_Slot g_var_slots[] = {{Py_tp_repr, reinterpret_cast<void*>(var_repr)}, {0, nullptr}};

// Collects the tables registered below and is handed to the class through the `registry` field of
// g_decision_var_class. A table left unregistered would simply be missing from the class.
MethodRegistry g_var_methods;
using VarSlots = ExprLikeSlots<kDecisionVarLike>;
// The operator tables come from a template set up with kDecisionVarLike, which leads back to
// decision_var_self for the conversion of `self`. DecisionVar takes no logical_items, while
// Placeholder and NamedExpr do.
TOVELIN_REGISTER_METHOD_TABLE(g_var_methods, VarSlots::fold_items());
TOVELIN_REGISTER_METHOD_TABLE(g_var_methods, VarSlots::stream_items());
TOVELIN_REGISTER_METHOD_TABLE(g_var_methods, VarSlots::dict_items());
TOVELIN_REGISTER_METHOD_TABLE(g_var_methods, VarSlots::math_items());
TOVELIN_REGISTER_METHOD_TABLE(g_var_methods, VarSlots::min_max_items());
TOVELIN_REGISTER_METHOD_TABLE(g_var_methods, VarSlots::comparison_items());
TOVELIN_REGISTER_METHOD_TABLE(g_var_methods, VarSlots::bool_items());
// The class's own attributes and repr are added beside the shared expression tables, as one more
// table of the same registry.
TOVELIN_REGISTER_METHOD_TABLE(g_var_methods, (ItemTable{nullptr, g_var_getset, g_var_slots}));
TOVELIN_REGISTER_METHOD_TABLE(g_var_methods, (ItemTable{g_var_latex_methods, nullptr, nullptr}));

// ---- Placeholder ---------------------------------------------------------------------------

using Ph = model::Placeholder;

// Same contract as decision_var_self: an empty result means that an error is pending. ph_len_at
// below depends on this when it returns null without raising anything itself.
std::optional<UExprBox> placeholder_self(PyObject* self) {
    SharedBorrow borrow;
    if (!borrow.acquire(self)) return std::nullopt;
    const DeclaredPlaceholder& d = declared<Ph>(self);
    return placeholder_to_expr(d.decl, d.span);
}

// Null for a dictionary; a scalar does give a pointer, with ndim 0. The pointer leads into `p`, so
// it is valid only as long as that declaration is.
const model::PlaceholderRepr::Array* array_of(const Ph& p) {
    return std::get_if<model::PlaceholderRepr::Array>(&p.repr.repr);
}

// The element type as Python objects: DataType members, an Expression for the
// bound of the naturals below it, a CategoryLabel, or a tuple of these.
PyObject* dtype_into_py(const model::PlaceholderDType& d) {
    return std::visit(
        Overloaded{
            [](const model::PlaceholderDType::Scalar& v) -> PyObject* {
                // The scalar kinds are mapped by name instead of cast, so DataType's numbering
                // doesn't depend on the order in which the model lists its kinds. The starting
                // value is replaced in each of the four cases.
                size_t member = 1;
                switch (v.kind) {
                    case ast::ScalarKind::Integer: member = 0; break;
                    case ast::ScalarKind::Float: member = 1; break;
                    case ast::ScalarKind::Binary: member = 2; break;
                    case ast::ScalarKind::Natural: member = 3; break;
                }
                return enum_member(g_data_type_enum, member);
            },
            [](const model::PlaceholderDType::RangeNat& v) -> PyObject* { return erased(v.upper_bound); },
            [](const model::PlaceholderDType::CategoryLabel& v) -> PyObject* {
                // The element type stores just the label's name, so the other two fields of the
                // new CategoryLabel are left empty.
                return category_label_into_py(model::CategoryLabel{v.name, std::nullopt, std::nullopt});
            },
            [](const model::PlaceholderDType::Tuple& v) -> PyObject* {
                // Ownership works as in erased_tuple: the partly filled tuple is freed if a
                // component can't be converted.
                PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(v.components.size())));
                if (!tuple) return nullptr;
                for (size_t i = 0; i < v.components.size(); ++i) {
                    // Recursion lets tuples nest. A pair of naturals becomes (DataType.NATURAL,
                    // DataType.NATURAL), and a component that is itself a tuple becomes an inner
                    // Python tuple.
                    PyObject* item = dtype_into_py(v.components[i]);
                    if (item == nullptr) return nullptr;
                    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item);
                }
                return tuple.release();
            },
        },
        d.dtype);
}

PyObject* ph_name(PyObject* self, void*) {
    return read<Ph>(self, [](const DeclaredPlaceholder& d) { return text(std::string(d.decl.name.str())); });
}

PyObject* ph_ndim(PyObject* self, void*) {
    return read<Ph>(self, [](const DeclaredPlaceholder& d) -> PyObject* {
        const auto* a = array_of(d.decl);
        if (a == nullptr) Py_RETURN_NONE;
        // The dimension is stored as a number of its own and not counted from the shape, because a
        // placeholder may be declared with `ndim` and no shape.
        return PyLong_FromUnsignedLongLong(a->ndim.inner);
    });
}

PyObject* ph_shape(PyObject* self, void*) {
    return read<Ph>(self, [](const DeclaredPlaceholder& d) -> PyObject* {
        if (array_of(d.decl) == nullptr) Py_RETURN_NONE;
        // Lengths are derived by the model when none were declared. With `ndim=2` and no shape the
        // result still has entries, while shape_spec of the same placeholder is None.
        return erased_tuple(d.decl.default_shape_expressions());
    });
}

PyObject* ph_shape_spec(PyObject* self, void*) {
    return read<Ph>(self, [](const DeclaredPlaceholder& d) -> PyObject* {
        const auto* a = array_of(d.decl);
        // Two cases share None: a dictionary, and an array declared without a shape. The order of
        // the tests matters, since `a` must not be null when its shape is looked at.
        if (a == nullptr || !a->shape) Py_RETURN_NONE;
        return erased_tuple(*a->shape);
    });
}

PyObject* ph_dtype(PyObject* self, void*) {
    return read<Ph>(self, [](const DeclaredPlaceholder& d) { return dtype_into_py(d.decl.dtype); });
}

PyObject* ph_jagged(PyObject* self, void*) {
    return read<Ph>(self, [](const DeclaredPlaceholder& d) {
        const auto* a = array_of(d.decl);
        // A dictionary has no such flag and answers False instead of None, so the attribute is a
        // `bool` for each kind of placeholder.
        return PyBool_FromLong(a != nullptr && a->jagged);
    });
}

PyObject* ph_description(PyObject* self, void*) {
    return read<Ph>(self, [](const DeclaredPlaceholder& d) { return text_or_none(d.decl.description); });
}

PyObject* ph_custom_latex(PyObject* self, void*) {
    return read<Ph>(self, [](const DeclaredPlaceholder& d) { return text_or_none(d.decl.custom_latex); });
}

PyObject* ph_repr(PyObject* self) {
    return read<Ph>(self, [](const DeclaredPlaceholder& d) { return text(model::format_placeholder(d.decl)); });
}

// Positions here are the indexes into `bound` in ph_len_at: axis is 0 and latex 1. The array size
// 2 there must follow this list.
constexpr Parameter kLenAtParams[] = {{"axis", ParameterKind::PositionalOrKeyword, true},
                                      {"latex", ParameterKind::KeywordOnly, false}};

// Checks the arguments first and converts `self` last, so a bad argument is reported before the
// placeholder is borrowed. The result is an expression over the placeholder's name; no instance
// data is consulted.
PyObject* ph_len_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<2> bound;
        if (!bind_arguments(Signature{"len_at", kLenAtParams}, args, nargs, kwnames, bound)) return nullptr;
        // Read as an unsigned 64-bit number, so a negative axis can't be expressed and Python's
        // counting from the end doesn't apply: the last of two dimensions is 1, not -1.
        std::optional<uint64_t> axis = read_u64(bound[0]);
        if (!axis) {
            add_argument_note("axis");
            return nullptr;
        }
        std::optional<std::string> latex;
        // A false result means an error. When the argument is omitted the call succeeds and
        // `latex` stays empty.
        if (!read_optional_text(bound[1], latex)) {
            add_argument_note("latex");
            return nullptr;
        }
        std::optional<UExprBox> e = placeholder_self(self);
        // Null is returned with the error that placeholder_self left pending; otherwise the
        // operand is moved into the new length expression.
        return e ? wrap(expr_len_at(std::move(*e), *axis, std::move(latex))) : nullptr;
    });
}

PyMethodDef g_ph_methods_own[] = {
    {"len_at", TOVELIN_FASTCALL(ph_len_at), METH_FASTCALL | METH_KEYWORDS,
     "len_at($self, axis, *, latex=None)\n--\n\n"
     "Returns an expression for the length of this placeholder at the given dimension (0-indexed).\n\n"
     "For example, with `W = problem.Float(\"W\", ndim=2)`, `W.len_at(1)` is the length of its rows."},
    {nullptr, nullptr, 0, nullptr},
};
PyObject* ph_repr_latex(PyObject* self, PyObject*) {
    return read<Ph>(self, [](const DeclaredPlaceholder& d) {
        return text(latex::placeholder_repr_latex(d.decl, own_name_tables(d.decl)));
    });
}

PyMethodDef g_ph_latex_methods[] = {
    {"_repr_latex_", ph_repr_latex, METH_NOARGS, "_repr_latex_($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// `shape` and `shape_spec` are both kept because they answer different questions: the first gives
// lengths usable in expressions, the second tells what the declaration actually said.
PyGetSetDef g_ph_getset[] = {
    {"name", ph_name, nullptr, nullptr, nullptr},
    {"ndim", ph_ndim, nullptr,
     "The number of dimensions of this placeholder: 0 for a scalar, None for a dictionary.", nullptr},
    {"shape", ph_shape, nullptr,
     "The length of each dimension, as expressions.\n\nFor a placeholder declared with a shape these are the "
     "declared lengths (None where a length was left open); for one declared with `ndim` only, they are the "
     "`len_at` expressions that the instance data will fix (None for the inner dimensions of a jagged array). "
     "None for a dictionary.",
     nullptr},
    {"shape_spec", ph_shape_spec, nullptr,
     "The shape as it was declared: one entry per declared dimension (None for an open one), or None when the "
     "placeholder was declared without a shape, and for a dictionary.",
     nullptr},
    {"dtype", ph_dtype, nullptr, "This placeholder's data type (natural, integer, float, etc.)", nullptr},
    {"jagged", ph_jagged, nullptr, nullptr, nullptr},
    {"description", ph_description, nullptr, nullptr, nullptr},
    {"custom_latex", ph_custom_latex, nullptr,
     "The custom latex representation of this placeholder, if defined.\n\nWhen no custom latex is defined, the "
     "default representation is to use the placeholder name.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyType_Slot g_ph_slots[] = {{Py_tp_repr, reinterpret_cast<void*>(ph_repr)}, {0, nullptr}};

// Filled by the registrations below and read through g_placeholder_class. It has to be declared
// above them because each one names it.
MethodRegistry g_ph_methods;
using PhSlots = ExprLikeSlots<kPlaceholderLike>;
TOVELIN_REGISTER_METHOD_TABLE(g_ph_methods, PhSlots::logical_items());
TOVELIN_REGISTER_METHOD_TABLE(g_ph_methods, PhSlots::fold_items());
TOVELIN_REGISTER_METHOD_TABLE(g_ph_methods, PhSlots::stream_items());
TOVELIN_REGISTER_METHOD_TABLE(g_ph_methods, PhSlots::dict_items());
TOVELIN_REGISTER_METHOD_TABLE(g_ph_methods, PhSlots::bool_items());
TOVELIN_REGISTER_METHOD_TABLE(g_ph_methods, PhSlots::comparison_items());
TOVELIN_REGISTER_METHOD_TABLE(g_ph_methods, PhSlots::math_items());
TOVELIN_REGISTER_METHOD_TABLE(g_ph_methods, PhSlots::min_max_items());
// The LaTeX method sits in its own table, apart from len_at, so the two method arrays each need
// their own terminating entry.
TOVELIN_REGISTER_METHOD_TABLE(g_ph_methods, (ItemTable{g_ph_latex_methods, nullptr, nullptr}));
TOVELIN_REGISTER_METHOD_TABLE(g_ph_methods, (ItemTable{g_ph_methods_own, g_ph_getset, g_ph_slots}));

// ---- NamedExpr -----------------------------------------------------------------------------

using Named = model::NamedExpr;

// Yields a reference to the name, not the definition: with x_squared defined as x * x, using the
// object in a formula gives a node for x_squared. The definition itself is reached through the
// `definition` attribute.
std::optional<UExprBox> named_expr_self(PyObject* self) {
    SharedBorrow borrow;
    if (!borrow.acquire(self)) return std::nullopt;
    const DeclaredNamedExpr& d = declared<Named>(self);
    return named_expr_to_expr(d.decl, d.span);
}

PyObject* named_name(PyObject* self, void*) {
    return read<Named>(self, [](const DeclaredNamedExpr& d) { return text(std::string(d.decl.name.str())); });
}

PyObject* named_definition(PyObject* self, void*) {
    // Erases the types of the stored definition, so Python gets an ordinary untyped Expression
    // that can be combined further.
    return read<Named>(self, [](const DeclaredNamedExpr& d) { return erased(d.decl.definition); });
}

PyObject* named_description(PyObject* self, void*) {
    return read<Named>(self, [](const DeclaredNamedExpr& d) { return text_or_none(d.decl.description); });
}

PyObject* named_custom_latex(PyObject* self, void*) {
    return read<Named>(self, [](const DeclaredNamedExpr& d) { return text_or_none(d.decl.custom_latex); });
}

PyObject* named_save_in_vesk(PyObject* self, void*) {
    return read<Named>(self, [](const DeclaredNamedExpr& d) { return PyBool_FromLong(d.decl.save_in_vesk); });
}

// Needs two texts: the definition's, printed from its expression tree, and the rest of the
// declaration. The first is made beforehand and captured by reference, which is valid because
// `read` runs the lambda before it returns.
PyObject* named_repr(PyObject* self) {
    std::string definition;
    // Takes and ends its own borrow on a copied snapshot, separate from the one `read` takes next.
    // If no snapshot can be had, `definition` stays empty.
    typed_expression_object_text(self, definition);
    return read<Named>(self, [&definition](const DeclaredNamedExpr& d) {
        return text(model::format_named_expr(d.decl, definition));
    });
}

// Renders with just this expression's own custom LaTeX; names used inside the definition have no
// entry in the table.
PyObject* named_repr_latex(PyObject* self, PyObject*) {
    return read<Named>(self, [](const DeclaredNamedExpr& d) {
        return text(latex::render_named_expr_latex(d.decl, own_name_tables(d.decl)));
    });
}

PyMethodDef g_named_latex_methods[] = {
    {"_repr_latex_", named_repr_latex, METH_NOARGS, "_repr_latex_($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_named_getset[] = {
    {"name", named_name, nullptr, "The name of the named expression", nullptr},
    {"definition", named_definition, nullptr, "The expression that defines this named expression", nullptr},
    {"description", named_description, nullptr, "Optional description of the named expression", nullptr},
    {"custom_latex", named_custom_latex, nullptr, "Optional custom LaTeX representation", nullptr},
    {"save_in_vesk", named_save_in_vesk, nullptr,
     "Whether this named expression is saved as a NamedFunction in VESK output", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyType_Slot g_named_slots[] = {{Py_tp_repr, reinterpret_cast<void*>(named_repr)}, {0, nullptr}};

// Holds the shared operator tables and the class's own ones. The shared tables include
// logical_items, as for Placeholder.
MethodRegistry g_named_methods;
using NamedSlots = ExprLikeSlots<kNamedExprLike>;
TOVELIN_REGISTER_METHOD_TABLE(g_named_methods, (ItemTable{g_named_latex_methods, nullptr, nullptr}));
TOVELIN_REGISTER_METHOD_TABLE(g_named_methods, NamedSlots::fold_items());
TOVELIN_REGISTER_METHOD_TABLE(g_named_methods, NamedSlots::bool_items());
TOVELIN_REGISTER_METHOD_TABLE(g_named_methods, NamedSlots::stream_items());
TOVELIN_REGISTER_METHOD_TABLE(g_named_methods, NamedSlots::dict_items());
TOVELIN_REGISTER_METHOD_TABLE(g_named_methods, NamedSlots::math_items());
TOVELIN_REGISTER_METHOD_TABLE(g_named_methods, NamedSlots::comparison_items());
TOVELIN_REGISTER_METHOD_TABLE(g_named_methods, NamedSlots::min_max_items());
TOVELIN_REGISTER_METHOD_TABLE(g_named_methods, NamedSlots::logical_items());
TOVELIN_REGISTER_METHOD_TABLE(g_named_methods, (ItemTable{nullptr, g_named_getset, g_named_slots}));

}  // namespace
}  // namespace declaration_objects

// The stored type appears in the size, in the release function and in decision_var_into_py, and
// the three must agree. Methods, attributes and operators come from the registry, so none are
// listed here.
ClassRecord g_decision_var_class{
    .name = "DecisionVar",
    .doc = "A decision variable declared on a problem: a scalar, an array or a dictionary of variables of one "
           "kind, between two bounds.\n\n"
           "Decision variables cannot be constructed directly; declare them with `Problem.DecisionVar` (or "
           "`BinaryVar`, `IntegerVar`, `ContinuousVar`, `SemiIntegerVar`, `SemiContinuousVar`). A variable "
           "declared with a `shape` is an array with one dimension per shape entry; one declared with dictionary "
           "keys has an element per key. Each bound is a number, an array or dictionary of numbers, or a function "
           "of the subscripts.\n\n"
           "**Attributes:** `name`, `kind`, `ndim`, `shape`, `lower_bound`, `upper_bound`, `description`, "
           "`custom_latex`.\n\n"
           "**Examples:**\n\n"
           "    >>> x = problem.ContinuousVar(\"x\", shape=(N,), lower_bound=0, upper_bound=1)\n"
           "    >>> x\n"
           "    DecisionVariable(name=x, kind=CONTINUOUS, shape=N, lower_bound=0, upper_bound=1, )",
    .basicsize = instance_size<DeclaredDecisionVar>,
    .dealloc = release_instance<DeclaredDecisionVar>,
    .registry = &declaration_objects::g_var_methods};

// Same arrangement as DecisionVar, with DeclaredPlaceholder as the stored type that
// placeholder_into_py moves in and array_of's callers read back.
ClassRecord g_placeholder_class{
    .name = "Placeholder",
    .doc = "A placeholder: a symbol for instance-specific values that are supplied when a problem is evaluated "
           "or compiled.\n\n"
           "Placeholders are declared on a `Problem` (`Problem.Placeholder`, `Integer`, `Float`, `Natural`, "
           "`Length`, `Dim`, `Binary`, `TotalDict`, `PartialDict`, `Graph`) and cannot be constructed directly. "
           "A placeholder is a scalar (`ndim=0`), an array with `ndim` dimensions (optionally with a `shape`, "
           "and optionally `jagged`), or a dictionary over `dict_keys` (total, or partial with "
           "`partial_dict=True`).\n\n"
           "**Attributes:** `name`, `ndim`, `shape`, `shape_spec`, `dtype`, `jagged`, `description`, "
           "`custom_latex`.\n\n"
           "**Examples:**\n\n"
           "    >>> W = problem.Float(\"W\", ndim=1)\n"
           "    >>> W\n"
           "    Placeholder(name=W, ndim=1, dtype=Scalar(Float), jagged=false, )",
    .basicsize = instance_size<DeclaredPlaceholder>,
    .dealloc = release_instance<DeclaredPlaceholder>,
    .registry = &declaration_objects::g_ph_methods};

// Stores DeclaredNamedExpr. A new attribute belongs in g_named_getset and reaches the class
// through the registry, with no change to this record.
ClassRecord g_named_expr_class{
    .name = "NamedExpr",
    .doc = "A named expression in a mathematical model.\n\nNamed expressions are expressions defined in terms of "
           "other variables (placeholders,\ndecision variables, or other named expressions). They provide a way to "
           "give names to\ncommonly-used subexpressions, improving model readability and reducing "
           "duplication.\n\nUnlike decision variables, named expressions are not optimized by the solver - they're\n"
           "computed from other variables. Unlike placeholders, their values are determined by the\nmodel structure "
           "rather than instance data.\n\nWhen `save_in_vesk` is True, the expression will be saved as a "
           "NamedFunction in the\nVESK instance output. When False, the expression is only expanded inline.\n\n"
           "Named expressions must belong to some namespace (ie. a `Problem`), so you\nCANNOT construct one "
           "directly. Use `Problem.NamedExpr()` or `Problem.Constant()`.\n\n"
           "**Attributes:**\n\n"
           "- `name` (str): the name of the named expression\n"
           "- `definition` (Expression): the expression that defines it\n"
           "- `description` (str | None): optional description\n"
           "- `custom_latex` (str | None): optional custom LaTeX representation\n"
           "- `save_in_vesk` (bool): whether it is saved as a NamedFunction in VESK output\n\n"
           "**Examples:**\n\n"
           "    >>> x = problem.ContinuousVar(\"x\", lower_bound=0, upper_bound=1)\n"
           "    >>> x_squared = problem.NamedExpr(\"x_squared\", x * x)",
    .basicsize = instance_size<DeclaredNamedExpr>,
    .dealloc = release_instance<DeclaredNamedExpr>,
    .registry = &declaration_objects::g_named_methods};

// Pairs each class with the function that turns its objects into expressions. The ExprLikeSlots
// templates above take these objects as arguments, so a pair with the wrong function would read
// one class's objects as another's.
const ExprLikeClass kDecisionVarLike{g_decision_var_class, declaration_objects::decision_var_self};
const ExprLikeClass kPlaceholderLike{g_placeholder_class, declaration_objects::placeholder_self};
const ExprLikeClass kNamedExprLike{g_named_expr_class, declaration_objects::named_expr_self};

// Takes the declaration and span by value and moves them into the object, which from then on owns
// its own snapshot and doesn't point into the problem.
PyObject* decision_var_into_py(model::DecisionVariable decl, ast::SourceSpan span) {
    return new_class_instance(g_decision_var_class, DeclaredDecisionVar{std::move(decl), std::move(span)});
}
// The span given here is the one later expressions made from the placeholder will carry, so it
// should be that of the declaration.
PyObject* placeholder_into_py(model::Placeholder decl, ast::SourceSpan span) {
    return new_class_instance(g_placeholder_class, DeclaredPlaceholder{std::move(decl), std::move(span)});
}
PyObject* named_expr_into_py(model::NamedExpr decl, ast::SourceSpan span) {
    return new_class_instance(g_named_expr_class, DeclaredNamedExpr{std::move(decl), std::move(span)});
}

// Returns a copy, so the caller may keep it after the Python object is gone. Nothing is returned
// for an object of another class, with no error pending.
std::optional<DeclaredDecisionVar> decision_var_of(PyObject* obj) { return declaration_objects::snapshot_of<declaration_objects::Var>(obj, g_decision_var_class); }
std::optional<DeclaredPlaceholder> placeholder_of(PyObject* obj) { return declaration_objects::snapshot_of<declaration_objects::Ph>(obj, g_placeholder_class); }
std::optional<DeclaredNamedExpr> named_expr_of(PyObject* obj) { return declaration_objects::snapshot_of<declaration_objects::Named>(obj, g_named_expr_class); }

// Currently handles NamedExpr alone and returns false for an object that isn't one, leaving `sink`
// as it was. On success the text is appended, so what the caller had already written there is
// kept.
bool typed_expression_object_text(PyObject* obj, std::string& sink) {
    std::optional<DeclaredNamedExpr> named = named_expr_of(obj);
    if (!named) return false;
    sink += ast::to_string(named->decl.definition);
    return true;
}

// The empty metadata means that the declaration's custom LaTeX is not copied into the expression;
// whoever renders it must look it up by name.
UExprBox decision_var_to_expr(const model::DecisionVariable& decl, ast::SourceSpan span) {
    return declaration_objects::free_variable(decl.name, {}, std::move(span));
}

UExprBox placeholder_to_expr(const model::Placeholder& decl, ast::SourceSpan span) {
    // A scalar natural placeholder stands for the set of naturals below it.
    ast::LaTeXMetadata metadata;
    // Null for a dictionary, which is why the condition below tests the pointer before reading
    // ndim.
    const auto* a = declaration_objects::array_of(decl);
    using D = model::PlaceholderDType;
    // Decides on the element type alone. Naturals below a bound count as natural too, while labels
    // and tuples don't. Each alternative is named, so adding one to the element types stops
    // compilation here until it is placed in a group.
    const bool natural = std::visit(Overloaded{
                                        [](const D::Scalar& v) { return v.kind == ast::ScalarKind::Natural; },
                                        [](const D::RangeNat&) { return true; },
                                        [](const OneOf<D::CategoryLabel, D::Tuple> auto&) { return false; },
                                    },
                                    decl.dtype.dtype);
    // All three conditions are needed. A scalar natural N gets the style; a natural array with
    // ndim 1, a scalar float and a dictionary of naturals keep empty metadata.
    if (a != nullptr && a->ndim.inner == 0 && natural) metadata.set_style = ast::SetStyle{std::nullopt, ast::SetKind::Natural};
    return declaration_objects::free_variable(decl.name, std::move(metadata), std::move(span));
}

// Copies the name and takes the span; neither `definition` nor `save_in_vesk` travels with the
// expression, so resolving it needs the declaration.
UExprBox named_expr_to_expr(const model::NamedExpr& decl, ast::SourceSpan span) {
    return declaration_objects::free_variable(decl.name, {}, std::move(span));
}

}  // namespace tovelin::python
