// python/classes/category_label_object.cpp - the class `CategoryLabel`: a named set of opaque labels.
#include "python/classes/category_label_object.h"

#include <string>

#include "ast/string_escape.h"
#include "python/classes/expression_slots.h"
#include "python/errors/call_site.h"
#include "python/module_functions.h"

namespace tovelin::python {

namespace category_label_object {
namespace {

// Exposes a named label set to Python, where its operators, comparisons and count build expression
// nodes that carry the label's name instead of its concrete labels. The accessors go through one
// helper that holds a shared borrow while the value is read, and label_self does the same for the
// expression slots. Method tables are queued in this registry at load time and merged when
// create_class first builds the class. Other C++ code enters through the functions at the end,
// which wrap a label, copy it back out or turn it into an expression.
MethodRegistry g_methods;

// The cast is unchecked, so self must already be known to be a CategoryLabel. The reference points
// into the Python object and should be used only while a borrow is held.
const model::CategoryLabel& label_of(PyObject* self) { return instance_value<model::CategoryLabel>(self); }

// The name is copied into the node before the borrow ends, so the expression does not depend on
// the Python object staying alive. An empty result means the RuntimeError from acquire is pending.
std::optional<UExprBox> label_self(PyObject* self) {
    SharedBorrow borrow;
    if (!borrow.acquire(self)) return std::nullopt;
    return category_label_to_expr(label_of(self).name);
}

// Only an absent optional becomes None: a present but empty text gives an empty str.
PyObject* text_or_none(const std::optional<std::string>& text) {
    if (!text) Py_RETURN_NONE;
    return PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
}

// The borrow lasts until f has returned, so f may build its Python result straight from references
// into the label. A label held by a writer gives null with RuntimeError pending, and f is not run.
template <typename F>
PyObject* read(PyObject* self, F&& f) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        return f(label_of(self));
    });
}

PyObject* label_name(PyObject* self, PyObject*) {
    return read(self, [](const model::CategoryLabel& c) { return text_or_none(std::string(c.name.str())); });
}

PyObject* label_description(PyObject* self, PyObject*) {
    return read(self, [](const model::CategoryLabel& c) { return text_or_none(c.description); });
}

PyObject* label_custom_latex(PyObject* self, PyObject*) {
    return read(self, [](const model::CategoryLabel& c) { return text_or_none(c.custom_latex); });
}

PyObject* label_count(PyObject* self, PyObject*) {
    return read(self, [](const model::CategoryLabel& c) { return wrap(expr_category_label_count(c.name)); });
}

PyObject* label_repr(PyObject* self) {
    return read(self, [](const model::CategoryLabel& c) {
        const std::string text = "CategoryLabel(name=" + ast::quote_string(c.name.str()) + ")";
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

// Iterating a label in plain Python code (a loop, a comprehension, list(), the
// built-in sum) would silently see no labels at all; it is refused with the
// label's iteration error instead.
PyObject* refuse_label_iteration(PyObject* self) {
    // A label held by a writer raises the borrow's RuntimeError here instead of the iteration
    // error.
    return read(self, [](const model::CategoryLabel& c) -> PyObject* {
        pyerr_from_syntax_error(
            SyntaxErrorMessage(SyntaxErrorMessage::Kind::CategoryLabelNotIterable, {std::string(c.name.str())}),
            std::nullopt);
        // The pending exception matters for the iternext slot: null without one means exhaustion,
        // and a loop would end quietly as if the label were empty.
        return nullptr;
    });
}

using Slots = ExprLikeSlots<kCategoryLabelLike>;

// Registration stores just the pointer; the entries are read when the class is created. The
// null-named last entry is what stops append_until_empty.
PyMethodDef g_own_methods[] = {
    {"name", label_name, METH_NOARGS, "name($self)\n--\n\n"},
    {"description", label_description, METH_NOARGS, "description($self)\n--\n\n"},
    {"custom_latex", label_custom_latex, METH_NOARGS, "custom_latex($self)\n--\n\n"},
    {"count", label_count, METH_NOARGS,
     "count($self)\n--\n\nGet the count/size of this category label as an expression.\nReturns an expression that "
     "evaluates to the number of labels in this category."},
    Slots::map_method_def(MapKind::Map),
    Slots::map_method_def(MapKind::Filter),
    Slots::map_method_def(MapKind::FlatMap),
    {nullptr, nullptr, 0, nullptr},
};

// Filling both slots makes iter(label) and next(label) fail alike. There is no Py_tp_new here, and
// create_class forbids direct instantiation when no table supplies one.
PyType_Slot g_own_slots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(label_repr)},
    {Py_tp_iter, reinterpret_cast<void*>(refuse_label_iteration)},
    {Py_tp_iternext, reinterpret_cast<void*>(refuse_label_iteration)},
    {0, nullptr},
};

// Within a file create_class collects tables from the last registration back to the first, so
// bool_items comes first and this table last. Reordering these lines changes the order of the
// class's attributes.
TOVELIN_REGISTER_METHOD_TABLE(g_methods, (ItemTable{g_own_methods, nullptr, g_own_slots}));
TOVELIN_REGISTER_METHOD_TABLE(g_methods, Slots::logical_items());
TOVELIN_REGISTER_METHOD_TABLE(g_methods, Slots::comparison_items());
TOVELIN_REGISTER_METHOD_TABLE(g_methods, Slots::bool_items());

// tovelin.count(category_label)
constexpr Parameter kCountParams[] = {{"category_label", ParameterKind::PositionalOrKeyword, true}};

PyObject* count(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> bound;
        if (!bind_arguments(Signature{"count", kCountParams}, args, nargs, kwnames, bound)) return nullptr;
        if (!downcast(bound[0], g_category_label_class)) {
            add_argument_note("category_label");
            return nullptr;
        }
        ast::SourceSpan site = capture_source_span();
        Symbol name;
        {
            // The inner scope ends the borrow once the name is copied, so the expression is boxed
            // and wrapped with no borrow held.
            SharedBorrow borrow;
            if (!borrow.acquire(bound[0])) return nullptr;
            name = label_of(bound[0]).name;
        }
        return wrap(ast::box(UExpr(UExpr::CategoryLabelCount{name, {}}), std::move(site)));
    });
}

