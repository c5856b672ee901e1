// python/classes/constraint_object.cpp - the class `Constraint`, the enumeration `ConstraintSense`
// and the constraint builder `Problem.Constraint`.
#include "python/classes/constraint_object.h"

#include <string>

#include "ast/erase.h"
#include "ast/print.h"
#include "latex/problem.h"
#include "model/problem/constraint_builder.h"
#include "model/problem/constraint_nodes.h"
#include "python/classes/expression_slots.h"
#include "python/classes/problem_object.h"
#include "python/conversion/argument_extractors.h"
#include "python/conversion/arguments.h"
#include "python/conversion/expression_like.h"
#include "python/conversion/py_text.h"
#include "python/errors/call_site.h"
#include "python/errors/error_converters.h"
#include "python/errors/model_error_converters.h"

namespace tovelin::python {

namespace constraint_object {
namespace {

using Value = ast::Located<model::Constraint>;

// Entry order is the numbering of the senses: EQUAL is 0, LESS_THAN_EQUAL 1 and GREATER_THAN_EQUAL
// 2. get_sense casts the model's sense straight to such an index, so reordering this list alone
// would make `sense` return the wrong member.
constexpr const char* kSenseNames[] = {"EQUAL", "LESS_THAN_EQUAL", "GREATER_THAN_EQUAL"};
// One slot per name above, null at start-up because the array has static storage. The
// enumeration's record points here, so the length must grow with the list of names.
PyObject* g_sense_cells[3];
// Class attributes refer to the record by index, not by name, so each number here has to match the
// position of its name in kSenseNames.
const ClassAttribute kSenseMembers[] = {enum_attribute(g_constraint_sense_enum, 0),
                                        enum_attribute(g_constraint_sense_enum, 1),
                                        enum_attribute(g_constraint_sense_enum, 2)};

// Common path of the getters and both text methods: take a shared borrow, then hand `f` a
// reference to the stored constraint. The borrow lasts until `f` has built its result, so `f`
// needs no copy. If the borrow is refused, null goes back with the error pending.
template <typename F>
PyObject* read(PyObject* self, F&& f) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        return f(instance_value<Value>(self));
    });
}

