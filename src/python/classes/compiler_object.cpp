// python/classes/compiler_object.cpp - the class `Compiler` and one-shot evaluation of problems.
#include "python/classes/compiler_object.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/interrupt.h"
#include "common/visit.h"
#include "compiler/compile/hint_detector.h"
#include "model/parameters/declarations.h"
#include "model/parameters/instance_check.h"
#include "model/problem/checker_typing.h"
#include "python/classes/constraint_object.h"
#include "python/classes/detection_settings.h"
#include "python/classes/expression_slots.h"
#include "python/classes/namespace_object.h"
#include "python/classes/problem_object.h"
#include "python/conversion/argument_extractors.h"
#include "python/conversion/arguments.h"
#include "python/conversion/data_to_python.h"
#include "python/conversion/dtype_arguments.h"
#include "python/conversion/expression_like.h"
#include "python/conversion/instance_data_reader.h"
#include "python/conversion/py_collections.h"
#include "python/conversion/py_numbers.h"
#include "python/conversion/py_text.h"
#include "python/errors/call_site.h"
#include "python/errors/compiler_error_converters.h"
#include "python/errors/error_converters.h"
#include "python/errors/exceptions.h"
#include "python/errors/type_error_converters.h"
#include "python/errors/type_mismatch.h"
#include "vesk/to_v1.h"

namespace tovelin::python {

namespace compiler_object {
namespace {

using PK = ParameterKind;
using compiler::Compiler;
using compiler::KeyTuple;
using compiler::SubscriptKey;

// ---- instance data and fixed values -----------------------------------------------------------

//! An instance-data value as Python passed it, read when the compiler asks.
class PyInstanceDataValue final : public compiler::InstanceDataValue {
public:
    PyInstanceDataValue(Symbol name, PyRef object, ast::SourceSpan span)
        : m_name(std::move(name)), m_object(std::move(object)), m_span(std::move(span)) {}

    Result<model::PlaceholderValue, ast::ConversionError> check(const model::PlaceholderValueSpec& spec,
                                                               const model::CategoryLabelValues& labels) const override {
        return model::check_instance_value<PyInstanceReader>(spec, labels, PyInstanceValue{m_object, m_span});
    }

    Result<model::LabelSet, ast::ConversionError> labels() const override {
        return read_category_labels(m_name, PyInstanceValue{m_object, m_span});
    }

private:
    //! The name the value was passed under.
    Symbol m_name;
    PyRef m_object;
    ast::SourceSpan m_span;
};

//! A mapping whose keys are all `str`, with its entries in order (the values
//! borrowed from `held`, a tuple of them: the signal handlers that run while
//! they are read may change or drop the mapping's own); otherwise the
//! binding's TypeError, attributed to `argument`.
std::optional<std::vector<std::pair<std::string, PyObject*>>> read_str_dict(PyObject* value, const char* argument,
                                                                           PyRef& held) {
    // A mapping other than a dict itself is read through its own methods.
    const auto call = user_code_call_if(!PyDict_CheckExact(value));
    held = dict_of_mapping(value);
    if (!held) {
        if (!PyErr_Occurred()) raise_cannot_convert(value, "PyDict");
        add_argument_note(argument);
        return std::nullopt;
    }
    std::vector<std::pair<std::string, PyObject*>> out;
    out.reserve(static_cast<size_t>(PyDict_Size(held.get())));
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *item = nullptr;
    while (PyDict_Next(held.get(), &pos, &key, &item)) {
        if (!PyUnicode_CheckExact(key)) note_python_code();
        std::optional<std::string> name = downcast_str(key) ? utf8_string(key) : std::nullopt;
        if (!name) {
            add_argument_note(argument);
            return std::nullopt;
        }
        out.emplace_back(std::move(*name), item);
    }
    PyRef values = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(out.size())));
    if (!values) {
        add_argument_note(argument);
        return std::nullopt;
    }
    for (size_t i = 0; i < out.size(); ++i) PyTuple_SetItem(values.get(), static_cast<Py_ssize_t>(i), Py_NewRef(out[i].second));
    held = std::move(values);
    return out;
}

// An integer first (int, bool, the index protocol), then a `str`.
std::optional<SubscriptKey> read_subscript_element(PyObject* value) {
    if (PyIndex_Check(value) || PyLong_Check(value)) {
        const long long i = PyLong_AsLongLong(value);
        if (!(i == -1 && PyErr_Occurred())) return SubscriptKey{static_cast<int64_t>(i)};
        if (!clear_ordinary_error()) return std::nullopt;
    }
    if (PyUnicode_Check(value)) {
        std::optional<std::string> text = utf8_string(value);
        if (!text) return std::nullopt;
        return SubscriptKey{std::move(*text)};
    }
    std::optional<std::string> type_name = type_name_for_message(value);
    if (!type_name) return std::nullopt;
    pyerr_from_argument_error(ArgumentErrorMessage(ArgumentErrorMessage::Kind::InvalidDictKeyValue, {*type_name}));
    return std::nullopt;
}

// A float through the float protocol (int, bool, NumPy scalars); nothing, with
// no error pending, for a value without it or whose float is not its value. A
// KeyboardInterrupt (or another error outside Exception) raised on the way stays
// pending.
std::optional<double> float_of(PyObject* value) {
    if (!has_real_float_value(value)) return std::nullopt;
    const double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) {
        clear_ordinary_error();
        return std::nullopt;
    }
    return d;
}

