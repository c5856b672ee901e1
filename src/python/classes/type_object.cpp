// python/classes/type_object.cpp - the class `Type`: one type of the modelling language.
#include "python/classes/type_object.h"

#include <string>

#include "ast/latex_text.h"
#include "ast/print.h"
#include "latex/builders.h"
#include "latex/to_term.h"

namespace tovelin::python {

namespace type_object {
namespace {

// Presents one TLocatedType to Python as an object that prints as the type's text, compares by
// value and renders itself as display LaTeX. Instances come from type_into_py, which moves the
// value in; the callbacks read it back through instance_value. The slots and the method table
// reach g_type_class through the registry g_type_methods, and each callback runs inside guard with
// null as its failure result.
PyObject* type_text(PyObject* self) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const std::string text = ast::to_string(instance_value<TLocatedType>(self));
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

PyObject* type_richcompare(PyObject* self, PyObject* other, int op) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // This test must precede the read of `other` below, which takes it for an instance of the
        // same class. On NotImplemented Python falls back to its defaults: `==` with a str gives
        // False, `<` raises TypeError.
        if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) Py_RETURN_NOTIMPLEMENTED;
        const bool equal = instance_value<TLocatedType>(self) == instance_value<TLocatedType>(other);
        // One comparison serves both operators: for `!=` on equal types, false == true yields
        // False.
        return PyBool_FromLong((op == Py_EQ) == equal);
    });
}

PyObject* type_repr_latex(PyObject* self, PyObject*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const latex::LatexContext ctx = latex::new_latex_context({});
        const std::string text = ast::latex_text(
            latex::latex_display_math(latex::render_type_latex(instance_value<TLocatedType>(self).inner, ctx, 0)));
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

PyMethodDef g_type_method_defs[] = {
    {"_repr_latex_", type_repr_latex, METH_NOARGS, "_repr_latex_($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Setting tp_richcompare without tp_hash is what makes instances unhashable; Python then does not
// inherit object's hash.
PyType_Slot g_type_slots[] = {
    {Py_tp_str, reinterpret_cast<void*>(type_text)},
    {Py_tp_repr, reinterpret_cast<void*>(type_text)},
    {Py_tp_richcompare, reinterpret_cast<void*>(type_richcompare)},
    {0, nullptr},
};

MethodRegistry g_type_methods;
TOVELIN_REGISTER_METHOD_TABLE(g_type_methods, (ItemTable{g_type_method_defs, nullptr, g_type_slots}));

}  // namespace
}  // namespace type_object

ClassRecord g_type_class{.name = "Type",
                         .basicsize = instance_size<TLocatedType>,
                         .dealloc = release_instance<TLocatedType>,
                         .registry = &type_object::g_type_methods};

PyObject* type_into_py(TLocatedType type) { return new_class_instance(g_type_class, std::move(type)); }

}  // namespace tovelin::python