PyMethodDef g_functions[] = {
    {"count", TOVELIN_FASTCALL(count), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "count(category_label)\n--\n\nThe number of labels of a category label, as an expression."},
    {nullptr, nullptr, 0, nullptr},
};
TOVELIN_REGISTER_MODULE_FUNCTIONS(g_functions);

}  // namespace
}  // namespace category_label_object

// The size, the deallocator and the value stored by category_label_into_py must all use
// model::CategoryLabel, because instances are accessed by unchecked casts.
ClassRecord g_category_label_class{
    .name = "CategoryLabel",
    .doc = "A category label corresponds to a set of labels representing some specific category (e.g. the name of "
           "percels, or the ids of factors, etc).\nA value of category label is treated opaque in Tovelin, and can "
           "only be tested for equality / non-equality and used as keys in dictionary-like structures.\n\n"
           "{py:class}`~tovelin.CategoryLabel` objects can be created via {py:meth}`Problem.CategoryLabel() "
           "<tovelin.Problem.CategoryLabel>`.\nThe concrete values should be given in `instance_data` dictionary "
           "together with placeholder values when creating a {py:class}`~tovelin.Compiler` object or in "
           "{py:meth}`~tovelin.Problem.eval`.\nIn `instance_data`, category label should be given a list of either "
           "strings or integers.",
    .basicsize = instance_size<model::CategoryLabel>,
    .dealloc = release_instance<model::CategoryLabel>,
    .registry = &category_label_object::g_methods};

const ExprLikeClass kCategoryLabelLike{g_category_label_class, category_label_object::label_self, true};

// Null covers a failed allocation only. If the class itself cannot be created,
// require_class_object throws InternalError, so callers must be ready for a C++ exception.
PyObject* category_label_into_py(model::CategoryLabel label) {
    return new_class_instance(g_category_label_class, std::move(label));
}

std::optional<model::CategoryLabel> category_label_of(PyObject* obj) {
    if (!is_instance_of(obj, g_category_label_class)) return std::nullopt;
    SharedBorrow borrow;
    if (!borrow.acquire(obj)) {
        // Callers are promised no pending error with an empty result, so the borrow's RuntimeError
        // is dropped and a label held by a writer reads as no label.
        PyErr_Clear();
        return std::nullopt;
    }
    // Returns a copy, made before the borrow is released.
    return category_label_object::label_of(obj);
}

UExprBox category_label_to_expr(Symbol name, ast::SourceSpan span) {
    return ast::box(UExpr(UExpr::IterCategoryLabels{name, {}}), std::move(span));
}

}  // namespace tovelin::python
