// python/testing/expression_probes.cpp - probes of expression objects for the `_testing` module.
#include "python/testing/expression_probes.h"

#include <string>

#include "ast/debug_form.h"
#include "python/boundary.h"
#include "python/classes/class_glue.h"
#include "python/classes/expression_object.h"
#include "python/classes/type_object.h"
#include "python/errors/type_error_converters.h"
#include "python/module_body.h"
#include "typing/infer.h"
#include "typing/typed_node.h"

namespace tovelin::python {

namespace {

// Gives tests two views of an expression object: its debug text, and the type inferred for it.
// Both probes check the argument against g_expression_class before they read its payload, and both
// run inside guard, with nullptr as the failure result. The table further down names them, and
// add_expression_probes turns its entries into functions on the module.
PyObject* debug(PyObject*, PyObject* obj) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!downcast(obj, g_expression_class)) return nullptr;
        const std::string text = ast::debug_string(*expression_payload(obj));
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

PyObject* infer(PyObject*, PyObject* obj) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        if (!downcast(obj, g_expression_class)) return nullptr;
        // The environment is local to the call, so names met in one call cannot affect the next.
        typing::TypingEnv env;
        typing::TypingResult<TExprBox> typed = typing::infer(env, expression_payload(obj));
        if (!typed) {
            pyerr_from_type_error(typed.error());
            return nullptr;
        }
        // The annotation is given the source span of the typed node, so the returned type still
        // points at its expression.
        return type_into_py(ast::located(typing::type_annotation(*typed), (*typed)->source_span));
    });
}

PyMethodDef g_expression_probes[] = {
    {"debug", debug, METH_O, nullptr},
    {"infer", infer, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_expression_probes(PyObject* testing) {
    for (PyMethodDef* def = g_expression_probes; def->ml_name != nullptr; ++def) {
        // The function object keeps the pointer to def, so the table needs static storage.
        PyRef f = PyRef::steal(PyCMethod_New(def, nullptr, nullptr, nullptr));
        if (!f || PyObject_SetAttrString(testing, def->ml_name, f.get()) != 0) return -1;
    }
    return 0;
}

}  // namespace tovelin::python
