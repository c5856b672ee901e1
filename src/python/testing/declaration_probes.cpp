// python/testing/declaration_probes.cpp - declaration objects for tests, before the problem's declarators exist.
#include "python/testing/declaration_probes.h"

#include <string>

#include "model/parameters/shape_and_bounds.h"
#include "model/problem/checker_typing.h"
#include "python/classes/category_label_object.h"
#include "python/classes/declaration_objects.h"
#include "python/conversion/argument_extractors.h"
#include "python/conversion/expression_like.h"
#include "python/conversion/py_text.h"
#include "python/errors/call_site.h"
#include "python/errors/model_error_converters.h"

namespace tovelin::python {

namespace {

// Hands the model error to the converter that raises it in Python. Callers write it as the left
// side of a comma expression, so the returned false is discarded and nullptr is what the probe
// returns.
bool raise_failure(model::ModelError error) {
    pyerr_from_model_error_with_stack(error);
    return false;
}

// Builds the label straight from its texts. It is the one probe here that neither captures a call
// site nor type checks anything.
PyObject* category_label(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        static const char* kw[] = {"name", "description", "latex", nullptr};
        PyObject *name, *description = Py_None, *latex = Py_None;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "U|OO", const_cast<char**>(kw), &name, &description, &latex)) {
            return nullptr;
        }
        std::optional<std::string> n = utf8_string(name);
        if (!n) return nullptr;
        // The name is converted before the label exists, because the label takes its symbol at
        // construction; the two texts start empty and are filled in by the reads that follow.
        model::CategoryLabel label{Symbol(*n), {}, {}};
        if (!read_optional_text(description, label.description) || !read_optional_text(latex, label.custom_latex)) {
            return nullptr;
        }
        return category_label_into_py(std::move(label));
    });
}

// Collects the arguments into a DecisionVariableArgs and leaves the building to
// make_decision_variable, so failures there surface as model errors, while failures in reading the
// arguments return with the Python error already raised.
PyObject* decision_var(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        static const char* kw[] = {"name", "kind", "shape", "lower", "upper", "description", "latex", nullptr};
        // The bounds start as nullptr rather than None, which keeps an omitted bound apart from
        // one passed as None: the first gets a default, the second goes to extract_expression_like
        // like any other object.
        PyObject *name, *shape = Py_None, *lower = nullptr, *upper = nullptr, *description = Py_None, *latex = Py_None;
        int kind = 0;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "Ui|OOOOO", const_cast<char**>(kw), &name, &kind, &shape,
                                         &lower, &upper, &description, &latex)) {
            return nullptr;
        }
        model::DecisionVariableArgs a;
        std::optional<std::string> n = utf8_string(name);
        if (!n) return nullptr;
        a.name = *n;
        a.kind = static_cast<model::DecisionVarKind>(kind);
        model::Namespace ns;
        ast::SourceSpan site = capture_source_span();
        // An omitted shape leaves this list empty, and the empty list still goes through
        // type_check_shape below, so a.shape is set the same way in both cases.
        std::vector<UExprBox> dims;
        if (shape != Py_None) {
            std::optional<std::vector<UExprBox>> d = extract_decision_var_shape_arg(shape);
            if (!d) return nullptr;
            dims = std::move(*d);
        }
        auto typed_shape = model::type_check_shape(ns, model::ShapeSpec<ast::UntypedPhase>{dims, site});
        if (!typed_shape.ok()) return raise_failure(std::move(typed_shape).error()), nullptr;
        a.shape = std::move(typed_shape).value();
        // The default bounds are made as Python integers so that they take the same conversion as
        // bounds the caller gives. The references must outlive both extractions below, as lower
        // and upper are only borrowed from the arguments.
        PyRef zero = PyRef::steal(PyLong_FromLong(0)), one = PyRef::steal(PyLong_FromLong(1));
        std::optional<UExprBox> lb = extract_expression_like(lower ? lower : zero.get());
        // The upper bound is read only when the lower one succeeded, so no further conversion runs
        // with a Python error pending. The single test of ub then covers both: a failed lb leaves
        // ub empty too, and lb can be dereferenced after it.
        std::optional<UExprBox> ub = lb ? extract_expression_like(upper ? upper : one.get()) : std::nullopt;
        if (!ub) return nullptr;
        a.lower = *lb;
        a.upper = *ub;
        if (!read_optional_text(description, a.description) || !read_optional_text(latex, a.custom_latex)) {
            return nullptr;
        }
        // The arguments are moved from here, so nothing may read them after this call.
        auto var = model::make_decision_variable(ns, std::move(a));
        if (!var.ok()) return raise_failure(std::move(var).error()), nullptr;
        return decision_var_into_py(std::move(var).value(), site);
    });
}

