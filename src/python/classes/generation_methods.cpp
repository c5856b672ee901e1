// python/classes/generation_methods.cpp - Problem.generate_random_dataset and Problem.generate_random_instance.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "generation/dataset.h"
#include "python/boundary.h"
#include "python/classes/class_glue.h"
#include "python/classes/compiler_object.h"
#include "python/classes/detection_settings.h"
#include "python/classes/expression_slots.h"
#include "python/classes/problem_object.h"
#include "python/conversion/arguments.h"
#include "python/conversion/data_to_python.h"
#include "python/conversion/dtype_arguments.h"
#include "python/conversion/py_collections.h"
#include "python/conversion/py_text.h"
#include "python/errors/compiler_error_converters.h"
#include "python/errors/error_converters.h"
#include "python/functions/generation_functions.h"
#include "python/py_ref.h"
#include "python/errors/type_mismatch.h"

namespace tovelin::python {

namespace generation_methods {
namespace {

using PK = ParameterKind;
// With these flags CPython passes positional values first in args, keyword values right after
// them, and the keyword names as a tuple in kwnames. A call such as generate_random_dataset(d,
// seed=3) arrives with nargs 1, args[1] holding 3 and kwnames ("seed",). That is why the methods
// below hand all three to bind_arguments instead of indexing args themselves.
constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;

// Leaves a Python exception pending and returns nothing, so the caller must still return its own
// failure value. Each generation frame becomes a text-only traceback frame, in the order
// call_stack() gives them; kind, code, message and the internal flag come from the nested error
// message.
void pyerr_from_generation_error(const generation::InstanceGenerationError& error) {
    std::vector<TracebackFrame> frames;
    frames.reserve(error.call_stack().size());
    for (const model::InstanceGenerationFrame& f : error.call_stack()) {
        frames.push_back(TracebackFrame{f.text(), false, {}});
    }
    const generation::InstanceGenerationErrorMessage& m = error.error();
    raise_error_with_call_stack(m.exception_kind(), m.code(), m.message(), frames, m.is_internal());
}

//! default, options and seed read into a request; nothing, with an exception pending, on failure.
std::optional<generation::GenerationRequest> read_request(PyObject* default_arg, PyObject* options, PyObject* seed) {
    // Members that no argument fills keep the defaults of GenerationRequest. Every failure path
    // below uses the comma operator: the argument note is added to the pending exception first,
    // then the empty optional is returned.
    generation::GenerationRequest request;
    if (default_arg != nullptr) {
        std::optional<generation::RangeParameter> p = parse_range_parameter(default_arg);
        if (!p) return add_argument_note("default"), std::nullopt;
        request.default_parameter = std::move(*p);
    }
    // Only an omitted argument skips this block. None goes on to the mapping conversion, unlike a
    // None seed, which counts as omitted.
    if (options != nullptr) {
        PyRef dict = dict_of_mapping(options);
        if (!dict) {
            // An exception that the conversion already raised is kept; the generic conversion
            // error is raised only when none is pending, so that the note below has an exception
            // to attach to.
            if (!PyErr_Occurred()) raise_cannot_convert(options, "PyDict");
            return add_argument_note("options"), std::nullopt;
        }
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(dict.get(), &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                raise_cannot_convert(key, "PyString");
                return add_argument_note("options"), std::nullopt;
            }
            Py_ssize_t n = 0;
            // This fails with an exception pending when the key has no UTF-8 form, for instance a
            // lone surrogate. The length is taken along with the pointer so that a key containing
            // a NUL character is copied whole at insertion instead of being cut short.
            const char* utf8 = PyUnicode_AsUTF8AndSize(key, &n);
            if (utf8 == nullptr) return add_argument_note("options"), std::nullopt;
            std::optional<generation::RangeParameter> p = parse_range_parameter(value);
            if (!p) return add_argument_note("options"), std::nullopt;
            request.options.insert_or_assign(std::string(utf8, static_cast<size_t>(n)), std::move(*p));
        }
    }
    // Omitted and None both leave request.seed unset. PyLong_Check also accepts bool, a subclass
    // of int, so True is read as 1. Other types get a TypeError, even if they define __index__.
    if (seed != nullptr && seed != Py_None) {
        const unsigned long long s = PyLong_Check(seed) ? PyLong_AsUnsignedLongLong(seed) : (PyErr_Format(
            PyExc_TypeError, "'%s' object cannot be interpreted as an integer", type_name_for_message(seed).value_or("object").c_str()), 0ull);
        // The return value alone cannot reveal a failure: PyLong_AsUnsignedLongLong returns 2**64
        // - 1 on error, which is also a valid seed. Seeds of -1 or 2**64 leave an OverflowError
        // pending and are caught here, while 2**64 - 1 passes.
        if (PyErr_Occurred()) return add_argument_note("seed"), std::nullopt;
        request.seed = s;
    }
    return request;
}

//! The generated data as Python objects by name; category labels as lists of str.
PyRef dataset_entries(const generation::GeneratedDataset& data, std::vector<std::pair<std::string, PyObject*>>& out) {
    // The dict owns the values, and the pointers placed in out are borrowed from it. A caller that
    // uses out must therefore keep the returned reference alive. An empty result means that an
    // exception is pending.
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return {};
    for (const auto& [name, labels] : data.category_labels) {
        // PyList_New leaves its slots null until they are filled. An early return in the loop is
        // still fine, because releasing a partly filled list skips null slots.
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(labels.size())));
        if (!list) return {};
        for (size_t i = 0; i < labels.size(); ++i) {
            poll_interrupt();
            PyObject* text = PyUnicode_FromStringAndSize(labels[i].data(), static_cast<Py_ssize_t>(labels[i].size()));
            if (text == nullptr) return {};
            // PyList_SetItem takes over the reference to text, so text must not be released here.
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), text);
        }
        // PyDict_SetItemString adds its own reference, so the local list reference can end with
        // the loop body. The name is copied into a std::string to get the terminating NUL that the
        // call needs.
        if (PyDict_SetItemString(dict.get(), std::string(name.str()).c_str(), list.get()) != 0) return {};
    }
    // Placeholders go in after the labels; an equal name would replace the label entry, since a
    // dict holds one value per key.
    for (const auto& [name, value] : data.placeholders) {
        PyRef v = PyRef::steal(instance_data_value_to_python(value));
        if (!v || PyDict_SetItemString(dict.get(), std::string(name.str()).c_str(), v.get()) != 0) return {};
    }
    // The pairs are collected only once the dict is complete, so each pointer is the value finally
    // stored under its name.
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict.get(), &pos, &key, &value)) out.emplace_back(utf8_text(key).value_or(std::string_view()).data(), value);
    return dict;
}

