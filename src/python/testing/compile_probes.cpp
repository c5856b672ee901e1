// python/testing/compile_probes.cpp - the compile road's conversions, for tests.
#include "python/testing/compile_probes.h"

#include <memory>
#include <string>

#include "compiler/compile/family_rows.h"
#include "compiler/compile/hint_conversion.h"
#include "compiler/eval/row_template.h"
#include "compiler/values/compiler_error.h"
#include "constraint_detection/detect.h"
#include "engine_rules/model_egraph.h"
#include "model/parameters/instance_check.h"
#include "compiler/values/typing_errors.h"
#include "python/boundary.h"
#include "python/errors/call_site.h"
#include "python/errors/compiler_error_converters.h"
#include "python/conversion/data_to_python.h"
#include "python/classes/detection_settings.h"
#include "python/classes/problem_object.h"
#include "python/conversion/instance_data_reader.h"
#include "python/conversion/py_text.h"
#include "python/errors/type_error_converters.h"
#include "python/testing/declaration_probes.h"
#include "zarnic/relations/parallel_settings.h"

namespace tovelin::python {

namespace {

using namespace model;

// Shows how a detection setting is read, as a tuple of iteration limit, hint limit, hint kinds,
// match limit, ban length and whether a report path is set. It takes the same two reading steps as
// the detection_egraph probes below, so a setting means the same in all three.
PyObject* read_detection(PyObject*, PyObject* value) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        std::optional<DetectionSettings> settings = read_optional_constraint_detection(value);
        if (!settings) return nullptr;
        std::optional<ConstraintDetectionOptions> options = detection_options_from_config(*settings);
        if (!options) Py_RETURN_NONE;
        PyRef kinds = PyRef::steal(PyList_New(0));
        // The kinds are tested in this fixed order and listed by their enum number, so the result
        // does not depend on how the options store them.
        for (HintKind k : {HintKind::OneHot, HintKind::Sos1}) {
            PyRef n = PyRef::steal(PyLong_FromLong(static_cast<long>(k)));
            if (options->hints.contains(k)) PyList_Append(kinds.get(), n.get());
        }
        // An absent limit becomes None, which keeps it distinct from a limit of 0. Both branches
        // return a new reference, as the "N" format below requires.
        auto count = [](const std::optional<uint64_t>& n) -> PyObject* {
            if (!n) Py_RETURN_NONE;
            return PyLong_FromUnsignedLongLong(*n);
        };
        // "N" takes over the references count returns, while "O" adds one, so kinds can still
        // release its own. "K" reads an unsigned long long from the variable arguments, hence the
        // exact casts.
        return Py_BuildValue("(NNOKKO)", count(options->max_iter), count(options->max_hints), kinds.get(),
                             static_cast<unsigned long long>(options->match_limit),
                             static_cast<unsigned long long>(options->ban_length),
                             options->report_path ? Py_True : Py_False);
    });
}

// Builds an element type from a small Python description: an int picks a scalar, a list gives the
// labels of a category, and a tuple combines component types recursively. For example, (0, ["a",
// 7]) is a tuple of an integer and a category with the labels "a" and 7. Returns nullopt as soon
// as a label or component cannot be read.
std::optional<ResolvedDType> dtype_from(PyObject* d) {
    static constexpr ast::ScalarKind kKinds[] = {ast::ScalarKind::Integer, ast::ScalarKind::Float,
                                                 ast::ScalarKind::Binary, ast::ScalarKind::Natural};
    // The mask keeps the index within the four table entries: 1 gives Float, and 5 & 3 is 1, so 5
    // gives Float too. Reordering the table changes what the numbers in callers mean.
    if (PyLong_Check(d)) return ResolvedDType{ResolvedDType::Scalar{kKinds[PyLong_AsLong(d) & 3]}};
    if (PyList_Check(d)) {
        auto def = std::make_shared<CategoryLabelDef>();
        def->name = Symbol("L");
        for (Py_ssize_t i = 0; i < PyList_Size(d); ++i) {
            PyObject* item = PyList_GetItem(d, i);
            // Integer and text labels become different key types, so 1 and "1" remain distinct
            // labels.
            if (PyLong_Check(item)) {
                def->labels.insert(PrimitiveKey{static_cast<int64_t>(PyLong_AsLongLong(item))});
            } else {
                std::optional<std::string> text = utf8_string(item);
                if (!text) return std::nullopt;
                def->labels.insert(PrimitiveKey{std::move(*text)});
            }
        }
        return ResolvedDType{ResolvedDType::CategoryLabel{std::move(def)}};
    }
    ResolvedDType::Tuple tuple;
    for (Py_ssize_t i = 0; i < PyTuple_Size(d); ++i) {
        // PyTuple_GetItem returns a borrowed reference, which the tuple keeps alive during the
        // recursion.
        std::optional<ResolvedDType> c = dtype_from(PyTuple_GetItem(d, i));
        if (!c) return std::nullopt;
        tuple.components.push_back(std::move(*c));
    }
    return ResolvedDType{std::move(tuple)};
}

