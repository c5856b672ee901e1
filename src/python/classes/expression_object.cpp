// python/classes/expression_object.cpp - the class `Expression`: one untyped located expression.
#include "python/classes/expression_object.h"

namespace tovelin::python {

// Defines the Python class `Expression` and the ways into and out of its objects.
// create_expression_object moves a tree into a newly allocated instance, and expression_payload
// lends it back by reference. kExpressionLike joins the class record to expression_self, which is
// how the shared operator templates reach the payload.
MethodRegistry g_expression_methods;

ClassRecord g_expression_class{.name = "Expression",
                               .doc = "Expression(obj)\n--\n\n",
                               .basicsize = instance_size<UExprBox>,
                               .dealloc = release_instance<UExprBox>,
                               .registry = &g_expression_methods};

namespace {

// Copies the box, so callers may move from the result. It never returns an empty optional; that
// type only fits the signature of self_expr.
std::optional<UExprBox> expression_self(PyObject* self) { return expression_payload(self); }

}  // namespace

const ExprLikeClass kExpressionLike{g_expression_class, expression_self};

PyObject* create_expression_object(UExprBox expr, PyObject* type) {
    // The type's own allocator: Expression objects are made for every node that
    // Python code builds, so this path stays free of argument checks.
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
    PyObject* obj = alloc(reinterpret_cast<PyTypeObject*>(type), 0);
    if (obj == nullptr) return nullptr;
    auto* inst = reinterpret_cast<Instance<UExprBox>*>(obj);
    // The allocator returns raw storage without a constructed UExprBox, so the value is built in
    // place; an assignment would act on an object that does not exist yet.
    new (&inst->value) UExprBox(std::move(expr));
    inst->header.borrow.store(0, std::memory_order_relaxed);
    return obj;
}

PyObject* expression_into_py(UExprBox expr) {
    return create_expression_object(std::move(expr), require_class_object(g_expression_class));
}

bool is_instance_of(PyObject* obj, ClassRecord& cls) {
    PyObject* type = require_class_object(cls);
    PyTypeObject* actual = Py_TYPE(obj);
    // The exact type is compared first, which settles the usual case without the subtype test.
    return reinterpret_cast<PyObject*>(actual) == type ||
           PyType_IsSubtype(actual, reinterpret_cast<PyTypeObject*>(type));
}

bool is_expression(PyObject* obj) { return is_instance_of(obj, g_expression_class); }

const UExprBox& expression_payload(PyObject* obj) { return instance_value<UExprBox>(obj); }

}  // namespace tovelin::python
