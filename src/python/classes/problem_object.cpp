// python/classes/problem_object.cpp - the class `Problem`: construction, properties, text, objective.
#include "python/classes/problem_object.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ast/erase.h"
#include "compiler/compile/hint_detector.h"
#include "constraint_detection/detect.h"
#include "latex/problem.h"
#include "model/problem/used_placeholders.h"
#include "python/classes/category_label_object.h"
#include "python/classes/constraint_object.h"
#include "python/classes/declaration_objects.h"
#include "python/conversion/argument_extractors.h"
#include "python/conversion/expression_like.h"
#include "python/conversion/py_text.h"
#include "python/errors/call_site.h"
#include "python/errors/error_converters.h"
#include "python/errors/model_error_converters.h"
#include "python/errors/type_error_converters.h"

namespace tovelin::python {

namespace problem_object {
namespace {

// The position is the value of model::ProblemSense: get_sense casts the enumerator to an index and
// read_problem_sense casts the index back. Reordering the names without the enumerators would swap
// the two senses.
constexpr const char* kSenseNames[] = {"MINIMIZE", "MAXIMIZE"};
PyObject* g_sense_cells[2];
const ClassAttribute kSenseMembers[] = {enum_attribute(g_problem_sense_enum, 0),
                                        enum_attribute(g_problem_sense_enum, 1)};

// Passes the length along, so the text needs no terminator and may contain null characters. The
// result is null, with an exception set, when the bytes are not valid UTF-8.
PyObject* unicode_text(std::string_view s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

// Runs `f` on the problem under a shared borrow.
template <typename F>
PyObject* read(PyObject* self, F&& f) {
    // The borrow lasts until `f` has returned, so it also covers the making of the Python objects.
    // `f` must not keep the reference it is given beyond that point.
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        return f(problem_value(self).problem);
    });
}

// ---- construction ---------------------------------------------------------------------------

PyObject* problem_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    // The type argument is ignored, because the instance is made by problem_into_py from the class
    // record of Problem.
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        static const char* keywords[] = {"name", "sense", "description", nullptr};
        PyObject *name = nullptr, *sense = nullptr, *description = Py_None;
        // `$` makes what follows it keyword-only, so `Problem("p", sense)` is refused. An omitted
        // `sense` stays null and an omitted `description` stays None. The parser hands out
        // borrowed references, so there is nothing to release here.
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OO:Problem", const_cast<char**>(keywords), &name, &sense,
                                         &description)) {
            return nullptr;
        }
        std::optional<std::string> n = downcast_str(name) ? utf8_string(name) : std::nullopt;
        if (!n) return add_argument_note("name"), nullptr;
        model::ProblemSense s = model::ProblemSense::Minimize;
        // An omitted sense keeps Minimize. An explicit None does not count as omitted and fails
        // the class test of read_problem_sense.
        if (sense != nullptr && !read_problem_sense(sense, s)) return add_argument_note("sense"), nullptr;
        std::optional<std::string> d;
        if (!read_optional_text(description, d)) return add_argument_note("description"), nullptr;
        model::Problem problem(std::move(*n), s);
        problem.description = std::move(d);
        return problem_into_py(std::move(problem), capture_source_span());
    });
}

// ---- properties -----------------------------------------------------------------------------

template <typename Map, typename Make>
PyObject* sorted_dict(const Map& map, Make make) {
    // Python dictionaries keep insertion order, so sorting first gives an order that does not
    // depend on how the map iterates. Upper case comes before lower case: x, N and a are inserted
    // as N, a, x. Pointers are sorted to avoid copying declarations; they stay valid because the
    // map is not changed while the shared borrow is held.
    std::vector<const typename Map::value_type*> entries;
    entries.reserve(map.size());
    for (const auto& entry : map) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first.str() < b->first.str(); });
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto* entry : entries) {
        PyRef key = PyRef::steal(unicode_text(entry->first.str()));
        PyRef value = PyRef::steal(make(entry->second));
        // PyDict_SetItem takes references of its own, so the PyRef objects still release theirs at
        // the end of each round.
        if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) return nullptr;
    }
    return dict.release();
}

PyObject* get_name(PyObject* self, void*) {
    return read(self, [](const model::Problem& p) { return unicode_text(p.name); });
}

PyObject* get_sense(PyObject* self, void*) {
    return read(self, [](const model::Problem& p) { return enum_member(g_problem_sense_enum, static_cast<size_t>(p.sense)); });
}

PyObject* get_objective(PyObject* self, void*) {
    // Objects of the expression class hold untyped expressions, so the types found when the
    // objective was set are dropped again here.
    return read(self, [](const model::Problem& p) { return expression_into_py(ast::erase_types(p.objective)); });
}