// Takes (kind, dtype, lengths, value), checks the value against the placeholder specification
// built from the first three, and converts the checked result back to Python. Comparing input and
// output shows what the reader accepts and how it normalizes values.
PyObject* instance_roundtrip(PyObject*, PyObject* args) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const char* kind;
        PyObject *dtype, *lengths, *value;
        if (!PyArg_ParseTuple(args, "sOOO", &kind, &dtype, &lengths, &value)) return nullptr;
        std::optional<ResolvedDType> element = dtype_from(dtype);
        if (!element) return nullptr;
        std::optional<PlaceholderValueSpec> spec = probe_value_spec(kind, std::move(*element), lengths);
        if (!spec) return nullptr;
        auto checked = check_instance_value<PyInstanceReader>(*spec, {}, PyInstanceValue{PyRef::borrow(value), {}});
        // The comma expression sets the Python exception first and then yields nullptr, the C
        // API's signal that an exception is pending.
        if (!checked.ok()) return pyerr_from_conversion_error(checked.error()), nullptr;
        return instance_data_value_to_python(checked.value());
    });
}

// Declared ahead because nested_parameter and parameter_from call each other.
std::optional<ParameterValue> parameter_from(PyObject* d);

// Reads nested lists down to a stated depth, where dim counts the list levels still to open. With
// dim 2, [[1, 2], [3]] becomes a list of two lists holding the leaves 1, 2 and 3. At dim 0 the
// item goes to parameter_from, so a list found there is read as a tagged array description and not
// as another level.
std::optional<NestedVec<ParameterValue>> nested_parameter(PyObject* d, uint64_t dim) {
    if (dim == 0) {
        std::optional<ParameterValue> v = parameter_from(d);
        if (!v) return std::nullopt;
        return NestedVec<ParameterValue>::leaf(std::move(*v));
    }
    NestedVec<ParameterValue>::List children;
    for (Py_ssize_t i = 0; i < PyList_Size(d); ++i) {
        auto c = nested_parameter(PyList_GetItem(d, i), dim - 1);
        if (!c) return std::nullopt;
        children.push_back(std::move(*c));
    }
    return NestedVec<ParameterValue>::list(std::move(children));
}