// Turns both kinds of failure into a pending Python exception, so callers only have to test for an
// empty optional. The request is taken by value because it is moved into the generator.
std::optional<generation::GeneratedDataset> generate(const ProblemValue& problem, generation::GenerationRequest req) {
    auto data = generation::generate_random_dataset(problem.problem.ns, std::move(req));
    if (!data.ok()) {
        if (const auto* c = std::get_if<compiler::CompilerError>(&data.error())) {
            pyerr_from_compiler_error(*c);
        } else {
            // std::get relies on the error being one of two alternatives: whatever is not a
            // CompilerError must be an InstanceGenerationError, otherwise it throws
            // std::bad_variant_access.
            pyerr_from_generation_error(std::get<generation::InstanceGenerationError>(data.error()));
        }
        return std::nullopt;
    }
    return std::move(data).value();
}

// The order here fixes the indices in the bound arguments: b[0] is default, b[1] options and b[2]
// seed. All three are optional, and an omitted one stays null, which read_request tests for.
constexpr Parameter kDatasetParams[] = {{"default", PK::PositionalOrKeyword, false},
                                        {"options", PK::PositionalOrKeyword, false},
                                        {"seed", PK::PositionalOrKeyword, false}};

// Binds the arguments, borrows the problem, reads the request, draws the data and converts it.
// Each step returns null at once on failure, with the exception already set by the helper that
// failed.
PyObject* generate_random_dataset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<3> b;
        if (!bind_arguments(Signature{"generate_random_dataset", kDatasetParams}, args, nargs, kwnames, b)) {
            return nullptr;
        }
        // The borrow lives until the lambda returns, so it covers both the drawing and the
        // conversion to Python objects.
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        std::optional<generation::GenerationRequest> request = read_request(b[0], b[1], b[2]);
        if (!request) return nullptr;
        std::optional<generation::GeneratedDataset> data = generate(problem_value(self), std::move(*request));
        if (!data) return nullptr;
        std::vector<std::pair<std::string, PyObject*>> entries;
        // The caller receives ownership of the dict. The borrowed pointers in entries are not
        // needed for this method and go away with the vector.
        return dataset_entries(*data, entries).release();
    });
}

// The first three entries must stay in the same order as in kDatasetParams, because both methods
// pass b[0] to b[2] to read_request.
constexpr Parameter kInstanceParams[] = {{"default", PK::PositionalOrKeyword, false},
                                         {"options", PK::PositionalOrKeyword, false},
                                         {"seed", PK::PositionalOrKeyword, false},
                                         {"fixed_variables", PK::PositionalOrKeyword, false},
                                         {"prune_unused_dec_vars", PK::PositionalOrKeyword, false},
                                         {"constraint_detection", PK::PositionalOrKeyword, false}};

