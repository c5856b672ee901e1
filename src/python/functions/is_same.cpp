// python/functions/is_same.cpp - tovelin.is_same: structural comparison of modelling objects.
//
// Two objects are the same when they describe the same thing, wherever and
// whenever they were made: source positions and object identity play no part.
// Objects that are not comparable as a pair are compared position by position
// when both are iterable (one level deep).
#include <string>

#include "common/visit.h"
#include "model/parameters/sameness.h"
#include "python/classes/constraint_object.h"
#include "python/classes/declaration_objects.h"
#include "python/classes/expression_slots.h"
#include "python/classes/problem_object.h"
#include "python/conversion/expression_like.h"
#include "python/conversion/py_text.h"
#include "python/module_functions.h"

namespace tovelin::python {

namespace is_same {
namespace {

using model::same_decision_var;
using model::same_named_expr;
using model::same_placeholder;

enum class Sameness : uint8_t { Same, Different, NotComparable };

// Typed trees compare by node kinds, operators, literals, names, binder
// positions, types and LaTeX metadata; source spans play no part.
bool same_expr(const TExprBox& a, const TExprBox& b) { return a->inner == b->inner; }

// The same kind of body with equal parts; the source position plays no part.
bool same_constraint(const model::Constraint& a, const model::Constraint& b) {
    if (a.name != b.name || a.description != b.description || a.body.index() != b.body.index()) return false;
    if (const model::SimpleComparison* x = a.simple()) {
        const model::SimpleComparison& y = *b.simple();
        return x->sense.inner == y.sense.inner && x->shape.shape.index() == y.shape.shape.index() &&
               same_expr(x->left, y.left) && same_expr(x->right, y.right);
    }
    const model::ComparisonFamily& x = *a.family();
    const model::ComparisonFamily& y = *b.family();
    return same_expr(x.domain, y.domain) && same_expr(x.body, y.body);
}

// Both tables hold the same names, and the entries under each name are the same.
template <typename Map, typename Same>
bool same_table(const Map& a, const Map& b, Same same) {
    if (a.size() != b.size()) return false;
    for (const auto& [name, entry] : a) {
        auto it = b.find(name);
        if (it == b.end() || !same(entry, it->second)) return false;
    }
    return true;
}

bool same_namespace(const model::Namespace& a, const model::Namespace& b) {
    return same_table(a.decision_vars, b.decision_vars,
                      [](const auto& x, const auto& y) { return same_decision_var(x.inner, y.inner); }) &&
           same_table(a.placeholders, b.placeholders,
                      [](const auto& x, const auto& y) { return same_placeholder(x.inner, y.inner); }) &&
           same_table(a.named_exprs, b.named_exprs,
                      [](const auto& x, const auto& y) {
                          return x.inner.save_in_vesk == y.inner.save_in_vesk && same_named_expr(x.inner, y.inner);
                      }) &&
           same_table(a.category_labels, b.category_labels,
                      [](const auto& x, const auto& y) { return x.name == y.name; });
}

// The integer literal 0 without LaTeX of its own, whatever type it was given.
bool is_plain_zero(const TExprBox& e) {
    const auto* lit = e->inner.get_if<TExpr::Literal>();
    if (lit == nullptr || *lit->ext.inner != ast::LaTeXMetadata{}) return false;
    const auto* i = lit->literal.inner.get_if<ast::AstLiteral<ast::TypedPhase>::Integer>();
    return i != nullptr && i->value.inner == 0 && *i->ext.inner == ast::LaTeXMetadata{};
}

// An objective is stored without its type. A new problem's zero and a zero typed by
// the checker (added by hand, or read back) are one objective, though their types differ.
bool same_objective(const TExprBox& a, const TExprBox& b) {
    return same_expr(a, b) || (is_plain_zero(a) && is_plain_zero(b));
}

bool same_problem(const model::Problem& a, const model::Problem& b) {
    if (a.name != b.name || a.sense != b.sense || a.description != b.description) return false;
    if (!same_objective(a.objective, b.objective) || !same_namespace(a.ns, b.ns)) return false;
    return same_table(a.constraint_map, b.constraint_map, [](const auto& xs, const auto& ys) {
        if (xs.size() != ys.size()) return false;
        for (size_t i = 0; i < xs.size(); ++i) {
            if (!same_constraint(xs[i].inner, ys[i].inner)) return false;
        }
        return true;
    });
}

// The problem of a Problem object, read under a shared borrow; nothing for any
// other object (or a problem being changed, with its error cleared).
std::optional<model::Problem> problem_of(PyObject* obj) {
    if (!is_instance_of(obj, g_problem_class)) return std::nullopt;
    SharedBorrow borrow;
    if (!borrow.acquire(obj)) {
        PyErr_Clear();
        return std::nullopt;
    }
    return problem_value(obj).problem;
}

Sameness sameness(bool same) { return same ? Sameness::Same : Sameness::Different; }

// Never raises, except for the errors that no conversion may swallow (then null
// is returned through `failed`).
Sameness compare_pair(PyObject* src, PyObject* dst, bool& failed) {
    if (auto a = problem_of(src)) {
        if (auto b = problem_of(dst)) return sameness(same_problem(*a, *b));
    }
    if (auto a = constraint_of(src)) {
        if (auto b = constraint_of(dst)) return sameness(same_constraint(a->inner, b->inner));
    }
    if (auto a = decision_var_of(src)) {
        if (auto b = decision_var_of(dst)) return sameness(same_decision_var(a->decl, b->decl));
    }
    if (auto a = placeholder_of(src)) {
        if (auto b = placeholder_of(dst)) return sameness(same_placeholder(a->decl, b->decl));
    }
    std::optional<UExprBox> a = extract_expression_like(src);
    if (!a && conversion_error_is_fatal()) {
        failed = true;
        return Sameness::NotComparable;
    }
    PyErr_Clear();
    std::optional<UExprBox> b = extract_expression_like(dst);
    if (!b && conversion_error_is_fatal()) {
        failed = true;
        return Sameness::NotComparable;
    }
    PyErr_Clear();
    if (!a || !b) return Sameness::NotComparable;
    return (*a)->inner == (*b)->inner ? Sameness::Same : Sameness::Different;
}

PyObject* raise_argument_error(ArgumentErrorMessage::Kind kind, std::vector<std::string> fields) {
    pyerr_from_argument_error(ArgumentErrorMessage(kind, std::move(fields)));
    return nullptr;
}

PyObject* not_comparable(PyObject* src, PyObject* dst) {
    PyRef src_iter = PyRef::steal(PyObject_GetIter(src));
    if (!src_iter) PyErr_Clear();
    PyRef dst_iter = PyRef::steal(PyObject_GetIter(dst));
    if (!dst_iter) PyErr_Clear();
    if (!src_iter || !dst_iter) {
        PyRef equal = PyRef::steal(PyObject_RichCompare(reinterpret_cast<PyObject*>(Py_TYPE(src)),
                                                        reinterpret_cast<PyObject*>(Py_TYPE(dst)), Py_EQ));
        const int same_type = equal ? PyObject_IsTrue(equal.get()) : -1;
        if (same_type < 0) return nullptr;
        std::optional<std::string> src_name = type_name_for_message(src);
        if (!src_name) return nullptr;
        if (same_type == 1) return raise_argument_error(ArgumentErrorMessage::Kind::IsSameUnsupportedType, {*src_name});
        std::optional<std::string> dst_name = type_name_for_message(dst);
        if (!dst_name) return nullptr;
        return raise_argument_error(ArgumentErrorMessage::Kind::IsSameTypeMismatch, {*src_name, *dst_name});
    }
    for (size_t index = 0;; ++index) {
        PyRef a = PyRef::steal(PyIter_Next(src_iter.get()));
        if (!a && PyErr_Occurred()) return nullptr;
        PyRef b = PyRef::steal(PyIter_Next(dst_iter.get()));
        if (!b && PyErr_Occurred()) return nullptr;
        if (!a && !b) Py_RETURN_TRUE;
        if (!a || !b) return raise_argument_error(ArgumentErrorMessage::Kind::IsSameLengthMismatch, {a ? "src" : "dst"});
        bool failed = false;
        switch (compare_pair(a.get(), b.get(), failed)) {
            case Sameness::Same: continue;
            case Sameness::Different: Py_RETURN_FALSE;
            case Sameness::NotComparable: {
                if (failed) return nullptr;
                std::optional<std::string> a_name = type_name_for_message(a.get());
                if (!a_name) return nullptr;
                std::optional<std::string> b_name = type_name_for_message(b.get());
                if (!b_name) return nullptr;
                return raise_argument_error(ArgumentErrorMessage::Kind::IsSameElementMismatch,
                                            {std::to_string(index), *a_name, *b_name});
            }
        }
    }
}

constexpr Parameter kIsSameParams[] = {{"src", ParameterKind::PositionalOrKeyword, true},
                                       {"dst", ParameterKind::PositionalOrKeyword, true}};

PyObject* is_same(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<2> bound;
        if (!bind_arguments(Signature{"is_same", kIsSameParams}, args, nargs, kwnames, bound)) return nullptr;
        bool failed = false;
        switch (compare_pair(bound[0], bound[1], failed)) {
            case Sameness::Same: Py_RETURN_TRUE;
            case Sameness::Different: Py_RETURN_FALSE;
            case Sameness::NotComparable: return failed ? nullptr : not_comparable(bound[0], bound[1]);
        }
        return nullptr;
    });
}

PyMethodDef g_functions[] = {
    {"is_same", TOVELIN_FASTCALL(is_same), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "is_same(src, dst)\n--\n\n"
     "True when `src` and `dst` are the same modelling object: two problems, constraints, declarations or "
     "expressions built alike, wherever and whenever they were made (source positions play no part).\n\n"
     "Two iterables are compared element by element, one level deep.\n\n"
     "Raises TypeError (E-TE0612 to E-TE0615) for values that cannot be compared: unsupported or mismatched "
     "types, incomparable elements, or iterables of different lengths."},
    {nullptr, nullptr, 0, nullptr},
};

TOVELIN_REGISTER_MODULE_FUNCTIONS(g_functions);

}  // namespace
}  // namespace is_same

}  // namespace tovelin::python