// Builds a parameter value from a Python description. Bools, ints, floats and strings stand for
// themselves and a tuple becomes a list value. A Python list is reserved for arrays: ["array",
// dims, items] is a dense one with its items in a flat list, and [tag, nested, dim] a jagged one.
std::optional<ParameterValue> parameter_from(PyObject* d) {
    // This test has to precede the integer test: Python's bool is a subclass of int, so
    // PyLong_Check would accept True and turn it into the number 1.
    if (PyBool_Check(d)) return ParameterValue{d == Py_True};
    if (PyLong_Check(d)) return ParameterValue{Number::integer(PyLong_AsLongLong(d))};
    if (PyFloat_Check(d)) return ParameterValue{Number::floating(PyFloat_AsDouble(d))};
    if (PyUnicode_Check(d)) {
        std::optional<std::string> text = utf8_string(d);
        if (!text) return std::nullopt;
        return ParameterValue{std::move(*text)};
    }
    if (PyTuple_Check(d)) {
        ParameterValue::List items;
        for (Py_ssize_t i = 0; i < PyTuple_Size(d); ++i) {
            auto v = parameter_from(PyTuple_GetItem(d, i));
            if (!v) return std::nullopt;
            items.push_back(std::move(*v));
        }
        return ParameterValue{std::move(items)};
    }
    // Only the exact tag "array" selects the dense form; any other tag falls through to the jagged
    // form at the end.
    const std::string tag = utf8_string(PyList_GetItem(d, 0)).value_or("");
    if (tag == "array") {
        Shape shape;
        PyObject* dims = PyList_GetItem(d, 1);
        for (Py_ssize_t i = 0; i < PyTuple_Size(dims); ++i) shape.push_back(PyLong_AsUnsignedLongLong(PyTuple_GetItem(dims, i)));
        // The items are shared because the producer below is kept inside the delayed array and
        // reads them after this function has returned. Capturing the local by reference would
        // leave it dangling.
        auto items = std::make_shared<std::vector<ParameterValue>>();
        PyObject* list = PyList_GetItem(d, 2);
        for (Py_ssize_t i = 0; i < PyList_Size(list); ++i) {
            auto v = parameter_from(PyList_GetItem(list, i));
            if (!v) return std::nullopt;
            items->push_back(std::move(*v));
        }
        Shape strides(shape.size(), 1);
        // Fills row-major strides from the back, the last axis keeping 1. Shape (2, 3, 4) gives
        // strides[1] = 1 * 4 = 4 and strides[0] = 4 * 3 = 12, so (12, 4, 1). The condition tests a
        // before decrementing it, so shapes with no axis or one axis skip the loop.
        for (size_t a = shape.size(); a-- > 1;) strides[a - 1] = strides[a] * shape[a];
        return ParameterValue{DelayedArray<ParameterValue>(
            shape, make_producer<ParameterValue>([items, strides](Index index) {
                // Maps an index to its place in the flat list. With strides (12, 4, 1), index (1,
                // 2, 3) reads item 12 + 8 + 3 = 23, the last of 24. The description must therefore
                // supply as many items as the product of its dims. An array without axes reads
                // item 0.
                size_t at = 0;
                for (size_t a = 0; a < index.size(); ++a) at += index[a] * strides[a];
                return (*items)[at];
            }))};
    }
    // The depth is read before the nested lists because it alone decides where they end and their
    // leaves begin. It is also stored with the jagged array, so both always agree.
    const uint64_t dim = PyLong_AsUnsignedLongLong(PyList_GetItem(d, 2));
    auto nested = nested_parameter(PyList_GetItem(d, 1), dim);
    if (!nested) return std::nullopt;
    return ParameterValue{DelayedJaggedArray<ParameterValue>::from_jagged(
        std::make_shared<const JaggedArray<ParameterValue>>(JaggedArray<ParameterValue>{std::move(*nested), dim}))};
}

// Converts a described value straight to its Python subscript form, without needing a problem or a
// compile. See parameter_from for the descriptions accepted.
PyObject* subscript_value(PyObject*, PyObject* desc) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        std::optional<ParameterValue> v = parameter_from(desc);
        if (!v) return nullptr;
        return subscript_value_to_py(*v);
    });
}

// Makes n constraints and hands them to the Python conversion. They share the name "c" and differ
// in id and single subscript, both equal to the position: n = 3 gives the ids 0, 1 and 2. Zero
// gives an empty result.
PyObject* constraints(PyObject*, PyObject* n) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        std::vector<vesk::Constraint> out;
        const long count = PyLong_AsLong(n);
        for (long i = 0; i < count; ++i) {
            vesk::Constraint c;
            c.id = vesk::ConstraintID(static_cast<uint64_t>(i));
            c.name = "c";
            c.subscripts = {i};
            out.push_back(std::move(c));
        }
        return constraints_into_py(std::move(out));
    });
}

// Gives a fixed example message for each variant name it knows, so that tests can check the
// converted exception without provoking the error in a real compile. "TypeError" is absent because
// raise_compiler_error builds that one itself. Other names give nullopt.
std::optional<compiler::CompilerErrorMessage> sample_compiler_error(const std::string& variant) {
    using namespace compiler;
    if (variant == "MissingPlaceholderValue") return CompilerErrorMessage(ce::MissingPlaceholderValue{Symbol("N"), "Placeholder(name=N)"});
    if (variant == "UndefinedInstanceValue") {
        return CompilerErrorMessage(ce::UndefinedInstanceValue{Symbol("M"), {Symbol("b"), Symbol("a")}});
    }
    if (variant == "StepCannotBeZero") return CompilerErrorMessage(ce::StepCannotBeZero{"range"});
    if (variant == "Impossible") return CompilerErrorMessage(ce::Impossible{"no value"});
    if (variant == "NamespaceError") {
        return CompilerErrorMessage(NamespaceError{NamespaceError::UndefinedParameter{Symbol("q"), {}, {}, {}, {}}});
    }
    if (variant == "ConversionError") {
        return CompilerErrorMessage(ast::ConversionError{ast::ConversionError::DivideByZero{"x"}});
    }
    return std::nullopt;
}