// Shares the reading and drawing steps with generate_random_dataset, then compiles the problem
// with the result. All arguments are read before anything is drawn, so a bad constraint_detection
// is reported without the cost of generating data.
PyObject* generate_random_instance(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<6> b;
        if (!bind_arguments(Signature{"generate_random_instance", kInstanceParams}, args, nargs, kwnames, b)) {
            return nullptr;
        }
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        std::optional<generation::GenerationRequest> request = read_request(b[0], b[1], b[2]);
        if (!request) return nullptr;
        auto fixed = read_fixed_variables_arg(b[3]);
        if (!fixed) return nullptr;
        bool prune = false;
        // Only an omitted argument keeps false; None is passed to read_bool like any other value.
        if (b[4] != nullptr) {
            std::optional<bool> p = read_bool(b[4]);
            if (!p) return add_argument_note("prune_unused_dec_vars"), nullptr;
            prune = *p;
        }
        std::optional<model::DetectionSettings> settings = read_optional_constraint_detection(b[5]);
        if (!settings) return nullptr;
        const ProblemValue& problem = problem_value(self);
        std::optional<generation::GeneratedDataset> data = generate(problem, std::move(*request));
        if (!data) return nullptr;
        // The drawn data reaches the compiler as Python values, exactly as a user would pass it.
        std::vector<std::pair<std::string, PyObject*>> entries;
        // The holder must stay in scope until compile_problem_once returns, since entries contains
        // only pointers borrowed from this dict.
        PyRef holder = dataset_entries(*data, entries);
        if (!holder) return nullptr;
        return compile_problem_once(problem, entries, std::move(*fixed), prune, *settings);
    });
}

// The part of each doc string up to the "--" line is read by CPython as the text signature shown
// by inspect and help, so it has to be kept in step with the parameter tables above. The null
// entry ends the table.
PyMethodDef kGenerationMethods[] = {
    {"generate_random_dataset", TOVELIN_FASTCALL(generate_random_dataset), kFlags,
     "generate_random_dataset($self, default=..., options=..., seed=None)\n--\n\n"
     "Draws random instance data for every placeholder and category label of the problem.\n\n"
     "The result is a dictionary from names to values that `Problem.eval` and `Compiler.from_problem` accept as "
     "instance data.\n\n"
     ":param default: the range parameter of every placeholder without an entry in `options`: a dict with the "
     "optional entries \"size\" (lengths of dimensions whose length is not fixed, keys of partial dictionaries), "
     "\"value\" (element values; [-5, 5] when absent) and \"keys\" (labels). Omitted: values from [-5, 5].\n"
     ":param options: range parameters by placeholder or category-label name. A category label needs an entry "
     "with \"keys\" (its labels) or \"size\" (how many labels Name_0, Name_1, ... to make).\n"
     ":param seed: seeds the generator (xoshiro256** seeded through SplitMix64, the same on every machine); "
     "None draws the seed from the operating system.\n\n"
     "An interval is a number (one point), a `range` with step 1, a pair `(lower, upper)` whose ends are "
     "numbers, `None`, or bounds \"Unbounded\", {\"Included\": a}, {\"Excluded\": a}, a dict with \"start\" and "
     "\"end\", or what the functions of `tovelin.generation`, `tovelin.generation.size` and "
     "`tovelin.generation.value` return.\n\n"
     "Two rules are kept as they are so that seeded data stays the same: an integer element is a float drawn "
     "from the value range and truncated toward zero, so a range without a whole number in it, such as "
     "[0.2, 0.8], gives 0; a binary element is a natural drawn from the value range mapped to 1 when positive, "
     "so the default range gives 1 with probability 5/6."},
    {"generate_random_instance", TOVELIN_FASTCALL(generate_random_instance), kFlags,
     "generate_random_instance($self, default=..., options=..., seed=None, fixed_variables=None, "
     "prune_unused_dec_vars=False, constraint_detection=None)\n--\n\n"
     "Draws random instance data as `generate_random_dataset` does and compiles the problem with it into a "
     "`vesk.v1.Instance`; `fixed_variables`, `prune_unused_dec_vars` and `constraint_detection` are those of "
     "`Problem.eval`."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace
}  // namespace generation_methods

// Adds these methods to the registry of the Problem class, to which namespace_object.cpp adds its
// query methods as well. The two null fields mean that this table brings no further items, such as
// type slots.
TOVELIN_REGISTER_METHOD_TABLE(g_problem_methods, (ItemTable{generation_methods::kGenerationMethods, nullptr, nullptr}));

}  // namespace tovelin::python