PyObject* get_description(PyObject* self, void*) {
    // A missing description and an empty one look the same from Python.
    return read(self, [](const model::Problem& p) { return unicode_text(p.description.value_or("")); });
}

// Keeps the order of the constraint map and of each list in it, without the sorting by name used
// for declarations. The dictionary and its lists are made anew on each read, so changing them from
// Python does not change the problem.
PyObject* get_constraints(PyObject* self, void*) {
    return read(self, [](const model::Problem& p) -> PyObject* {
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) return nullptr;
        for (const auto& [name, list] : p.constraint_map) {
            PyRef items = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(list.size())));
            if (!items) return nullptr;
            for (size_t i = 0; i < list.size(); ++i) {
                PyObject* c = constraint_into_py(list[i]);
                if (c == nullptr) return nullptr;
                // PyList_SetItem takes over the reference to `c`, so it is not released here,
                // unlike the key and the list handed to PyDict_SetItem below. If a later item
                // fails, the partly filled list is released with its remaining slots null, which
                // CPython allows.
                PyList_SetItem(items.get(), static_cast<Py_ssize_t>(i), c);
            }
            PyRef key = PyRef::steal(unicode_text(name));
            if (!key || PyDict_SetItem(dict.get(), key.get(), items.get()) != 0) return nullptr;
        }
        return dict.release();
    });
}

PyObject* get_decision_vars(PyObject* self, void*) {
    return read(self, [](const model::Problem& p) {
        return sorted_dict(p.ns.decision_vars, [](const auto& v) { return decision_var_into_py(v.inner, v.source_span); });
    });
}

PyObject* get_placeholders(PyObject* self, void*) {
    return read(self, [](const model::Problem& p) {
        return sorted_dict(p.ns.placeholders, [](const auto& v) { return placeholder_into_py(v.inner, v.source_span); });
    });
}

PyObject* get_named_exprs(PyObject* self, void*) {
    return read(self, [](const model::Problem& p) {
        return sorted_dict(p.ns.named_exprs, [](const auto& v) { return named_expr_into_py(v.inner, v.source_span); });
    });
}

PyObject* get_category_labels(PyObject* self, void*) {
    return read(self, [](const model::Problem& p) {
        return sorted_dict(p.ns.category_labels, [](const auto& c) { return category_label_into_py(c); });
    });
}

// Computed from the problem on each read, not stored, so it reflects the current objective and
// constraints. Unlike the other getters it can therefore fail with a model error.
PyObject* get_used_placeholders(PyObject* self, void*) {
    return read(self, [](const model::Problem& p) -> PyObject* {
        auto used = model::collect_used_placeholders(p);
        if (!used.ok()) {
            pyerr_from_model_error_with_stack(model::model_error(model::ModelErrorMessage(std::move(used).error())));
            return nullptr;
        }
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(used->size())));
        if (!list) return nullptr;
        for (size_t i = 0; i < used->size(); ++i) {
            PyObject* item = placeholder_into_py((*used)[i].inner, (*used)[i].source_span);
            if (item == nullptr) return nullptr;
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list.release();
    });
}

// ---- the objective --------------------------------------------------------------------------

int set_objective(PyObject* self, PyObject* value, void*) {
    return guard<int>(-1, [&]() -> int {
        // CPython calls a setter with a null value for `del problem.objective`, so this has to be
        // caught before the value is converted.
        if (value == nullptr) {
            PyErr_SetString(PyExc_AttributeError, "can't delete attribute");
            return -1;
        }
        // Converted before the problem is borrowed, so a value that is no expression is refused
        // without touching the problem.
        std::optional<UExprBox> e = extract_expression_like(value);
        if (!e) return add_argument_note("objective"), -1;
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return -1;
        model::Problem& p = problem_for_write(self);
        // The expected type is a scalar Float, so an expression that does not fit it, such as a
        // whole array, is refused with a type error.
        auto typed = model::check_in(p.ns, *e, typing::scalar_type(ast::Stage::Dynamic, ast::ScalarKind::Float));
        if (!typed.ok()) return pyerr_from_type_error(typed.error()), -1;
        // Here a value means failure: the call returns an error when it finds one in the typed
        // expression, and nothing otherwise.
        if (auto folds = model::fold_of_arrays({&*typed})) return pyerr_from_type_error(*folds), -1;
        // The assignment comes last, so the former objective stays in place after any refusal
        // above.
        p.objective = std::move(typed).value();
        return 0;
    });
}