PyObject* raise_compiler_error(PyObject*, PyObject* args) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const char* variant;
        PyObject* frames;
        if (!PyArg_ParseTuple(args, "sO", &variant, &frames)) return nullptr;
        std::vector<ast::SourceSpan> sites;
        for (Py_ssize_t i = 0; i < PyList_Size(frames); ++i) {
            const char* file;
            unsigned long long l1, c1, l2, c2;
            if (!PyArg_ParseTuple(PyList_GetItem(frames, i), "sKKKK", &file, &l1, &c1, &l2, &c2)) return nullptr;
            sites.push_back(to_source_span(SourceRange{file, {l1, c1}, {l2, c2}}));
        }
        // This variant follows the path of an error found while typing: it starts as a typing
        // error, gains a typing frame and is then converted to a compiler error.
        if (std::string(variant) == "TypeError") {
            // A type error with one typing frame, carried into the compiler.
            typing::TypeError t(typing::TypeErrorMessage(typing::te::UnboundVariable{Symbol("q"), {}}));
            // The first site becomes the typing frame, so this variant needs at least one; at(0)
            // throws on an empty list.
            t.push_frame(typing::TypeFrame(typing::frame::CheckTerm{"q + 1", "natural", sites.at(0)}));
            compiler::CompilerError e = compiler::from_type_error(std::move(t));
            // Starts at 1 because site 0 is already used by the typing frame. With three sites,
            // the error carries one typing site and two compiler frames.
            for (size_t i = 1; i < sites.size(); ++i) e.push_frame(CompilerFrame{CompilerFrame::CreateCompiler{sites[i]}});
            return pyerr_from_compiler_error(e), nullptr;
        }
        std::optional<compiler::CompilerErrorMessage> message = sample_compiler_error(variant);
        // An unknown variant name is a mistake in the calling test, so it is reported as an
        // internal error and cannot be confused with one of the samples.
        if (!message) throw InternalError("internal error: no sample of that compiler error");
        compiler::CompilerError e = compiler::compiler_error(std::move(*message));
        // Frames are pushed in the order of the Python list, so the last entry is the last one
        // pushed.
        for (const ast::SourceSpan& site : sites) e.push_frame(CompilerFrame{CompilerFrame::CreateCompiler{site}});
        return pyerr_from_compiler_error(e), nullptr;
    });
}

// Switches row templates on or off for the compiler and returns the setting before, which a test
// can pass back to restore it.
PyObject* set_row_templates(PyObject*, PyObject* on) {
    const int wanted = PyObject_IsTrue(on);
    // PyObject_IsTrue gives -1 when the object's own truth test raises. The setting is then left
    // as it was and the exception passes on.
    if (wanted < 0) return nullptr;
    const bool was = compiler::row_templates_enabled();
    compiler::set_row_templates_enabled(wanted != 0);
    return PyBool_FromLong(was ? 1 : 0);
}

// set_family_parts(threads, rows, min_rows): how long families are cut into
// parts (threads 0: the machine's; 1: no parts); returns the settings before.
PyObject* set_family_parts(PyObject*, PyObject* args) {
    unsigned long long threads = 0, rows = 0, min_rows = 0;
    if (!PyArg_ParseTuple(args, "KKK", &threads, &rows, &min_rows)) return nullptr;
    // Read before the new settings are stored. The returned tuple has the order of the arguments,
    // so a test can restore the settings by unpacking it into another call.
    const compiler::FamilyPartSettings was = compiler::family_part_settings();
    compiler::set_family_part_settings(compiler::FamilyPartSettings{threads, rows, min_rows});
    return Py_BuildValue("(KKK)", static_cast<unsigned long long>(was.threads), static_cast<unsigned long long>(was.rows),
                         static_cast<unsigned long long>(was.min_rows));
}