bool refuse_nan(double d) {
    if (!std::isnan(d)) return true;
    pyerr_from_conversion_error(nan_conversion_error());
    return false;
}

void raise_fixed_variable_error(EvalInputErrorMessage::Kind kind, PyObject* value) {
    std::optional<std::string> type_name = type_name_for_message(value);
    if (!type_name) return;
    pyerr_from_eval_input_error(EvalInputErrorMessage(kind, {*type_name}));
}

std::optional<compiler::FixedValues> read_fixed_variable_value(PyObject* value) {
    const auto call =
        user_code_call_if(!PyFloat_CheckExact(value) && !PyLong_CheckExact(value) && !PyDict_CheckExact(value));
    if (std::optional<double> d = float_of(value)) {
        if (!refuse_nan(*d)) return std::nullopt;
        return compiler::FixedValues{*d};
    }
    if (PyErr_Occurred()) return std::nullopt;
    PyRef dict = dict_of_mapping(value);
    if (!dict) {
        if (!PyErr_Occurred()) raise_fixed_variable_error(EvalInputErrorMessage::Kind::FixedVariableInvalidValue, value);
        return std::nullopt;
    }
    compiler::FixedValues::Map map;
    DictWalk walk(dict.get());
    // Held while they are read: the signal handlers, and a value's or key's
    // own conversion, may drop them from the dict.
    PyRef key_held, item_held;
    // Whether the last entry's reading may have run Python code: a value's
    // `__float__`, a key's `__index__`, which may change the dict.
    bool ran_code = false;
    for (;;) {
        if (poll_interrupt_ran(1) || ran_code) walk.recheck(key_held.get());
        PyObject *key = nullptr, *item = nullptr;
        if (!walk.next(key, item)) break;
        key_held = PyRef::borrow(key);
        item_held = PyRef::borrow(item);
        ran_code = !(PyFloat_CheckExact(item) || PyLong_CheckExact(item)) || !plain_key(key);
        const auto call = user_code_call_if(ran_code);
        std::optional<double> d = float_of(item);
        if (!d) {
            if (PyErr_Occurred()) return std::nullopt;
            raise_fixed_variable_error(EvalInputErrorMessage::Kind::FixedVariableValueNotNumeric, item);
            return std::nullopt;
        }
        KeyTuple k;
        if (PyTuple_Check(key)) {
            for (Py_ssize_t i = 0; i < PyTuple_Size(key); ++i) {
                std::optional<SubscriptKey> e = read_subscript_element(PyTuple_GetItem(key, i));
                if (!e) return std::nullopt;
                k.push_back(std::move(*e));
            }
        } else {
            std::optional<SubscriptKey> e = read_subscript_element(key);
            if (!e) {
                if (!clear_ordinary_error()) return std::nullopt;
                raise_fixed_variable_error(EvalInputErrorMessage::Kind::FixedVariableInvalidKey, key);
                return std::nullopt;
            }
            k.push_back(std::move(*e));
        }
        if (!refuse_nan(*d)) return std::nullopt;
        // The key 0 and the tuple (0,) name one element: fixing it twice is refused,
        // not settled by whichever key the dictionary happens to hold last.
        if (!map.try_emplace(std::move(k), *d).second) {
            pyerr_from_eval_input_error(
                EvalInputErrorMessage(EvalInputErrorMessage::Kind::FixedVariableElementRepeated, {value_text_for_message(key)}));
            return std::nullopt;
        }
    }
    return compiler::FixedValues{std::move(map)};
}

// omitted or None: no fixed variables.
std::optional<compiler::FixedVariables> read_fixed_variables(PyObject* value) {
    compiler::FixedVariables out;
    if (value == nullptr || value == Py_None) return out;
    PyRef held;
    auto entries = read_str_dict(value, "fixed_variables", held);
    if (!entries) return std::nullopt;
    for (auto& [name, item] : *entries) {
        std::optional<compiler::FixedValues> v = read_fixed_variable_value(item);
        if (!v) {
            add_argument_note("fixed_variables");
            return std::nullopt;
        }
        out.insert_or_assign(Symbol(name), std::move(*v));
    }
    return out;
}