// The length is passed explicitly, so a zero byte inside the text doesn't cut it short. The bytes
// are decoded as UTF-8; bytes that aren't valid UTF-8 give null with a Python error.
PyObject* text(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

PyObject* get_name(PyObject* self, void*) {
    return read(self, [](const Value& c) { return text(c.inner.name); });
}

// A plain cast picks the member, with no switch in between: for a `<=` constraint the cast gives
// 1, which is LESS_THAN_EQUAL.
PyObject* get_sense(PyObject* self, void*) {
    return read(self, [](const Value& c) {
        return enum_member(g_constraint_sense_enum, static_cast<size_t>(c.inner.sense().inner));
    });
}

PyObject* get_is_equality(PyObject* self, void*) {
    return read(self, [](const Value& c) { return PyBool_FromLong(c.inner.sense().inner == model::ConstraintSense::Equal); });
}

// Defined as the complement of is_equality, so `<=` and `>=` both answer True and exactly one of
// the two attributes holds for a given constraint.
PyObject* get_is_inequality(PyObject* self, void*) {
    return read(self, [](const Value& c) { return PyBool_FromLong(c.inner.sense().inner != model::ConstraintSense::Equal); });
}

// Stored sides are typed expressions, while Python works with untyped ones, so the types are
// erased on the way out. The constraint itself is asked for its side, which keeps the choice
// between a single comparison and a family out of this getter.
PyObject* get_left(PyObject* self, void*) {
    return read(self, [](const Value& c) { return expression_into_py(ast::erase_types(c.inner.left())); });
}

PyObject* get_right(PyObject* self, void*) {
    return read(self, [](const Value& c) { return expression_into_py(ast::erase_types(c.inner.right())); });
}

// The whole comparison (or the family's function), located where it is asked for.
PyObject* get_expression(PyObject* self, void*) {
    return read(self, [](const Value& c) {
        // Null here means that the constraint is a family. The next line then dereferences
        // family() without a test, so one of the two forms must be present.
        const model::SimpleComparison* s = c.inner.simple();
        UExprBox erased = ast::erase_types(s ? model::constraint_expression(*s) : c.inner.family()->body);
        // A new box is made around the erased node because its span has to be the place of this
        // attribute access, not the one the stored expression carries.
        return expression_into_py(ast::box(UExpr(erased->inner), capture_source_span()));
    });
}

PyObject* constraint_repr(PyObject* self) {
    return read(self, [](const Value& c) { return text(model::constraint_text(c.inner)); });
}

// The setter field is null in each entry, so assigning to one of these attributes raises
// AttributeError. That keeps a Constraint unchanged after it is made, which the shared borrows in
// `read` rely on.
PyGetSetDef g_getset[] = {
    {"name", get_name, nullptr, nullptr, nullptr},
    {"sense", get_sense, nullptr,
     "An enum representing the comparison involved in this constraint: whether it's\nequality (==), greater-than "
     "(>=), or lesser-than (<=).\n\n- `ConstraintSense.EQUAL`\n- `ConstraintSense.LESS_THAN_EQUAL`\n- "
     "`ConstraintSense.GREATER_THAN_EQUAL`",
     nullptr},
    {"left", get_left, nullptr,
     "The left-hand side expression of the equality/inequality this constraint represents.", nullptr},
    {"right", get_right, nullptr,
     "The right-hand side expression of the equality/inequality this constraint represents.", nullptr},
    {"expression", get_expression, nullptr,
     "The full expression of the equality/inequality this constraint represents.", nullptr},
    {"is_equality", get_is_equality, nullptr,
     "Returns true if the constraint is an equality constraint.\n\nReturns:\n    bool: whether the sense is "
     "`ConstraintSense.EQUAL`.\n\nExample:\n    >>> problem.Constraint(\"c\", x.sum() == 1).is_equality\n    True",
     nullptr},
    {"is_inequality", get_is_inequality, nullptr,
     "Returns true if the constraint is an inequality constraint.\n\nReturns:\n    bool: whether the sense is "
     "`<=` or `>=`.\n\nExample:\n    >>> problem.Constraint(\"c\", x.sum() <= 1).is_inequality\n    True",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Python's slot tables end with a zero entry; without it the reader would run past the array.
PyType_Slot g_slots[] = {{Py_tp_repr, reinterpret_cast<void*>(constraint_repr)}, {0, nullptr}};

MethodRegistry g_constraint_methods;
// Only the LaTeX carried by the expressions themselves applies: no declarations are known here.
PyObject* constraint_repr_latex(PyObject* self, PyObject*) {
    return read(self, [](const Value& c) { return text(latex::render_constraint_latex(c.inner, {})); });
}

PyMethodDef g_latex_methods[] = {
    {"_repr_latex_", constraint_repr_latex, METH_NOARGS, "_repr_latex_($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Two tables feed the same registry: attributes and repr from this one, the LaTeX method from the
// next. Fields that a table doesn't supply are null.
TOVELIN_REGISTER_METHOD_TABLE(g_constraint_methods, (ItemTable{nullptr, g_getset, g_slots}));
TOVELIN_REGISTER_METHOD_TABLE(g_constraint_methods, (ItemTable{g_latex_methods, nullptr, nullptr}));

// ---- Problem.Constraint ---------------------------------------------------------------------

constexpr Parameter kConstraintParams[] = {{"name", ParameterKind::PositionalOrKeyword, true},
                                           {"expression", ParameterKind::PositionalOrKeyword, true},
                                           {"domain", ParameterKind::KeywordOnly, false},
                                           {"description", ParameterKind::KeywordOnly, false}};

// Converts the arguments in signature order, then builds either one comparison or a family,
// depending on whether a domain was given. The first argument that fails ends the call, with its
// name added to the pending error as a note. The problem is read for its namespace and isn't given
// the new constraint.
PyObject* problem_constraint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        static constexpr Signature kSig{"Constraint", kConstraintParams};
        BoundArguments<4> bound;
        // Values land in `bound` in the order of kConstraintParams: name 0, expression 1, domain
        // 2, description 3. An omitted optional one stays null, hence the null tests below.
        if (!bind_arguments(kSig, args, nargs, kwnames, bound)) return nullptr;
        // Held until the method returns, because `ns` below is a reference into the problem and is
        // used while the constraint is built.
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        // Both failures, an object that isn't a `str` and text that can't be read as UTF-8, end in
        // an empty optional and share the one error path.
        std::optional<std::string> name = downcast_str(bound[0]) ? utf8_string(bound[0]) : std::nullopt;
        if (!name) return add_argument_note("name"), nullptr;
        std::optional<UExprBox> expression = extract_expression_like(bound[1]);
        if (!expression) return add_argument_note("expression"), nullptr;
        std::optional<UExprBox> domain;
        // Omitting `domain` and passing None mean the same: a single comparison.
        if (bound[2] != nullptr && bound[2] != Py_None) {
            domain = extract_expression_like(bound[2]);
            if (!domain) return add_argument_note("domain"), nullptr;
        }
        std::optional<std::string> description;
        // The flag tells failure apart from absence: an empty `description` after a true result
        // means that none was given.
        if (!read_optional_text(bound[3], description)) return add_argument_note("description"), nullptr;

        // One span serves both branches below, so a constraint records the place of this call
        // whichever form it takes.
        ast::SourceSpan site = capture_source_span();
        const model::Namespace& ns = problem_value(self).problem.ns;
        if (!domain) {
            // Only the top node counts: `x.sum() == 1` is a comparison and passes, while `x.sum()`
            // alone is refused with its own text in the message.
            const auto* cmp = (*expression)->inner.get_if<UExpr::OverloadedComparison>();
            if (!cmp) {
                pyerr_from_model_error(model::ModelErrorMessage(
                    model::ModelErrorMessage::ConstraintMustBeComparison{ast::to_string(*expression)}));
                return nullptr;
            }
            auto c = model::make_constraint(ns, cmp->comparison, *name, std::move(description));
            if (!c.ok()) return pyerr_from_model_error_with_stack(c.error()), nullptr;
            return constraint_into_py(ast::located(std::move(c).value(), site));
        }
        // The expression is passed on whole, without the comparison test of the other branch,
        // since here it is a function that returns the comparison. Problems found in it come back
        // through `c`.
        auto c = model::make_constraint_family(ns, *name, *domain, *expression, std::move(description));
        if (!c.ok()) return pyerr_from_model_error_with_stack(c.error()), nullptr;
        return constraint_into_py(ast::located(std::move(c).value(), site));
    });
}

PyMethodDef g_problem_constraint_methods[] = {
    {"Constraint", TOVELIN_FASTCALL(problem_constraint), METH_FASTCALL | METH_KEYWORDS,
     "Constraint($self, name, expression, *, domain=None, description=None)\n--\n\nConstructs a `Constraint` "
     "object without registering it to the problem; add it with `problem += constraint`.\n\nWithout `domain`, "
     "`expression` is one comparison made with `==`, `<=` or `>=`. With `domain`, `expression` is a function of one "
     "element of the domain that returns such a comparison of two scalars."},
    {nullptr, nullptr, 0, nullptr},
};
TOVELIN_REGISTER_METHOD_TABLE(g_problem_methods, (ItemTable{g_problem_constraint_methods, nullptr, nullptr}));

}  // namespace
}  // namespace constraint_object