// Returns false only so that callers can write it in front of `nullptr` with the comma operator.
// If the operand's type name cannot be obtained, no argument error is raised on top of that
// failure.
bool raise_unsupported(ArgumentErrorMessage::Kind kind, PyObject* operand) {
    std::optional<std::string> name = type_name_for_message(operand);
    if (name) pyerr_from_argument_error(ArgumentErrorMessage(kind, {std::move(*name)}));
    return false;
}

// Tries the operand as an expression first and as a constraint second: `problem += 2 * x` extends
// the objective, while adding a constraint object files it among the constraints. An operand that
// is neither gets the unsupported operand error.
PyObject* problem_iadd(PyObject* self, PyObject* other) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        model::Problem& p = problem_for_write(self);
        if (std::optional<UExprBox> e = extract_expression_like(other)) {
            auto added = p.add_to_objective(*e);
            if (!added.ok()) return pyerr_from_model_error_with_stack(added.error()), nullptr;
            // Python binds the left-hand name to whatever this slot returns, so it has to be the
            // same object, with a new reference for the caller.
            return Py_NewRef(self);
        }
        // A fatal error has to reach the caller and must not be mistaken for "not an expression".
        // Any other is cleared, so that the attempt to read a constraint starts with no exception
        // pending.
        if (conversion_error_is_fatal()) return nullptr;
        PyErr_Clear();
        std::optional<ast::Located<model::Constraint>> c = constraint_of(other);
        if (!c) return raise_unsupported(ArgumentErrorMessage::Kind::UnsupportedIaddOperand, other), nullptr;
        // The location of the `+=` is recorded in addition to the one the constraint already
        // carries.
        auto added = p.add_constraint(std::move(*c), capture_source_span());
        if (!added.ok()) return pyerr_from_model_error_with_stack(added.error()), nullptr;
        return Py_NewRef(self);
    });
}

// Only expressions can be subtracted, so there is no second attempt with a constraint: an ordinary
// conversion failure goes straight to the unsupported operand error.
PyObject* problem_isub(PyObject* self, PyObject* other) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        std::optional<UExprBox> e = extract_expression_like(other);
        if (!e) {
            if (conversion_error_is_fatal()) return nullptr;
            PyErr_Clear();
            return raise_unsupported(ArgumentErrorMessage::Kind::UnsupportedIsubOperand, other), nullptr;
        }
        auto subtracted = problem_for_write(self).subtract_from_objective(*e);
        if (!subtracted.ok()) return pyerr_from_model_error_with_stack(subtracted.error()), nullptr;
        return Py_NewRef(self);
    });
}

// ---- text and the rest ----------------------------------------------------------------------

PyObject* problem_repr(PyObject* self) {
    return read(self, [](const model::Problem& p) { return unicode_text(p.text()); });
}

PyObject* get_problem_schema(PyObject* self, PyObject*) {
    return read(self, [](const model::Problem&) -> PyObject* {
        // Kept as a public name; the schema itself is not available yet. A plain
        // NotImplementedError lets callers handle that like any other exception.
        PyErr_SetString(PyExc_NotImplementedError, "not yet implemented: FIXME: Implement after alpha release");
        return nullptr;
    });
}

// Entries without a setter are read-only, and CPython raises AttributeError on assignment;
// `objective` is the only one that can be assigned. `dependent_vars` shares its getter with
// `named_exprs`, so both always show the same entries.
PyGetSetDef g_getset[] = {
    {"name", get_name, nullptr, "The problem name.", nullptr},
    {"sense", get_sense, nullptr, "The optimization sense: `ProblemSense.MINIMIZE` or `ProblemSense.MAXIMIZE`.",
     nullptr},
    {"objective", get_objective, set_objective,
     "The objective function, as an expression.\n\nAssigning replaces it; `+=` and `-=` add to it or subtract from it.",
     nullptr},
    {"description", get_description, nullptr,
     "The problem description.\n\nAn empty string if no description was defined.", nullptr},
    {"constraints", get_constraints, nullptr,
     "The constraints added to this problem, as a dictionary from constraint name to the list of constraints added "
     "under it.",
     nullptr},
    {"decision_vars", get_decision_vars, nullptr, "The decision variables of this problem, by name.", nullptr},
    {"placeholders", get_placeholders, nullptr, "The placeholders of this problem, by name.", nullptr},
    {"named_exprs", get_named_exprs, nullptr, "The named expressions of this problem, by name.", nullptr},
    {"dependent_vars", get_named_exprs, nullptr,
     "The named expressions of this problem, by name.\n\nDeprecated: use `named_exprs` instead.", nullptr},
    {"category_labels", get_category_labels, nullptr, "The category labels of this problem, by name.", nullptr},
    {"used_placeholders", get_used_placeholders, nullptr,
     "A list of the  {py:class}`~tovelin.Placeholder`s used in expressions composing this problem (objective "
     "function and constraints).\n\nThis does not include placeholders which have been created but never used.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef g_methods[] = {
    {"get_problem_schema", get_problem_schema, METH_NOARGS,
     "get_problem_schema($self)\n--\n\nReturns the schema of the instance data of this problem as a dictionary."},
    {nullptr, nullptr, 0, nullptr},
};

// The two in-place slots are what `+=` and `-=` on a problem call.
PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(problem_new)},
    {Py_tp_repr, reinterpret_cast<void*>(problem_repr)},
    {Py_nb_inplace_add, reinterpret_cast<void*>(problem_iadd)},
    {Py_nb_inplace_subtract, reinterpret_cast<void*>(problem_isub)},
    {0, nullptr},
};