//! The instance data as read from Python: each entry located at the call.
compiler::InstanceData wrap_instance_data(const std::vector<std::pair<std::string, PyObject*>>& entries,
                                          const ast::SourceSpan& site) {
    compiler::InstanceData data;
    data.reserve(entries.size());
    for (const auto& [name, value] : entries) {
        data.insert_or_assign(Symbol(name), compiler::InstanceDataEntry{
                                                std::make_shared<PyInstanceDataValue>(Symbol(name), PyRef::borrow(value), site), site});
    }
    return data;
}

// ---- results ----------------------------------------------------------------------------------

PyObject* subscript_item_to_py(const compiler::SubscriptItem& s) {
    return std::visit(
        Overloaded{
            [](const model::Number& x) -> PyObject* {
                return x.is_integer() ? PyLong_FromLongLong(x.as_integer()) : PyFloat_FromDouble(x.as_float());
            },
            [](const std::string& x) -> PyObject* {
                return PyUnicode_FromStringAndSize(x.data(), static_cast<Py_ssize_t>(x.size()));
            },
            [](OneOf<bool> auto x) -> PyObject* { return PyBool_FromLong(x); },
            [](const compiler::SubscriptItem::Tuple& x) -> PyObject* {
                PyRef out = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(x.items.size())));
                if (!out) return nullptr;
                for (size_t i = 0; i < x.items.size(); ++i) {
                    PyObject* item = subscript_item_to_py(x.items[i]);
                    if (item == nullptr) return nullptr;
                    PyTuple_SetItem(out.get(), static_cast<Py_ssize_t>(i), item);
                }
                return out.release();
            },
        },
        s.item);
}

template <typename Items, typename Convert>
PyObject* tuple_of(const Items& items, Convert convert) {
    PyRef out = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!out) return nullptr;
    for (size_t i = 0; i < items.size(); ++i) {
        PyObject* item = convert(items[i]);
        if (item == nullptr) return nullptr;
        PyTuple_SetItem(out.get(), static_cast<Py_ssize_t>(i), item);
    }
    return out.release();
}

PyObject* key_component_to_py(const SubscriptKey& k) {
    if (const auto* i = std::get_if<int64_t>(&k)) return PyLong_FromLongLong(*i);
    const std::string& s = std::get<std::string>(k);
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// Each pair's subscript tuple mapped to its id, in the given order.
template <typename Pairs, typename Key, typename Id>
PyObject* id_dict(const Pairs& pairs, Key key, Id id) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& p : pairs) {
        PyRef k = PyRef::steal(key(p));
        PyRef v = k ? PyRef::steal(PyLong_FromUnsignedLongLong(id(p))) : PyRef();
        if (!v || PyDict_SetItem(dict.get(), k.get(), v.get()) != 0) return nullptr;
    }
    return dict.release();
}

void raise_wrapped(compiler::CompilerErrorMessage message) {
    pyerr_from_compiler_error(compiler::compiler_error(std::move(message)));
}

// ---- the class --------------------------------------------------------------------------------

//! The calls on one compiler take turns across threads. A compiler numbers its
//! variables and constraints from call to call, so two calls cannot run on it
//! side by side; yet a call lets other threads run whenever it runs Python code
//! (reading instance data, building the `vesk` objects), and another thread's
//! call on the same compiler would then meet its borrow and fail. Such a call
//! waits for its turn instead, with the interpreter lock released, checking
//! for signals now and then. A call from the thread whose call is under way
//! (Python code that the call runs) does not wait: it meets the borrow.
class CallTurns {
public:
    //! False, with the signal handler's exception pending, when interrupted while waiting.
    bool enter() {
        const std::thread::id me = std::this_thread::get_id();
        {
            std::lock_guard lock(m_mutex);
            if (m_depth == 0 || m_owner == me) {
                m_owner = me;
                ++m_depth;
                return true;
            }
        }
        for (;;) {
            bool taken = false;
            PyThreadState* saved = PyEval_SaveThread();
            {
                std::unique_lock lock(m_mutex);
                taken = m_free.wait_for(lock, std::chrono::milliseconds(50), [&] { return m_depth == 0; });
                if (taken) {
                    m_owner = me;
                    m_depth = 1;
                }
            }
            PyEval_RestoreThread(saved);
            if (taken) return true;
            if (PyErr_CheckSignals() != 0) return false;
        }
    }