// set_engine_pool(threads[, forced]): the worker threads of the rule engines
// that the analyses (constraint detection, LaTeX refinement) make from now on,
// 1 for none; with a pool and `forced` true (the default) every parallel
// cut-off is 0, so that every step of those small engines that can run on the
// pool does; with `forced` false the process's cut-offs stay. Returns the
// threads before.
PyObject* set_engine_pool(PyObject*, PyObject* args) {
    PyObject* count;
    // The "p" argument is optional and the parser leaves this variable alone when it is omitted,
    // which makes true the default.
    int forced = 1;
    if (!PyArg_ParseTuple(args, "O|p", &count, &forced)) return nullptr;
    const size_t threads = PyLong_AsSize_t(count);
    // The largest size_t is also the error marker of PyLong_AsSize_t, so only a pending exception
    // proves that the conversion failed. It is checked before anything changes, so a bad count
    // leaves the pool and cut-offs as they were.
    if (threads == static_cast<size_t>(-1) && PyErr_Occurred()) return nullptr;
    // Static, because the changed cut-offs have to outlast this call: they hold for as long as
    // this object lives, which is until the next successful call.
    static std::unique_ptr<zarnic::ScopedParallelCutoffs> cutoffs;
    const size_t was = engine::model_engine_threads();
    // The old scope must end before a new one begins. Without this, make_unique would build the
    // new object first and the assignment would then destroy the old one, ending the scopes in the
    // wrong order. It also drops the zero cut-offs when the new call asks for one thread or for no
    // forcing.
    cutoffs.reset();
    if (threads > 1 && forced) cutoffs = std::make_unique<zarnic::ScopedParallelCutoffs>(zarnic::cutoffs_at(0));
    engine::set_model_engine_threads(threads);
    return PyLong_FromSize_t(was);
}

// detection_egraph_rows(problem, setting): the rows of the detection engine
// once its schedule has run, for the setting as eval_problem reads it (None:
// the defaults); None when the setting disables detection.
PyObject* detection_egraph_rows(PyObject*, PyObject* args) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *problem, *setting;
        if (!PyArg_ParseTuple(args, "OO", &problem, &setting)) return nullptr;
        // The type check has to come before problem_value, which reads the object as a problem.
        if (!downcast(problem, g_problem_class)) return nullptr;
        std::optional<DetectionSettings> settings = read_optional_constraint_detection(setting);
        if (!settings) return nullptr;
        std::optional<ConstraintDetectionOptions> options = detection_options_from_config(*settings);
        if (!options) Py_RETURN_NONE;
        auto rows = detection::detection_egraph_rows(problem_value(problem).problem, std::move(*options));
        // A detection failure is first turned into a compiler error, so it reaches Python through
        // the same converter as the errors of raise_compiler_error.
        if (!rows.ok()) return pyerr_from_compiler_error(compiler::from_detection_error(std::move(rows).error())), nullptr;
        return PyLong_FromSize_t(*rows);
    });
}

// detection_egraph_tables(problem, setting, report_path): (name, rows, digest,
// canonical digest: blind to row order and id numbering) of every table of the detection engine once its schedule has run, in
// declaration order; with `report_path` a string, the run report is written
// there as JSON. None when the setting disables detection.
PyObject* detection_egraph_tables(PyObject*, PyObject* args) {
    // Prepares its input like detection_egraph_rows but returns one tuple per table. With two runs
    // to compare, a differing digest beside an equal canonical digest points to a change of row
    // order or id numbering only.
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *problem, *setting, *report_path;
        if (!PyArg_ParseTuple(args, "OOO", &problem, &setting, &report_path)) return nullptr;
        if (!downcast(problem, g_problem_class)) return nullptr;
        std::optional<DetectionSettings> settings = read_optional_constraint_detection(setting);
        if (!settings) return nullptr;
        std::optional<ConstraintDetectionOptions> options = detection_options_from_config(*settings);
        if (!options) Py_RETURN_NONE;
        // None keeps a report path that the setting itself may have given; a string replaces it
        // for this run.
        if (report_path != Py_None) {
            std::optional<std::string> path = utf8_string(report_path);
            if (!path) return nullptr;
            options->report_path = std::move(*path);
        }
        auto tables = detection::detection_egraph_tables(problem_value(problem).problem, std::move(*options));
        if (!tables.ok()) return pyerr_from_compiler_error(compiler::from_detection_error(std::move(tables).error())), nullptr;
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const detection::EngineTableDigest& t : *tables) {
            PyRef name = PyRef::steal(PyUnicode_FromStringAndSize(t.name.data(), static_cast<Py_ssize_t>(t.name.size())));
            if (!name) return nullptr;
            // "O" adds a reference for the tuple, so name can release its own at the end of the
            // pass. PyList_Append likewise takes its own reference to item.
            PyRef item = PyRef::steal(Py_BuildValue("(OnKK)", name.get(), static_cast<Py_ssize_t>(t.rows),
                                                    static_cast<unsigned long long>(t.digest),
                                                    static_cast<unsigned long long>(t.canonical)));
            if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
        }
        // Passes ownership to the caller. On the early returns above, the PyRef frees the partly
        // filled list instead.
        return list.release();
    });
}