// Turns the Python description of an element type into a PlaceholderDType, calling itself for the
// components of a tuple. An empty result means a Python error is set, and callers just return. The
// namespace is used only to check a less_than bound.
std::optional<model::PlaceholderDType> read_dtype(PyObject* obj, const model::Namespace& ns) {
    if (PyLong_Check(obj)) {
        // The position in this table is the index that Python passes: 2 gives Binary, for example.
        // The order must stay in step with the DataType members, and the range check below with
        // the table's length.
        static constexpr ast::ScalarKind kKinds[] = {ast::ScalarKind::Integer, ast::ScalarKind::Float,
                                                     ast::ScalarKind::Binary, ast::ScalarKind::Natural};
        // An integer too large for a long comes back as -1, so it is turned away by the range
        // check with the same ValueError as a negative index.
        const long i = PyLong_AsLong(obj);
        if (i < 0 || i > 3) {
            PyErr_SetString(PyExc_ValueError, "a DataType index is 0 to 3");
            return std::nullopt;
        }
        return model::PlaceholderDType{model::PlaceholderDType::Scalar{kKinds[i]}};
    }
    if (!PyTuple_Check(obj)) {
        PyErr_SetString(PyExc_TypeError, "dtype: an int, ('less_than', bound), ('label', name) or a tuple");
        return std::nullopt;
    }
    // Only a pair can be a tagged form; for other sizes the head stays null and both tag tests are
    // skipped. The reference is borrowed from the tuple. The string check must come before the
    // comparison, which expects a str object.
    PyObject* head = PyTuple_Size(obj) == 2 ? PyTuple_GetItem(obj, 0) : nullptr;
    if (head != nullptr && PyUnicode_Check(head) && PyUnicode_CompareWithASCIIString(head, "less_than") == 0) {
        std::optional<UExprBox> bound = extract_expression_like(PyTuple_GetItem(obj, 1));
        if (!bound) return std::nullopt;
        // The bound must pass the same check as a shape dimension. The detailed model error is
        // dropped in favour of a plain ValueError.
        auto typed = model::check_shape_dimension(ns, *bound);
        if (!typed.ok()) {
            PyErr_SetString(PyExc_ValueError, "the bound is not a static natural number");
            return std::nullopt;
        }
        return model::PlaceholderDType{model::PlaceholderDType::RangeNat{std::move(typed).value()}};
    }
    if (head != nullptr && PyUnicode_Check(head) && PyUnicode_CompareWithASCIIString(head, "label") == 0) {
        std::optional<std::string> name = utf8_string(PyTuple_GetItem(obj, 1));
        if (!name) return std::nullopt;
        return model::PlaceholderDType{model::PlaceholderDType::CategoryLabel{Symbol(*name)}};
    }
    model::PlaceholderDType::Tuple t;
    // Whatever is not a tagged pair is read component by component. (0, ("less_than", 5)) has an
    // integer head, so it gives two components: an Integer scalar and a range bounded by 5. A pair
    // with an unknown string as its head ends in the TypeError above, raised for that string.
    for (Py_ssize_t i = 0; i < PyTuple_Size(obj); ++i) {
        std::optional<model::PlaceholderDType> c = read_dtype(PyTuple_GetItem(obj, i), ns);
        if (!c) return std::nullopt;
        t.components.push_back(std::move(*c));
    }
    return model::PlaceholderDType{std::move(t)};
}