    void leave() {
        std::lock_guard lock(m_mutex);
        if (--m_depth == 0) {
            m_owner = std::thread::id();
            m_free.notify_all();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner;
    size_t m_depth = 0;
};

//! The problem whose declarations a compiler was built from, and their state then.
using CompilerOrigin = DeclarationsOrigin;

//! What a `Compiler` object holds.
struct CompilerValue {
    CompilerValue(Compiler c, CompilerOrigin o) : compiler(std::move(c)), origin(std::move(o)) {}
    Compiler compiler;
    //! Empty for a compiler built from a namespace of declarations changed
    //! since they were copied from a problem, or made without one.
    CompilerOrigin origin;
    CallTurns turns;
};

Compiler& compiler_of(PyObject* self) { return instance_value<CompilerValue>(self).compiler; }

//! This thread's turn on a compiler for the lifetime of the guard.
class CompilerTurn {
public:
    bool take(PyObject* self) {
        CallTurns& turns = instance_value<CompilerValue>(self).turns;
        if (!turns.enter()) return false;
        m_turns = &turns;
        return true;
    }
    ~CompilerTurn() {
        if (m_turns != nullptr) m_turns->leave();
    }

private:
    CallTurns* m_turns = nullptr;
};

// Whether a dictionary of the data may be keyed by tuples (of labels, say):
// the tuples of its lists of label tuples are then held while it is read.
bool dictionaries_keyed_by_tuples(const model::Namespace& ns) {
    for (const auto& [name, placeholder] : ns.placeholders) {
        const auto& repr = placeholder.inner.repr.repr;
        std::optional<TType> key;
        if (const auto* total = std::get_if<model::PlaceholderRepr::TotalDict>(&repr)) {
            key = model::key_type(total->spec);
        } else if (const auto* partial = std::get_if<model::PlaceholderRepr::PartialDict>(&repr)) {
            key = model::key_type(partial->spec);
        } else {
            continue;
        }
        // The elements of an expression can be tuples.
        if (key->get_if<TType::Tuple>() != nullptr || key->get_if<TType::ElementOf>() != nullptr) return true;
    }
    return false;
}

// The body both constructor forms share: the call site, the wrapped data, the compiler.
// `since`: python_code_mark() as the call began, when no Python code it may
// have run is unaccounted for (nothing: the NumPy views of the data are all checked).
PyObject* build_compiler(PyTypeObject* type, const model::Namespace& ns,
                         const std::vector<std::pair<std::string, PyObject*>>& data, compiler::FixedVariables fixed,
                         CompilerOrigin origin = {}, std::optional<uint64_t> since = std::nullopt) {
    ast::SourceSpan site = capture_source_span();
    if (PyErr_Occurred()) return nullptr;
    auto built = [&] {
        // The data's readings share one table of each category label's labels.
        LabelTableScope label_tables(dictionaries_keyed_by_tuples(ns));
        // The data of generate_random_instance come here read unpaused: no
        // collection may run a finalizer during the compiler's creation.
        const CollectionPause pause;
        const ViewCheckScope view_checks(since);
        return Compiler::create(ns, wrap_instance_data(data, site), std::move(fixed));
    }();
    if (!built.ok()) {
        compiler::CompilerError e = std::move(built).error();
        e.push_frame(model::CompilerFrame{model::CompilerFrame::CreateCompiler{site}});
        return pyerr_from_compiler_error(e), nullptr;
    }
    PyObject* obj = allocate_instance(reinterpret_cast<PyObject*>(type));
    if (obj == nullptr) return nullptr;
    auto* inst = reinterpret_cast<Instance<CompilerValue>*>(obj);
    new (&inst->value) CompilerValue(std::move(built).value(), std::move(origin));
    inst->header.borrow.store(0, std::memory_order_relaxed);
    return obj;
}

PyObject* compiler_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // Before anything is allocated: a collection before the mark would run a
        // finalizer unseen as well as one during the reading.
        const CollectionPause pause;
        static const char* keywords[] = {"namespace", "instance_data", "fixed_variables", nullptr};
        PyObject *ns = nullptr, *data = nullptr, *fixed = nullptr;
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$O:Compiler", const_cast<char**>(keywords), &ns, &data,
                                         &fixed)) {
            return nullptr;
        }
        if (!downcast(ns, g_namespace_class)) return add_argument_note("namespace"), nullptr;
        SharedBorrow borrow;
        if (!borrow.acquire(ns)) return nullptr;
        const uint64_t since = python_code_mark();
        PyRef held;
        auto entries = read_str_dict(data, "instance_data", held);
        if (!entries) return nullptr;
        auto fixed_variables = read_fixed_variables(fixed);
        if (!fixed_variables) return nullptr;
        const NamespaceValue& value = instance_value<NamespaceValue>(ns);
        return build_compiler(type, value.ns, *entries, std::move(*fixed_variables), value.origin, since);
    });
}

constexpr Parameter kFromProblemParams[] = {{"problem", PK::PositionalOrKeyword, true},
                                            {"instance_data", PK::PositionalOrKeyword, true},
                                            {"fixed_variables", PK::KeywordOnly, false}};