// detection_runs(): how many detection runs this process has begun.
PyObject* detection_runs(PyObject*, PyObject*) {
    return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(detection::detection_runs()));
}

// reused_hint_conversions(): how many compiles of this process took the
// hints an earlier compile of the problem converted, converting none.
PyObject* reused_hint_conversions(PyObject*, PyObject*) {
    return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(compiler::reused_hint_conversions()));
}

// set_declaring_ahead(flag): whether problems made from now on begin
// declaring the detection engine ahead of the first compile; returns the
// setting before. Turned off, the engine the module's loading declared ahead
// is dropped, so that the next detecting compile declares it itself.
PyObject* set_declaring_ahead(PyObject*, PyObject* arg) {
    const int on = PyObject_IsTrue(arg);
    if (on < 0) return nullptr;
    // The detection function stores the new flag and returns the one before, so no separate read
    // is needed here.
    return PyBool_FromLong(detection::set_declaring_ahead(on != 0));
}

// set_hint_handover_chunk(hints): how many hints a detection search hands
// over at a time for the compile to convert while it reads out the rest, 0
// for all of them at its end; returns the setting before.
PyObject* set_hint_handover_chunk(PyObject*, PyObject* arg) {
    const size_t hints = PyLong_AsSize_t(arg);
    // As in set_engine_pool, the pending exception tells a failed conversion from the largest
    // size. A negative number fails here and changes nothing.
    if (hints == static_cast<size_t>(-1) && PyErr_Occurred()) return nullptr;
    return PyLong_FromSize_t(detection::set_hint_handover_chunk(hints));
}

// set_hint_rebuild_chunk(rows): how many rows of the detected hints' listing
// a detection search builds the terms of at a time as it decodes them, 0 for
// all of them before the first; returns the setting before.
PyObject* set_hint_rebuild_chunk(PyObject*, PyObject* arg) {
    // Accepts the same range as set_hint_handover_chunk, but sets the engine's building of terms
    // and not the handover to the compile, so the two can be varied independently.
    const size_t rows = PyLong_AsSize_t(arg);
    if (rows == static_cast<size_t>(-1) && PyErr_Occurred()) return nullptr;
    return PyLong_FromSize_t(engine::set_hint_rebuild_chunk(rows));
}

// The flag of each entry must match how its function reads its second parameter: METH_O passes the
// argument itself, METH_VARARGS a tuple for PyArg_ParseTuple, and METH_NOARGS null. The table
// needs static storage because the function objects keep pointers to its entries. The entry with a
// null name ends the loop in add_compile_probes, so new probes go before it.
PyMethodDef g_compile_probes[] = {
    {"set_hint_handover_chunk", set_hint_handover_chunk, METH_O, nullptr},
    {"set_hint_rebuild_chunk", set_hint_rebuild_chunk, METH_O, nullptr},
    {"set_declaring_ahead", set_declaring_ahead, METH_O, nullptr},
    {"detection_runs", detection_runs, METH_NOARGS, nullptr},
    {"reused_hint_conversions", reused_hint_conversions, METH_NOARGS, nullptr},
    {"detection_egraph_rows", detection_egraph_rows, METH_VARARGS, nullptr},
    {"detection_egraph_tables", detection_egraph_tables, METH_VARARGS, nullptr},
    {"set_row_templates", set_row_templates, METH_O, nullptr},
    {"set_family_parts", set_family_parts, METH_VARARGS, nullptr},
    {"set_engine_pool", set_engine_pool, METH_VARARGS, nullptr},
    {"raise_compiler_error", raise_compiler_error, METH_VARARGS, nullptr},
    {"read_constraint_detection", read_detection, METH_O, nullptr},
    {"instance_roundtrip", instance_roundtrip, METH_VARARGS, nullptr},
    {"subscript_value", subscript_value, METH_O, nullptr},
    {"constraints", constraints, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Adds the probes to the given object as attributes, under the names in the table. Returns 0, or
// -1 with a Python exception set at the first failure; probes added before that point stay on the
// object.
int add_compile_probes(PyObject* testing) {
    for (PyMethodDef* def = g_compile_probes; def->ml_name != nullptr; ++def) {
        // No self is bound, so each probe receives null as its first parameter and must not use
        // it. The attribute holds its own reference once set, and f releases the one made here.
        PyRef f = PyRef::steal(PyCMethod_New(def, nullptr, nullptr, nullptr));
        if (!f || PyObject_SetAttrString(testing, def->ml_name, f.get()) != 0) return -1;
    }
    return 0;
}

}  // namespace tovelin::python