// The size, the release function and the reads through instance_value must name the same stored
// type. Changing one of them alone would make the object be read or destroyed with the wrong
// layout.
ClassRecord g_constraint_class{
    .name = "Constraint",
    .doc = "A constraint of a problem: a comparison made with `==`, `<=` or `>=`, or a family of such comparisons "
           "over a domain.\n\nConstraints exist only within a problem: make them with `Problem.Constraint` and add "
           "them to the problem with `+=`:\n\n    >>> c = problem.Constraint(\"c\", x.sum() == 1)\n    >>> problem "
           "+= c",
    .basicsize = instance_size<constraint_object::Value>,
    .dealloc = release_instance<constraint_object::Value>,
    .registry = &constraint_object::g_constraint_methods};

ClassRecord g_constraint_sense_class{
    .name = "ConstraintSense",
    .doc = "Classification of a constraint based on the comparison used.\n\nConstraints can be\n- `lhs == rhs` "
           "Equalities: `ConstraintSense.EQUAL`\n- `lhs <= rhs` Inequalities: `ConstraintSense.LESS_THAN_EQUAL`\n- "
           "`lhs >= rhs` Inequalities: `ConstraintSense.GREATER_THAN_EQUAL`",
    .basicsize = instance_size<EnumValue>,
    .dealloc = release_instance<EnumValue>,
    .items = {nullptr, nullptr, kEnumSlots},
    .attributes = constraint_object::kSenseMembers};
// Ties together the class, the member names and the cells. The three share one index, so a new
// member needs an entry in each of the arrays and in kSenseMembers.
EnumRecord g_constraint_sense_enum{&g_constraint_sense_class, constraint_object::kSenseNames, constraint_object::g_sense_cells};

PyObject* constraint_into_py(constraint_object::Value constraint) { return new_class_instance(g_constraint_class, std::move(constraint)); }

// Callers can use this as a test, because each failure is silent. The class is checked before the
// value is touched, and the error of a refused borrow is cleared so that it can't surface later in
// an unrelated call.
std::optional<constraint_object::Value> constraint_of(PyObject* obj) {
    if (!is_instance_of(obj, g_constraint_class)) return std::nullopt;
    SharedBorrow borrow;
    if (!borrow.acquire(obj)) {
        PyErr_Clear();
        return std::nullopt;
    }
    // Copied into the result before the borrow ends, so the caller's value doesn't depend on the
    // object staying alive.
    return instance_value<constraint_object::Value>(obj);
}

}  // namespace tovelin::python