PyObject* compiler_from_problem(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        // Before anything is allocated: a collection before the mark would run a
        // finalizer unseen as well as one during the reading.
        const CollectionPause pause;
        BoundArguments<3> b;
        if (!bind_arguments(Signature{"from_problem", kFromProblemParams}, args, nargs, kwnames, b)) return nullptr;
        if (!downcast(b[0], g_problem_class)) return add_argument_note("problem"), nullptr;
        SharedBorrow borrow;
        if (!borrow.acquire(b[0])) return nullptr;
        const uint64_t since = python_code_mark();
        PyRef held;
        auto entries = read_str_dict(b[1], "instance_data", held);
        if (!entries) return nullptr;
        auto fixed = read_fixed_variables(b[2]);
        if (!fixed) return nullptr;
        PyObject* type = require_class_object(g_compiler_class);
        const ProblemValue& problem = problem_value(b[0]);
        return build_compiler(reinterpret_cast<PyTypeObject*>(type), problem.problem.ns, *entries, std::move(*fixed),
                              CompilerOrigin{problem.detection_memo, problem.revision}, since);
    });
}

// A detection step begun before the compile that takes it: the first
// start() hands that search over, any later one (the compile's road through
// a whole instance) begins its own from `detector`.
class StartedDetection final : public compiler::ConstraintHintDetector {
public:
    StartedDetection(const compiler::ConstraintHintDetector& detector, const model::Problem& problem)
        : m_detector(detector), m_search(detector.start(problem)) {}

    std::unique_ptr<compiler::HintSearch> start(const model::Problem& problem) const override {
        if (m_search) return std::move(m_search);
        return m_detector.start(problem);
    }

private:
    const compiler::ConstraintHintDetector& m_detector;
    mutable std::unique_ptr<compiler::HintSearch> m_search;
};

// The instance of `problem` on `self`'s compiler, as a `vesk.v1.Instance`.
PyObject* eval_problem_to_python(PyObject* self, const ProblemValue& problem, bool prune,
                                 const model::DetectionSettings& settings) {
    CompilerValue& value = instance_value<CompilerValue>(self);
    Compiler& c = value.compiler;
    // Disabled settings leave the detection step out: the instance has no hints.
    // Otherwise the detection of an earlier compile of the problem in this
    // state under the same options is reused, and so are the forms its
    // conversion made when this compiler has the declarations of that state.
    std::optional<model::ConstraintDetectionOptions> options = model::detection_options_from_config(settings);
    std::optional<compiler::DetectingConstraintHints> detector;
    if (options) {
        const bool same_declarations =
            value.origin.revision == problem.revision && value.origin.problem.lock() == problem.detection_memo;
        detector.emplace(std::move(*options), *problem.detection_memo, problem.revision, same_declarations);
    }
    // The first compile of the process imports the module of the instance it
    // returns (half a millisecond): where it searches, the search begins
    // first and the import runs beside it. A failed import's error is kept
    // and raised once the compile is done (a failing compile reports its own
    // error instead); an interrupt (no Exception) stops the compile at once,
    // during the import or while another thread's import of the module is
    // waited for.
    std::optional<StartedDetection> started;
    PyRef import_type, import_error, import_traceback;
    if (detector && !vesk_module_imported()) {
        if (!PyErr_Occurred()) started.emplace(*detector, problem.problem);
        if (PyErr_Occurred() || !import_vesk_module()) {
            if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
            PyObject *type, *error, *traceback;
            PyErr_Fetch(&type, &error, &traceback);
            import_type = PyRef::steal(type);
            import_error = PyRef::steal(error);
            import_traceback = PyRef::steal(traceback);
        }
    }
    const compiler::ConstraintHintDetector* step = nullptr;
    if (started) {
        step = &*started;
    } else if (detector) {
        step = &*detector;
    }
    // The message is written straight into the `bytes` object that the
    // instance keeps: the only copy of it.
    PyRef bytes;
    auto done = c.eval_problem_into(problem.problem, problem.site, prune, step, [&](size_t n) {
        bytes = PyRef::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n)));
        if (!bytes) throw std::bad_alloc();
        return reinterpret_cast<uint8_t*>(PyBytes_AsString(bytes.get()));
    });
    if (!done.ok()) return pyerr_from_compiler_error(done.error()), nullptr;
    if (import_type) {
        PyErr_Restore(import_type.release(), import_error.release(), import_traceback.release());
        return nullptr;
    }
    return vesk_from_py_bytes(std::move(bytes), "Instance");
}

constexpr Parameter kEvalProblemParams[] = {{"problem", PK::PositionalOrKeyword, true},
                                            {"prune_unused_dec_vars", PK::KeywordOnly, false},
                                            {"constraint_detection", PK::KeywordOnly, false}};