// Jupyter and IPython look for a method named `_repr_latex_` to display an object as LaTeX, so the
// name must not change.
PyObject* problem_repr_latex(PyObject* self, PyObject*) {
    return read(self, [](const model::Problem& p) { return unicode_text(latex::render_problem_document_latex(p)); });
}

PyMethodDef g_latex_methods[] = {
    {"_repr_latex_", problem_repr_latex, METH_NOARGS, "_repr_latex_($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// One class can register several tables. Null stands for a kind of item the table does not bring,
// as in the next line, which adds methods only.
TOVELIN_REGISTER_METHOD_TABLE(g_problem_methods, (ItemTable{g_methods, g_getset, g_slots}));
TOVELIN_REGISTER_METHOD_TABLE(g_problem_methods, (ItemTable{g_latex_methods, nullptr, nullptr}));

}  // namespace
}  // namespace problem_object

// Filled by the TOVELIN_REGISTER_METHOD_TABLE lines here and in problem_declarators.cpp, and
// reached by the class through the `registry` field below.
MethodRegistry g_problem_methods;

ClassRecord g_problem_class{
    .name = "Problem",
    .doc = "Problem(name, *, sense=..., description=None)\n--\n\n"
           "A mathematical optimization problem: declarations, an objective and constraints.\n\n"
           "Attributes:\n"
           "    name: the problem name.\n"
           "    sense: whether the objective is minimized or maximized.\n"
           "    objective: the objective function.\n"
           "    constraints: the constraints added with `+=`, by name.\n\n"
           "Args:\n"
           "    name (str): the problem name.\n"
           "    sense (ProblemSense): the optimization sense; defaults to `ProblemSense.MINIMIZE`.\n"
           "    description (str | None): a description of the problem.",
    .basicsize = instance_size<ProblemValue>,
    .dealloc = release_instance<ProblemValue>,
    .registry = &g_problem_methods};

ClassRecord g_problem_sense_class{
    .name = "ProblemSense",
    .doc = "An optimization sense\n\nSpecifies whether the problem is a minization or maximization problem.\nMostly "
           "used in the constructor for `Problem`, or obtained from\nan existing problem through `Problem.sense()`",
    .basicsize = instance_size<EnumValue>,
    .dealloc = release_instance<EnumValue>,
    .items = {nullptr, nullptr, kEnumSlots},
    .attributes = problem_object::kSenseMembers};
// Index i means the same member in the names and in the cells, so the two arrays must have the
// same length.
EnumRecord g_problem_sense_enum{&g_problem_sense_class, problem_object::kSenseNames, problem_object::g_sense_cells};

void declare_detection_engine_ahead() {
    // As a function-local static this is initialised once, so the exit hook is registered a single
    // time however many problems are made. Py_AtExit returns 0 on success; if it has no room for
    // the hook, nothing is declared ahead, since the work could not be stopped at exit.
    static const bool finish_at_exit = Py_AtExit(&detection::stop_declaring_ahead) == 0;
    if (finish_at_exit) detection::declare_engine_ahead();
}

PyObject* problem_into_py(model::Problem problem, ast::SourceSpan site) {
    // Declared from the module's loading on; again here for a process that
    // turned the declaration ahead off and on since.
    declare_detection_engine_ahead();
    // Each problem gets a memo of its own, because DeclarationsOrigin uses it as the problem's
    // identity. Sharing one would make the declarations of two problems look like copies of the
    // same one.
    return new_class_instance(g_problem_class, ProblemValue{std::move(problem), std::move(site), 0,
                                                            std::make_shared<compiler::DetectionMemo>()});
}

// `out` is written only on success, so a caller's default survives a refused value.
bool read_problem_sense(PyObject* value, model::ProblemSense& out) {
    if (!downcast(value, g_problem_sense_class)) return false;
    out = static_cast<model::ProblemSense>(enum_index(value));
    return true;
}

}  // namespace tovelin::python