// Builds the placeholder directly as an array representation, with ndim located at the call site.
// Only the dtype and the shape entries go through checks against the namespace.
PyObject* placeholder(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        static const char* kw[] = {"name", "ndim", "dtype", "shape", "jagged", "description", "latex", nullptr};
        PyObject *name, *dtype, *shape = Py_None, *description = Py_None, *latex = Py_None;
        unsigned long long ndim = 0;
        int jagged = 0;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "UKO|OpOO", const_cast<char**>(kw), &name, &ndim, &dtype,
                                         &shape, &jagged, &description, &latex)) {
            return nullptr;
        }
        model::Namespace ns;
        ast::SourceSpan site = capture_source_span();
        std::optional<std::string> n = utf8_string(name);
        if (!n) return nullptr;
        std::optional<model::PlaceholderDType> d = read_dtype(dtype, ns);
        if (!d) return nullptr;
        // The shape starts as absent, which differs from a shape whose entries are all unknown:
        // None leaves it absent, while (None, None) stores two empty entries.
        model::PlaceholderRepr::Array array{ast::located<uint64_t>(ndim, site), std::nullopt, jagged != 0};
        if (shape != Py_None) {
            std::vector<std::optional<TExprBox>> entries;
            // Copying into a tuple accepts any iterable and keeps the items alive while the loop
            // uses borrowed references to them.
            PyRef items = PyRef::steal(PySequence_Tuple(shape));
            if (!items) return nullptr;
            for (Py_ssize_t i = 0; i < PyTuple_Size(items.get()); ++i) {
                PyObject* item = PyTuple_GetItem(items.get(), i);
                if (item == Py_None) {
                    // An unknown length keeps its place as an empty entry, so later entries stay
                    // on their axes: (3, None) gives a checked 3 followed by an empty one.
                    entries.emplace_back();
                    continue;
                }
                std::optional<UExprBox> e = extract_expression_like(item);
                if (!e) return nullptr;
                auto typed = model::check_shape_dimension(ns, *e);
                if (!typed.ok()) {
                    PyErr_SetString(PyExc_ValueError, "a shape entry is not a static natural number");
                    return nullptr;
                }
                entries.emplace_back(std::move(typed).value());
            }
            array.shape = std::move(entries);
        }
        model::Placeholder p{Symbol(*n), model::PlaceholderRepr{std::move(array)}, std::move(*d), {}, {}};
        if (!read_optional_text(description, p.description) || !read_optional_text(latex, p.custom_latex)) {
            return nullptr;
        }
        return placeholder_into_py(std::move(p), site);
    });
}

// Unlike the other probes, this one infers the type of its expression, and the named expression
// stores the typed result instead of what the caller passed.
PyObject* named_expr(PyObject*, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        static const char* kw[] = {"name", "definition", "description", "latex", "save_in_vesk", nullptr};
        PyObject *name, *definition, *description = Py_None, *latex = Py_None;
        int save = 0;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "UO|OOp", const_cast<char**>(kw), &name, &definition,
                                         &description, &latex, &save)) {
            return nullptr;
        }
        ast::SourceSpan site = capture_source_span();
        std::optional<std::string> n = utf8_string(name);
        // A failed name skips the extraction, so the test of def below covers both values and the
        // name can be dereferenced later.
        std::optional<UExprBox> def = n ? extract_expression_like(definition) : std::nullopt;
        if (!def) return nullptr;
        model::Namespace ns;
        auto typed = model::infer_in(ns, *def);
        // Inference reports a type error, which has to be lifted to a model error before
        // raise_failure can take it.
        if (!typed.ok()) return raise_failure(model::lift_type_error(typed.error())), nullptr;
        model::NamedExpr e{Symbol(*n), std::move(typed).value(), {}, {}, save != 0};
        if (!read_optional_text(description, e.description) || !read_optional_text(latex, e.custom_latex)) {
            return nullptr;
        }
        return named_expr_into_py(std::move(e), site);
    });
}

// The text of the typed expression an object holds, or None.
PyObject* typed_expression_text(PyObject*, PyObject* obj) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        std::string out;
        // An object without a typed expression is an ordinary answer here, not an error, so a test
        // can pass objects of other kinds.
        if (!typed_expression_object_text(obj, out)) Py_RETURN_NONE;
        return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
    });
}

// The functions taking keywords have three parameters, so they are cast to the two-parameter
// PyCFunction, and METH_KEYWORDS makes the interpreter call them with all three. The table must
// have static storage, because each function object keeps a pointer to its entry. The null entry
// ends the loop below.
PyMethodDef g_declaration_probes[] = {
    {"typed_expression_text", typed_expression_text, METH_O, nullptr},
    {"category_label", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(category_label)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"decision_var", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decision_var)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"placeholder", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(placeholder)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"named_expr", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(named_expr)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0, or -1 with a Python error set at the first function that cannot be made or attached;
// those attached before it stay on the module.
int add_declaration_probes(PyObject* testing) {
    for (PyMethodDef* def = g_declaration_probes; def->ml_name != nullptr; ++def) {
        // The functions are created without a self object, which is why the probes leave their
        // first parameter unnamed. Setting the attribute takes its own reference, so this one can
        // be released at the end of each pass.
        PyRef f = PyRef::steal(PyCMethod_New(def, nullptr, nullptr, nullptr));
        if (!f || PyObject_SetAttrString(testing, def->ml_name, f.get()) != 0) return -1;
    }
    return 0;
}

}  // namespace tovelin::python