PyObject* compiler_eval_problem(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<3> b;
        if (!bind_arguments(Signature{"eval_problem", kEvalProblemParams}, args, nargs, kwnames, b)) return nullptr;
        CompilerTurn turn;
        if (!turn.take(self)) return nullptr;
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        if (!downcast(b[0], g_problem_class)) return add_argument_note("problem"), nullptr;
        SharedBorrow problem_borrow;
        if (!problem_borrow.acquire(b[0])) return nullptr;
        bool prune = false;
        if (b[1] != nullptr) {
            std::optional<bool> p = read_bool(b[1]);
            if (!p) return add_argument_note("prune_unused_dec_vars"), nullptr;
            prune = *p;
        }
        std::optional<model::DetectionSettings> settings = read_optional_constraint_detection(b[2]);
        if (!settings) return nullptr;
        const ProblemValue& problem = problem_value(b[0]);
        return eval_problem_to_python(self, problem, prune, *settings);
    });
}

constexpr Parameter kExprParams[] = {{"expr", PK::PositionalOrKeyword, true}};

PyObject* compiler_eval_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> b;
        if (!bind_arguments(Signature{"eval_function", kExprParams}, args, nargs, kwnames, b)) return nullptr;
        CompilerTurn turn;
        if (!turn.take(self)) return nullptr;
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        std::optional<UExprBox> expr = extract_expression_like(b[0]);
        if (!expr) return add_argument_note("expr"), nullptr;
        Compiler& c = compiler_of(self);
        auto typed = model::infer_in(*c.state().ns, *expr);
        if (!typed.ok()) return pyerr_from_type_error(typed.error()), nullptr;
        auto function = c.eval_function(**typed);
        if (!function.ok()) return pyerr_from_compiler_error(function.error()), nullptr;
        return vesk_from_bytes(vesk::to_v1(std::move(function).value()).encode_to_vec(), "Function");
    });
}

constexpr Parameter kConstraintParams[] = {{"constraint", PK::PositionalOrKeyword, true}};

PyObject* compiler_eval_constraints(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> b;
        if (!bind_arguments(Signature{"eval_constraints", kConstraintParams}, args, nargs, kwnames, b)) return nullptr;
        CompilerTurn turn;
        if (!turn.take(self)) return nullptr;
        ExclusiveBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        if (!downcast(b[0], g_constraint_class)) return add_argument_note("constraint"), nullptr;
        std::optional<ast::Located<model::Constraint>> constraint = constraint_of(b[0]);
        if (!constraint) return nullptr;
        auto evaluated = compiler_of(self).eval_constraints(*constraint);
        if (!evaluated.ok()) return pyerr_from_compiler_error(evaluated.error()), nullptr;
        return constraints_into_py(std::move(evaluated).value());
    });
}

constexpr Parameter kDVarParams[] = {{"name", PK::PositionalOrKeyword, true},
                                     {"subscript", PK::PositionalOrKeyword, false}};

// omitted or None: the empty list; a str is refused; otherwise the items of a sequence.
std::optional<KeyTuple> read_subscript(PyObject* value) {
    KeyTuple out;
    if (value == nullptr || value == Py_None) return out;
    if (!require_sequence(value)) return std::nullopt;
    PyRef items = PyRef::steal(PySequence_Tuple(value));
    if (!items) return std::nullopt;
    for (Py_ssize_t i = 0; i < PyTuple_Size(items.get()); ++i) {
        std::optional<SubscriptKey> e = read_subscript_element(PyTuple_GetItem(items.get(), i));
        if (!e) return std::nullopt;
        out.push_back(std::move(*e));
    }
    return out;
}

std::optional<std::string> read_name(PyObject* value) {
    std::optional<std::string> name = downcast_str(value) ? utf8_string(value) : std::nullopt;
    if (!name) add_argument_note("name");
    return name;
}

PyObject* compiler_get_decision_variable_by_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                 PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<2> b;
        if (!bind_arguments(Signature{"get_decision_variable_by_name", kDVarParams}, args, nargs, kwnames, b)) {
            return nullptr;
        }
        CompilerTurn turn;
        if (!turn.take(self)) return nullptr;
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        std::optional<std::string> name = read_name(b[0]);
        if (!name) return nullptr;
        std::optional<KeyTuple> subscript = read_subscript(b[1]);
        if (!subscript) return add_argument_note("subscript"), nullptr;
        auto dv = compiler_of(self).get_decision_variable_by_name(Symbol(*name), *subscript);
        if (!dv.ok()) return raise_wrapped(compiler::CompilerErrorMessage(std::move(dv).error())), nullptr;
        return vesk_from_bytes(vesk::to_v1(std::move(dv).value()).encode_to_vec(), "DecisionVariable");
    });
}

constexpr Parameter kNameParams[] = {{"name", PK::PositionalOrKeyword, true}};

PyObject* compiler_get_constraint_id_by_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                             PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> b;
        if (!bind_arguments(Signature{"get_constraint_id_by_name", kNameParams}, args, nargs, kwnames, b)) {
            return nullptr;
        }
        CompilerTurn turn;
        if (!turn.take(self)) return nullptr;
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        std::optional<std::string> name = read_name(b[0]);
        if (!name) return nullptr;
        auto defs = compiler_of(self).get_constraint_id_by_name(*name);
        if (!defs.ok()) return raise_wrapped(compiler::CompilerErrorMessage(std::move(defs).error())), nullptr;
        return id_dict(
            *defs, [](const auto& d) { return tuple_of(d.subscript, subscript_item_to_py); },
            [](const auto& d) { return d.id; });
    });
}

PyObject* compiler_get_named_function_id_by_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                                 PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<1> b;
        if (!bind_arguments(Signature{"get_named_function_id_by_name", kNameParams}, args, nargs, kwnames, b)) {
            return nullptr;
        }
        CompilerTurn turn;
        if (!turn.take(self)) return nullptr;
        SharedBorrow borrow;
        if (!borrow.acquire(self)) return nullptr;
        std::optional<std::string> name = read_name(b[0]);
        if (!name) return nullptr;
        auto ids = compiler_of(self).get_named_function_id_by_name(*name);
        if (!ids) Py_RETURN_NONE;
        return id_dict(
            *ids, [](const auto& p) { return tuple_of(p.first, key_component_to_py); },
            [](const auto& p) { return p.second; });
    });
}

constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef kCompilerMethods[] = {
    {"from_problem", TOVELIN_FASTCALL(compiler_from_problem), kFlags | METH_STATIC,
     "from_problem(problem, instance_data, *, fixed_variables=None)\n--\n\nCreates a `Compiler` object from a "
     "`Problem` object and instance data.\n\nSee `Compiler` constructor for details about `instance_data`."},
    {"eval_problem", TOVELIN_FASTCALL(compiler_eval_problem), kFlags,
     "eval_problem($self, problem, *, prune_unused_dec_vars=False, constraint_detection=None)\n--\n\nEvaluates a "
     "problem into an VESK instance.\n\nDecision variables and constraints keep the ids this compiler gave them "
     "in earlier evaluations.\n\n"
     ":param problem: the problem to evaluate; its declarations must be compatible with the compiler's.\n"
     ":param prune_unused_dec_vars: when true, only the decision variables that the objective or a constraint "
     "uses enter the instance; otherwise every declared decision variable does.\n"
     ":param constraint_detection: `None` or `True` for the default detection of constraint hints, `False` to "
     "disable it, or a `ConstraintDetectionConfig`."},
    {"eval_function", TOVELIN_FASTCALL(compiler_eval_function), kFlags, "eval_function($self, expr)\n--\n\n"},
    {"eval_constraints", TOVELIN_FASTCALL(compiler_eval_constraints), kFlags,
     "eval_constraints($self, constraint)\n--\n\n"},
    {"get_decision_variable_by_name", TOVELIN_FASTCALL(compiler_get_decision_variable_by_name), kFlags,
     "get_decision_variable_by_name($self, name, subscript=None)\n--\n\nThe decision variable `name` (the element "
     "at `subscript` of an indexed one) as a `vesk.v1.DecisionVariable`."},
    {"get_constraint_id_by_name", TOVELIN_FASTCALL(compiler_get_constraint_id_by_name), kFlags,
     "get_constraint_id_by_name($self, name)\n--\n\nObtains a dictionary from subscript to constraint Id."},
    {"get_named_function_id_by_name", TOVELIN_FASTCALL(compiler_get_named_function_id_by_name), kFlags,
     "get_named_function_id_by_name($self, name)\n--\n\nReturns a mapping from subscript tuples to named function "
     "IDs.\nReturns None if the named expression was not saved in VESK."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kCompilerSlots[] = {{Py_tp_new, reinterpret_cast<void*>(compiler_new)}, {0, nullptr}};

// ---- Problem.eval -------------------------------------------------------------------------------

constexpr Parameter kProblemEvalParams[] = {{"instance_data", PK::PositionalOrKeyword, true},
                                            {"fixed_variables", PK::KeywordOnly, false},
                                            {"prune_unused_dec_vars", PK::KeywordOnly, false},
                                            {"constraint_detection", PK::KeywordOnly, false}};

// A compiler of the problem's namespace that remembers which problem state it came from.
PyRef problem_compiler(const ProblemValue& problem, const std::vector<std::pair<std::string, PyObject*>>& instance_data,
                       compiler::FixedVariables fixed) {
    return PyRef::steal(build_compiler(reinterpret_cast<PyTypeObject*>(require_class_object(g_compiler_class)),
                                       problem.problem.ns, instance_data, std::move(fixed),
                                       CompilerOrigin{problem.detection_memo, problem.revision}));
}

PyObject* problem_eval(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArguments<4> b;
        SharedBorrow borrow;
        bool prune = false;
        std::optional<model::DetectionSettings> settings;
        // The reading and the compiler's creation run with the collector paused,
        // from before anything is allocated (as Compiler.from_problem's); the
        // evaluation runs with it as the caller left it.
        PyRef compiler_obj = [&]() -> PyRef {
            const CollectionPause pause;
            if (!bind_arguments(Signature{"eval", kProblemEvalParams}, args, nargs, kwnames, b)) return PyRef{};
            if (!borrow.acquire(self)) return PyRef{};
            PyRef held;
            auto entries = read_str_dict(b[0], "instance_data", held);
            if (!entries) return PyRef{};
            auto fixed = read_fixed_variables(b[1]);
            if (!fixed) return PyRef{};
            if (b[2] != nullptr) {
                std::optional<bool> p = read_bool(b[2]);
                if (!p) return add_argument_note("prune_unused_dec_vars"), PyRef{};
                prune = *p;
            }
            settings = read_optional_constraint_detection(b[3]);
            if (!settings) return PyRef{};
            return problem_compiler(problem_value(self), *entries, std::move(*fixed));
        }();
        if (!compiler_obj) return nullptr;
        return eval_problem_to_python(compiler_obj.get(), problem_value(self), prune, *settings);
    });
}

PyMethodDef kProblemEvalMethods[] = {
    {"eval", TOVELIN_FASTCALL(problem_eval), kFlags,
     "eval($self, instance_data, *, fixed_variables=None, prune_unused_dec_vars=False, constraint_detection=None)"
     "\n--\n\nCompiles and evaluates the problem with the instance data into an instance of the exchange format "
     "(a `vesk.v1.Instance`).\n\nThis is a shorthand for `Compiler.from_problem(self, instance_data)"
     ".eval_problem(self)`. Every call creates a new `Compiler`, so the ids of the same decision variables and "
     "constraints may differ between instances; create a `Compiler` explicitly and call "
     "`Compiler.eval_problem` to keep them.\n\n"
     ":param instance_data: the values of the placeholders and the labels of the category labels, by name.\n"
     ":param fixed_variables: decision variables fixed to values: a number for a scalar variable, or a "
     "dictionary from subscript tuples to numbers for elements of an indexed one.\n"
     ":param prune_unused_dec_vars: when true, only the decision variables used by the objective or a "
     "constraint enter the instance.\n"
     ":param constraint_detection: `None` or `True` for the default detection of constraint hints, `False` to "
     "disable it, or a `ConstraintDetectionConfig`."},
    {nullptr, nullptr, 0, nullptr},
};
TOVELIN_REGISTER_METHOD_TABLE(g_problem_methods, (ItemTable{kProblemEvalMethods, nullptr, nullptr}));

}  // namespace
}  // namespace compiler_object

ClassRecord g_compiler_class{
    .name = "Compiler",
    .doc = "Compiler(namespace, instance_data, *, fixed_variables=None)\n--\n\n"
           "Compiles problems with their instance data into VESK instances.\n\n"
           "A compiler preserves the ids of decision variables and constraints (including their indexed "
           "elements) across calls: evaluating the same problem twice gives the same ids.\n\n"
           "Threads may share a compiler: their calls on it run one at a time.\n\n"
           ":param namespace: the declarations (a `Namespace`; `Compiler.from_problem` takes a `Problem`).\n"
           ":param instance_data: a dictionary from names to values. A placeholder receives a scalar (integer or "
           "float), a tuple of scalars, a nested list of either, or a NumPy array of integer or float dtype; a "
           "category label receives a list of strings or integers.\n"
           ":param fixed_variables: decision variables fixed to values: a number for a scalar variable, or a "
           "dictionary from subscript tuples to numbers to fix elements of an indexed variable.\n"
           ":raises ModelingError: when placeholders or category labels are missing from `instance_data`, or "
           "when it holds entries the model does not declare.",
    .basicsize = instance_size<compiler_object::CompilerValue>,
    .dealloc = release_instance<compiler_object::CompilerValue>,
    .items = {compiler_object::kCompilerMethods, nullptr, compiler_object::kCompilerSlots}};

PyObject* compile_problem_once(const ProblemValue& problem,
                               const std::vector<std::pair<std::string, PyObject*>>& instance_data,
                               compiler::FixedVariables fixed, bool prune_unused_dec_vars,
                               const model::DetectionSettings& settings) {
    PyRef compiler_obj = compiler_object::problem_compiler(problem, instance_data, std::move(fixed));
    if (!compiler_obj) return nullptr;
    return compiler_object::eval_problem_to_python(compiler_obj.get(), problem, prune_unused_dec_vars, settings);
}

bool check_instance_data_arg(PyObject* value) {
    PyRef held;
    return compiler_object::read_str_dict(value, "instance_data", held).has_value();
}

std::optional<compiler::FixedVariables> read_fixed_variables_arg(PyObject* value) {
    return compiler_object::read_fixed_variables(value);
}

}  // namespace tovelin::python
