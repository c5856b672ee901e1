// python/conversion/instance_data_reader.cpp - reading instance data from Python values.
#include "python/conversion/instance_data_reader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "common/flat_hash.h"
#include "common/huge_pages.h"
#include "common/interrupt.h"
#include "common/internal_error.h"
#include "common/ordered.h"
#include "python/conversion/py_numbers.h"
#include "python/conversion/py_text.h"
#include "python/errors/exceptions.h"
#include "python/errors/type_error_converters.h"
#include "python/conversion/py_collections.h"
#include "python/interpreter_exit.h"

namespace tovelin::python {

namespace {
std::atomic<uint64_t> g_python_code_notes{0};
// Where python_code_mark() stood as the innermost ViewCheckScope began;
// nothing outside one, or in one that began with code unaccounted for.
thread_local std::optional<uint64_t> t_views_quiet_since;

// The last view of a NumPy array itself looked at in a ViewCheckScope: its
// base, the array down the chain, the memory that held, and python_code_mark()
// then. A view of the same base shows the same array (no base down the chain
// ever changes), which still holds that memory while the mark stands.
struct LookedAtBase {
    // numpy.ndarray, once looked up in the scope.
    PyRef ndarray;
    PyRef base;
    PyRef array;
    uintptr_t lo = 0, hi = 0;
    uint64_t mark = 0;
};
thread_local LookedAtBase* t_looked_at = nullptr;
}  // namespace

void note_python_code() { g_python_code_notes.fetch_add(1, std::memory_order_relaxed); }

uint64_t python_code_mark() {
    return g_python_code_notes.load(std::memory_order_relaxed) + interrupt_checks_ran_on_this_thread();
}

ViewCheckScope::ViewCheckScope(std::optional<uint64_t> since)
    : m_outer(t_views_quiet_since), m_looked_at(new LookedAtBase()), m_outer_looked_at(t_looked_at) {
    t_views_quiet_since = since;
    t_looked_at = static_cast<LookedAtBase*>(m_looked_at);
}
ViewCheckScope::~ViewCheckScope() {
    t_views_quiet_since = m_outer;
    t_looked_at = static_cast<LookedAtBase*>(m_outer_looked_at);
    delete static_cast<LookedAtBase*>(m_looked_at);
}

namespace {
// The readings paused (on every thread: the collector is the process's), those
// of them in a call of the user's code, whether the user wants the collector on
// (as it was as the first began, or as the user's code last switched it), and
// whether it was left on at the last change here. All change under the GIL.
int g_collection_pauses = 0;
int g_pauses_in_calls = 0;
bool g_user_wants_collector = false;
bool g_collector_left_on = false;
// This thread's innermost reading: none, in our own code, or in a call of the user's code.
enum class PauseState : uint8_t { None, Reading, InCall };
thread_local PauseState t_pause_state = PauseState::None;

// Turns the collector on when the user wants it and every paused reading is in
// a call of the user's code, off otherwise. A state other than the one left
// here last is the user's own switch, which then holds.
void settle_collector() {
    const bool on = PyGC_IsEnabled() == 1;
    if (on != g_collector_left_on) g_user_wants_collector = on;
    const bool want = g_user_wants_collector && g_pauses_in_calls == g_collection_pauses;
    if (want != on) static_cast<void>(want ? PyGC_Enable() : PyGC_Disable());
    g_collector_left_on = want;
}
}  // namespace

CollectionPause::CollectionPause() : m_outer(static_cast<uint8_t>(t_pause_state)) {
    // A pause within this thread's reading, not in a call of the user's code, is of that reading.
    m_counted = t_pause_state != PauseState::Reading;
    if (!m_counted) return;
    if (g_collection_pauses++ == 0) g_user_wants_collector = g_collector_left_on = PyGC_IsEnabled() == 1;
    t_pause_state = PauseState::Reading;
    settle_collector();
}
CollectionPause::~CollectionPause() {
    if (!m_counted || interpreter_out_of_reach()) return;
    --g_collection_pauses;
    t_pause_state = static_cast<PauseState>(m_outer);
    settle_collector();
}

UserCodeCall::UserCodeCall() {
    note_python_code();
    m_open = t_pause_state == PauseState::Reading;
    if (!m_open) return;
    t_pause_state = PauseState::InCall;
    ++g_pauses_in_calls;
    settle_collector();
}
UserCodeCall::~UserCodeCall() {
    if (!m_open || interpreter_out_of_reach()) return;
    t_pause_state = PauseState::Reading;
    --g_pauses_in_calls;
    settle_collector();
}

namespace {

// Whether Python code may have run since the reading began.
bool python_code_may_have_run() { return !t_views_quiet_since || python_code_mark() != *t_views_quiet_since; }

using ast::ConversionError;
using model::DictKey;
using model::Number;
using model::PrimitiveKey;

// A pending error outside `Exception` (KeyboardInterrupt, ...) stops the reading
// as a stopped loop does; an ordinary one only says "not this kind of value".
void clear_or_stop() {
    if (!clear_ordinary_error()) throw Interrupted();
}

// As clear_or_stop, writing out the ordinary error (of a text for a message) first.
void clear_or_stop_unraisable(PyObject* obj) {
    if (PyErr_Occurred() != nullptr && !PyErr_ExceptionMatches(PyExc_Exception)) throw Interrupted();
    PyErr_WriteUnraisable(obj);
}

// The value of an `int` itself that fits 64 bits; nothing for a bool, another
// subclass or a larger int, which the general reading reads its own way.
std::optional<int64_t> exact_int_of(PyObject* obj) {
    if (!PyLong_CheckExact(obj)) return std::nullopt;
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow != 0 || (x == -1 && PyErr_Occurred())) {
        clear_or_stop();
        return std::nullopt;
    }
    return static_cast<int64_t>(x);
}

ConversionError could_not_convert(std::string from, std::string to) {
    return ConversionError{ConversionError::CouldNotConvertValue{std::move(from), std::move(to)}};
}

// str() of the object's type: "<class 'list'>". The interpreter's str() runs
// the signal handlers first: they run here, where what they raise stops the
// reading (a text that could not be made is only written out).
std::string type_text(PyObject* obj) {
    note_python_code();
    if (PyErr_CheckSignals() != 0) throw Interrupted();
    PyRef text = PyRef::steal(PyObject_Str(reinterpret_cast<PyObject*>(Py_TYPE(obj))));
    std::optional<std::string> s = text ? utf8_string(text.get()) : std::nullopt;
    if (!s) {
        clear_or_stop_unraisable(obj);
        return "<unprintable object>";
    }
    return *s;
}

ConversionError of_type(PyObject* obj, const char* to) { return could_not_convert("Python object of type " + type_text(obj), to); }

// The text of a `str`; a string without a UTF-8 form is a conversion error.
Result<std::string, ConversionError> text_of(PyObject* str) {
    std::optional<std::string> text = utf8_string(str);
    if (text) return std::move(*text);
    PyErr_Clear();
    return Err(lone_surrogate_conversion_error());
}

// numpy.ndarray; within a ViewCheckScope looked up once.
PyRef ndarray_type() {
    LookedAtBase* const looked_at = t_looked_at;
    if (looked_at == nullptr) return PyRef::steal(loaded_numpy_attribute("ndarray"));
    if (!looked_at->ndarray) looked_at->ndarray = PyRef::steal(loaded_numpy_attribute("ndarray"));
    return looked_at->ndarray;
}

bool is_numpy_array(PyObject* obj) {
    PyRef ndarray = ndarray_type();
    if (!ndarray) return false;
    const int r = PyObject_IsInstance(obj, ndarray.get());
    if (r < 0) PyErr_Clear();
    return r == 1;
}

// Whether the array's dtype is equivalent to numpy.dtype(name).
bool has_dtype(PyObject* array, const char* name) {
    PyRef dtype_of = PyRef::steal(loaded_numpy_attribute("dtype"));
    PyRef wanted = dtype_of ? PyRef::steal(PyObject_CallFunction(dtype_of.get(), "s", name)) : PyRef();
    PyRef actual = PyRef::steal(PyObject_GetAttrString(array, "dtype"));
    PyRef equal = wanted && actual ? PyRef::steal(PyObject_RichCompare(actual.get(), wanted.get(), Py_EQ)) : PyRef();
    const int r = equal ? PyObject_IsTrue(equal.get()) : -1;
    if (r < 0) PyErr_Clear();
    return r == 1;
}

std::vector<size_t> array_shape(PyObject* array) {
    std::vector<size_t> dims;
    PyRef shape = PyRef::steal(PyObject_GetAttrString(array, "shape"));
    PyRef items = shape ? PyRef::steal(PySequence_Tuple(shape.get())) : PyRef();
    if (!items) throw InternalError("internal error: a NumPy array without a shape");
    for (Py_ssize_t i = 0; i < PyTuple_Size(items.get()); ++i) {
        dims.push_back(static_cast<size_t>(PyLong_AsSsize_t(PyTuple_GetItem(items.get(), i))));
    }
    return dims;
}

std::string dims_list(const std::vector<size_t>& dims) {
    std::string out = "[";
    for (size_t i = 0; i < dims.size(); ++i) out += (i ? ", " : "") + std::to_string(dims[i]);
    return out + "]";
}

// Steps 1 and 2 of the scalar reading: the integer, then the float protocol. An
// integer is never rounded (see integer_number); complex numbers and text are no scalars.
std::optional<Result<Number, ConversionError>> number_protocols(PyObject* obj) {
    if (PyIndex_Check(obj) || PyLong_Check(obj)) {
        if (std::optional<IntegerReading> n = integer_number(obj)) return std::move(*n);
        clear_or_stop();
    }
    if (has_real_float_value(obj)) {
        const double d = PyFloat_AsDouble(obj);
        if (!(d == -1.0 && PyErr_Occurred())) {
            if (std::isnan(d)) return Result<Number, ConversionError>(Err(nan_conversion_error()));
            return Result<Number, ConversionError>(Number::floating(d));
        }
        clear_or_stop();
    }
    return std::nullopt;
}

Result<Number, ConversionError> scalar(PyObject* obj) {
    if (auto n = number_protocols(obj)) return std::move(*n);
    if (is_numpy_array(obj)) {
        for (const char* dtype : {"int64", "float64"}) {
            if (!has_dtype(obj, dtype)) continue;
            std::vector<size_t> dims = array_shape(obj);
            if (!dims.empty()) return Err(could_not_convert("Tensor with shape " + dims_list(dims), "scalar"));
            PyRef item = PyRef::steal(PyObject_CallMethod(obj, "item", nullptr));
            if (!item) throw InternalError("internal error: a NumPy array without its element");
            if (auto n = number_protocols(item.get())) return std::move(*n);
        }
    }
    return Err(of_type(obj, "scalar"));
}

bool is_sequence(PyObject* obj) {
    if (PyUnicode_Check(obj)) return false;
    if (PySequence_Check(obj)) return true;
    const int r = PyObject_IsInstance(obj, sequence_abc());
    if (r < 0) clear_or_stop();
    return r == 1;
}

// A list or a tuple itself (no subclass, which may iterate its own way): its
// items are read where it holds them.
bool is_list_or_tuple(PyObject* obj) { return PyList_CheckExact(obj) || PyTuple_CheckExact(obj); }
Py_ssize_t item_count(PyObject* obj) { return PyList_CheckExact(obj) ? PyList_Size(obj) : PyTuple_Size(obj); }
// Borrowed.
PyObject* item_at(PyObject* obj, Py_ssize_t i) {
    return PyList_CheckExact(obj) ? PyList_GetItem(obj, i) : PyTuple_GetItem(obj, i);
}

// Releases a buffer view when it is left, whatever leaves it (a check that stops the reading).
struct ReleaseBuffer {
    Py_buffer* view;
    ~ReleaseBuffer() {
        release_buffer(view);
    }
};

// The memory the elements of a buffer lie in, from `lo` up to `hi`; empty
// (lo == hi) for a buffer without elements.
struct Extent {
    uintptr_t lo = 0;
    uintptr_t hi = 0;
};

Extent extent_of(const Py_buffer& view) {
    const auto at = reinterpret_cast<uintptr_t>(view.buf);
    Py_ssize_t lo = 0, hi = view.itemsize;
    for (int axis = 0; axis < view.ndim; ++axis) {
        if (view.shape[axis] == 0) return Extent{at, at};
        const Py_ssize_t span = (view.shape[axis] - 1) * view.strides[axis];
        (span < 0 ? lo : hi) += span;
    }
    return Extent{at + static_cast<uintptr_t>(lo), at + static_cast<uintptr_t>(hi)};
}

// The memory an array's buffer spans as it now stands; nothing when it gives none.
std::optional<Extent> extent_now(PyObject* array) {
    Py_buffer view;
    // Without its format: an array of any element type gives its memory.
    if (PyObject_GetBuffer(array, &view, PyBUF_STRIDES) != 0) {
        clear_or_stop();
        return std::nullopt;
    }
    const Extent extent = extent_of(view);
    PyBuffer_Release(&view);
    return extent;
}

[[noreturn]] void raise_viewed_array_resized() {
    PyErr_SetString(PyExc_RuntimeError, "NumPy array resized while a view of it was read");
    throw Interrupted();
}

// Whether `obj`'s type is one of NumPy's own: the helper objects its functions put
// under the arrays they make (as_strided's) keep the array they show as `base`.
bool is_numpy_type(PyObject* obj) {
    PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__module__"));
    if (!module || !PyUnicode_Check(module.get())) {
        clear_or_stop();
        return false;
    }
    const int whole = PyUnicode_CompareWithASCIIString(module.get(), "numpy");
    PyRef prefix = PyRef::steal(PyUnicode_FromString("numpy."));
    if (!prefix) throw Interrupted();
    const Py_ssize_t inside = PyUnicode_Tailmatch(module.get(), prefix.get(), 0, PY_SSIZE_T_MAX, -1);
    if (inside < 0) clear_or_stop();
    return whole == 0 || inside == 1;
}

// The getter of ndarray's own `base`; nothing when it cannot be had.
PyRef base_getter(PyObject* ndarray) {
    PyRef descriptor = PyRef::steal(PyObject_GetAttrString(ndarray, "base"));
    PyRef getter = descriptor ? PyRef::steal(PyObject_GetAttrString(descriptor.get(), "__get__")) : PyRef();
    if (!getter) clear_or_stop();
    return getter;
}

// A chain of bases longer than NumPy makes is some objects' own, and ends here.
constexpr int max_base_links = 64;

// Whether `obj`, where a chain of bases ends, is an object of a class of
// Python code's own that shows memory through its own `__array_interface__`:
// memory it need not hold itself (another array's, which may be resized).
// One that also exports a buffer is shown through the buffer, which NumPy
// takes first (and which holds its memory while exported), and maybe in part.
bool is_interface_exporter(PyObject* obj) {
    if ((PyType_GetFlags(Py_TYPE(obj)) & Py_TPFLAGS_HEAPTYPE) == 0 || PyObject_CheckBuffer(obj) != 0) return false;
    const UserCodeCall call;
    const int has = PyObject_HasAttrString(obj, "__array_interface__");
    if (PyErr_Occurred() != nullptr) clear_or_stop();
    return has == 1;
}

// The memory an exporter now shows, as NumPy takes it (numpy.asarray);
// nothing when it cannot be had.
std::optional<Extent> exported_extent(PyObject* exporter) {
    const UserCodeCall call;
    PyRef asarray = PyRef::steal(loaded_numpy_attribute("asarray"));
    PyRef array = asarray ? PyRef::steal(PyObject_CallFunctionObjArgs(asarray.get(), exporter, nullptr)) : PyRef();
    if (!array) {
        clear_or_stop();
        return std::nullopt;
    }
    return extent_now(array.get());
}

//! The array a NumPy view shows (the last array down its chain of bases) and
//! the memory it held as the reading began. resize(refcheck=False) frees an
//! array's memory even while views of it are held, which then show freed
//! memory: a view is read only while its elements lie in its array's memory.
class ViewedArray {
public:
    //! For `view`, the buffer of `array` the reading takes. An array that is
    //! no view of another, or whose memory cannot be told, has nothing to check.
    //! Before any Python code ran, it is looked at only at the first check.
    ViewedArray(PyObject* array, const Py_buffer& view) : m_view(extent_of(view)) {
        if (python_code_may_have_run()) {
            look_at(array);
        } else {
            m_unseen = array;
        }
    }
    //! Stops the reading (RuntimeError) when the array viewed no longer holds
    //! the memory it held, or the view's elements lie outside it.
    void check() {
        if (m_unseen != nullptr) {
            look_at(std::exchange(m_unseen, nullptr));
            return;
        }
        if (!m_array || m_view.lo == m_view.hi) return;
        const std::optional<Extent> memory = extent_now(m_array.get());
        if (!memory || memory->lo != m_memory.lo || memory->hi != m_memory.hi || m_view.lo < memory->lo ||
            m_view.hi > memory->hi) {
            raise_viewed_array_resized();
        }
        check_exporter();
    }

private:
    // Finds the array `array` shows and the memory it now holds, and checks the view lies in it.
    void look_at(PyObject* array) {
        PyRef ndarray = ndarray_type();
        if (!ndarray) return;
        LookedAtBase* const looked_at = t_looked_at;
        PyRef first_base;
        bool same_chain = false, memory_known = false;
        if (looked_at != nullptr && Py_TYPE(array) == reinterpret_cast<PyTypeObject*>(ndarray.get())) {
            first_base = PyRef::steal(PyObject_GetAttrString(array, "base"));
            if (!first_base) {
                clear_or_stop();
            } else if (looked_at->array && first_base.get() == looked_at->base.get()) {
                // The same chain down from the same base: only the memory its
                // array holds now is looked at, unless no Python code ran since.
                same_chain = true;
                m_array = looked_at->array;
                memory_known = python_code_mark() == looked_at->mark;
                if (memory_known) m_memory = Extent{looked_at->lo, looked_at->hi};
            }
        }
        if (!same_chain) {
            walk(array, ndarray);
            if (!m_array) return;
            // The memory an exporter shows is looked at through it, every time.
            if (m_exporter) first_base = PyRef();
        }
        if (!memory_known) {
            const std::optional<Extent> memory = extent_now(m_array.get());
            if (!memory) {
                m_array = PyRef();
                return;
            }
            m_memory = *memory;
            if (first_base) {
                *looked_at = LookedAtBase{looked_at->ndarray, std::move(first_base), m_array, m_memory.lo,
                                          m_memory.hi, python_code_mark()};
            }
        }
        if (m_view.lo != m_view.hi && (m_view.lo < m_memory.lo || m_view.hi > m_memory.hi)) {
            raise_viewed_array_resized();
        }
        if (m_view.lo != m_view.hi) check_exporter();
    }

    // Stops the reading unless the exporter at the chain's end still shows
    // the memory its array was made over: the array whose memory it shows
    // may have been resized, which leaves m_array as it was.
    void check_exporter() {
        if (!m_exporter) return;
        const std::optional<Extent> exported = exported_extent(m_exporter.get());
        if (!exported || exported->lo != m_memory.lo || exported->hi != m_memory.hi) raise_viewed_array_resized();
    }

    // Down the chain of `array`'s bases to the last array, kept in m_array
    // (unset as the walk begins, and left so while `array` is the last).
    void walk(PyObject* array, const PyRef& ndarray) {
        // An array's base is taken through ndarray's own attribute, whatever a
        // subclass makes of the name (looked up for the first subclass met).
        PyRef base_of_array;
        // Down the chain: an array's base, a memoryview's object, and the base
        // of a NumPy helper object; an object of any other kind holds memory
        // of its own (or none that can be resized while it is shown).
        PyRef at = PyRef::borrow(array);
        for (int link = 0; link < max_base_links; ++link) {
            const int is_array = PyObject_IsInstance(at.get(), ndarray.get());
            if (is_array < 0) clear_or_stop();
            PyRef next;
            if (is_array == 1) {
                if (link > 0) m_array = at;
                if (Py_TYPE(at.get()) == reinterpret_cast<PyTypeObject*>(ndarray.get())) {
                    next = PyRef::steal(PyObject_GetAttrString(at.get(), "base"));
                } else {
                    if (!base_of_array) base_of_array = base_getter(ndarray.get());
                    if (!base_of_array) break;
                    next = PyRef::steal(PyObject_CallFunctionObjArgs(base_of_array.get(), at.get(), nullptr));
                }
            } else if (PyMemoryView_Check(at.get())) {
                next = PyRef::steal(PyObject_GetAttrString(at.get(), "obj"));
            } else if (link > 0 && is_numpy_type(at.get())) {
                next = PyRef::steal(PyObject_GetAttrString(at.get(), "base"));
            } else {
                // An exporter of Python code's own under an array (the chain
                // begins at one): its memory is looked at through it, that of
                // the last array met.
                if (link > 0 && is_interface_exporter(at.get())) {
                    if (!m_array) m_array = PyRef::borrow(array);
                    m_exporter = at;
                }
                break;
            }
            if (!next) {
                clear_or_stop();
                break;
            }
            if (next.get() == Py_None) break;
            at = std::move(next);
        }
    }

    Extent m_view;
    // The view not looked at yet (borrowed: the reading holds it).
    PyObject* m_unseen = nullptr;
    PyRef m_array;
    Extent m_memory;
    // The exporter of Python code's own the chain ends at, when m_array is its array.
    PyRef m_exporter;
};

// The items of a sequence; the bytes of a byte string are not numbers.
std::optional<std::vector<PyRef>> items_of(PyObject* obj) {
    // Iterating a list or tuple gives the items it holds, through an iterator
    // object per sequence: they are taken as they stand.
    if (is_list_or_tuple(obj)) {
        Py_ssize_t n = item_count(obj);
        std::vector<PyRef> out;
        out.reserve(static_cast<size_t>(n));
        BlockPolls polls;
        for (Py_ssize_t i = 0; i < n; ++i) {
            out.push_back(PyRef::borrow(item_at(obj, i)));
            // The signal handlers may have shortened the list.
            if (polls.ran()) n = std::min(n, item_count(obj));
        }
        return out;
    }
    if (is_byte_string(obj) || (!is_sequence(obj) && !PyTuple_Check(obj))) return std::nullopt;
    // As list() takes the items: an object that cannot be iterated (a
    // TypeError) is no sequence; any other error of its `__iter__`, its
    // length or its iteration is the user's, and stops the reading as it was raised.
    PyRef iter = PyRef::steal(PyObject_GetIter(obj));
    if (!iter) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw Interrupted();
        PyErr_Clear();
        return std::nullopt;
    }
    std::vector<PyRef> items;
    // Its length only sizes the items: one without a length (a TypeError) is iterated as well.
    const Py_ssize_t n = PyObject_Length(obj);
    if (n > 0) items.reserve(static_cast<size_t>(n));
    if (n < 0) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw Interrupted();
        PyErr_Clear();
    }
    // A NumPy view's elements are read from its array's memory, which the
    // signal handlers may free.
    std::optional<ViewedArray> viewed;
    if (is_numpy_array(obj)) {
        Py_buffer view;
        if (PyObject_GetBuffer(obj, &view, PyBUF_STRIDES) == 0) {
            const ReleaseBuffer release{&view};
            viewed.emplace(obj, view);
        } else {
            clear_or_stop();
        }
    }
    while (PyRef item = PyRef::steal(PyIter_Next(iter.get()))) {
        items.push_back(std::move(item));
        if (poll_interrupt_ran(1) && viewed) viewed->check();
    }
    if (PyErr_Occurred()) throw Interrupted();
    return items;
}

bool is_out_of_range(const ConversionError& e) {
    return std::holds_alternative<ConversionError::ValueOutOfRange>(e.error);
}

// An integral float becomes an integer key. Beyond the 64-bit range two keys
// would fall onto the same bound and one entry would silently replace the other:
// such a key is refused.
Result<int64_t, ConversionError> integral_key(double d, std::string from, const char* to) {
    if (!std::isfinite(d) || d != std::floor(d)) return Err(could_not_convert(std::move(from), to));
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
        return Err(ConversionError{ConversionError::ValueOutOfRange{model::number_text(Number::floating(d)),
                                                                     "dictionary keys are 64-bit signed integers"}});
    }
    return static_cast<int64_t>(d);
}

// A part of a tuple key. `plain` is cleared for a part other than a `str` or
// an `int` itself, whose reading may run Python code.
Result<PrimitiveKey, ConversionError> key_element(PyObject* item, bool& plain) {
    if (PyLong_CheckExact(item)) {
        if (const std::optional<int64_t> x = exact_int_of(item)) return PrimitiveKey{*x};
    } else if (!PyUnicode_CheckExact(item)) {
        plain = false;
    }
    if (PyUnicode_Check(item)) {
        Result<std::string, ConversionError> text = text_of(item);
        if (!text.ok()) return Err(std::move(text).error());
        return PrimitiveKey{std::move(text).value()};
    }
    if (auto n = number_protocols(item); n && (n->ok() || is_out_of_range(n->error()))) {
        if (!n->ok()) return Err(std::move(*n).error());
        if (n->value().is_integer()) return PrimitiveKey{n->value().as_integer()};
        auto i = integral_key(n->value().as_float(), "tuple element", "dict key element");
        if (!i.ok()) return Err(std::move(i).error());
        return PrimitiveKey{i.value()};
    }
    return Err(of_type(item, "dict key element"));
}

// ---- dense arrays of numbers ----------------------------------------------------------------

//! How one element of a numeric buffer is stored.
enum class Word : uint8_t { Float64, Float32, Signed, Unsigned };

// The element kind of a buffer in native byte order whose format is one of
// NumPy's float32/float64 or fixed-size integer codes; nothing for any other.
std::optional<Word> numeric_word(const Py_buffer& view) {
    if (view.format == nullptr || view.format[0] == '\0' || view.format[1] != '\0') return std::nullopt;
    const Py_ssize_t size = view.itemsize;
    const bool integer_size = size == 1 || size == 2 || size == 4 || size == 8;
    switch (view.format[0]) {
        case 'd': return size == 8 ? std::optional<Word>(Word::Float64) : std::nullopt;
        case 'f': return size == 4 ? std::optional<Word>(Word::Float32) : std::nullopt;
        case 'b': case 'h': case 'i': case 'l': case 'q':
            return integer_size ? std::optional<Word>(Word::Signed) : std::nullopt;
        case 'B': case 'H': case 'I': case 'L': case 'Q':
            return integer_size ? std::optional<Word>(Word::Unsigned) : std::nullopt;
        default: return std::nullopt;
    }
}

double float_at(const char* at, Word word) {
    if (word == Word::Float32) {
        float f;
        std::memcpy(&f, at, sizeof f);
        return f;
    }
    double d;
    std::memcpy(&d, at, sizeof d);
    return d;
}

// An integer element; false for an unsigned one beyond the signed 64-bit range
// (the general reading holds it as a float, or refuses it).
bool integer_at(const char* at, Word word, Py_ssize_t size, int64_t& out) {
    if (word == Word::Signed) {
        switch (size) {
            case 1: { int8_t v; std::memcpy(&v, at, 1); out = v; return true; }
            case 2: { int16_t v; std::memcpy(&v, at, 2); out = v; return true; }
            case 4: { int32_t v; std::memcpy(&v, at, 4); out = v; return true; }
            default: std::memcpy(&out, at, 8); return true;
        }
    }
    uint64_t u = 0;
    switch (size) {
        case 1: { uint8_t v; std::memcpy(&v, at, 1); u = v; break; }
        case 2: { uint16_t v; std::memcpy(&v, at, 2); u = v; break; }
        case 4: { uint32_t v; std::memcpy(&v, at, 4); u = v; break; }
        default: std::memcpy(&u, at, 8); break;
    }
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(u);
    return true;
}


// Whether `obj` still gives the buffer `view` describes. A view held does not
// keep a NumPy array's data in place: resize(refcheck=False), which the signal
// handlers may call, moves or frees it.
bool same_buffer(PyObject* obj, const Py_buffer& view) {
    Py_buffer now;
    if (PyObject_GetBuffer(obj, &now, PyBUF_RECORDS_RO) != 0) {
        clear_or_stop();
        return false;
    }
    bool same = now.buf == view.buf && now.len == view.len && now.itemsize == view.itemsize && now.ndim == view.ndim &&
                (now.format == nullptr) == (view.format == nullptr) &&
                (now.format == nullptr || std::strcmp(now.format, view.format) == 0);
    for (int axis = 0; same && axis < view.ndim; ++axis) {
        same = now.shape[axis] == view.shape[axis] && now.strides[axis] == view.strides[axis];
    }
    PyBuffer_Release(&now);
    return same;
}

// Calls `visit(at)` on every element of `obj`'s buffer `view` in logical
// row-major order, whatever its strides; stops at the first call that returns
// false, and when the signal handlers changed the array's buffer (stopping the
// reading when they resized the array `viewed` that it is a view of).
template <typename Visit>
bool each_element(PyObject* obj, const Py_buffer& view, ViewedArray& viewed, Visit visit) {
    const size_t rank = static_cast<size_t>(view.ndim);
    const Py_ssize_t last_stride = view.strides[rank - 1];
    const size_t last = static_cast<size_t>(view.shape[rank - 1]);
    std::vector<size_t> index(rank, 0);
    BlockPolls polls;
    for (;;) {
        const char* row = static_cast<const char*>(view.buf);
        for (size_t axis = 0; axis + 1 < rank; ++axis) row += static_cast<Py_ssize_t>(index[axis]) * view.strides[axis];
        for (size_t i = 0; i < last;) {
            bool ran = false;
            const size_t end = i + polls.run(last - i, ran);
            if (ran) {
                viewed.check();
                if (!same_buffer(obj, view)) return false;
            }
            for (; i < end; ++i) {
                if (!visit(row + static_cast<Py_ssize_t>(i) * last_stride)) return false;
            }
        }
        size_t axis = rank - 1;
        for (;;) {
            if (axis == 0) return true;
            --axis;
            if (++index[axis] < static_cast<size_t>(view.shape[axis])) break;
            index[axis] = 0;
        }
    }
}

std::atomic<bool> g_number_arrays{true};

bool is_exact_ndarray(PyObject* obj) {
    PyRef ndarray = ndarray_type();
    return ndarray && reinterpret_cast<PyObject*>(Py_TYPE(obj)) == ndarray.get();
}


// Notes Python code unless `obj` is of a type whose reading runs none: a
// builtin type itself, a NumPy array itself, or a float of any type without
// an index (NumPy's float64: its value is read where the float holds it).
// The reading of an object of a class of Python code's own is a call of the
// user's code (the call returned, held while it is read); one of a type of
// compiled code's own (NumPy's int64) runs its own code, and leaves the
// collector paused.
[[nodiscard]] std::optional<UserCodeCall> user_code_unless_plain(PyObject* obj) {
    if (PyFloat_CheckExact(obj) || PyLong_CheckExact(obj) || PyUnicode_CheckExact(obj) || PyList_CheckExact(obj) ||
        PyTuple_CheckExact(obj) || PyDict_CheckExact(obj) || PyBool_Check(obj) || obj == Py_None ||
        (PyFloat_Check(obj) && !PyIndex_Check(obj))) {
        return std::nullopt;
    }
    PyRef ndarray = ndarray_type();
    if (ndarray && reinterpret_cast<PyObject*>(Py_TYPE(obj)) == ndarray.get()) return std::nullopt;
    if ((PyType_GetFlags(Py_TYPE(obj)) & Py_TPFLAGS_HEAPTYPE) != 0) return user_code_call_if(true);
    note_python_code();
    return std::nullopt;
}

}  // namespace

std::shared_ptr<const model::NumberArray> PyInstanceReader::read_numbers(
    const Source& v, const model::ResolvedDType& t, const model::PlaceholderValueSpec::Lengths& shape) {
    using model::ResolvedDType;
    const auto* scalar_type = std::get_if<ResolvedDType::Scalar>(&t.dtype);
    if (scalar_type == nullptr && !std::holds_alternative<ResolvedDType::RangeNat>(t.dtype)) return nullptr;
    PyObject* obj = v.object.get();
    if (shape.empty() || !number_arrays_enabled() || !is_exact_ndarray(obj)) return nullptr;
    Py_buffer view;
    if (PyObject_GetBuffer(obj, &view, PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return nullptr;
    }
    const ReleaseBuffer release{&view};
    const std::optional<Word> word = numeric_word(view);
    if (!word || static_cast<size_t>(view.ndim) != shape.size()) return nullptr;
    std::vector<size_t> dims(shape.size());
    for (size_t axis = 0; axis < dims.size(); ++axis) {
        dims[axis] = static_cast<size_t>(view.shape[axis]);
        if (shape[axis] && *shape[axis] != dims[axis]) return nullptr;
    }
    // An empty array keeps the general reading, which decides its shape.
    const size_t count = shape_size(dims);
    if (count == 0 || count == SIZE_MAX) return nullptr;
    ViewedArray viewed(obj, view);
    const bool floats = *word == Word::Float64 || *word == Word::Float32;
    const Py_ssize_t size = view.itemsize;
    if (floats && scalar_type != nullptr && scalar_type->kind == ast::ScalarKind::Float) {
        // Floats stay floats; NaN is refused by the general reading.
        std::vector<double> out;
        out.reserve(count);
        advise_huge_pages(out.data(), count * sizeof(double));  // fresh pages, written once front to back
        const bool ok = each_element(obj, view, viewed, [&](const char* at) {
            const double d = float_at(at, *word);
            if (std::isnan(d)) return false;
            out.push_back(d);
            return true;
        });
        if (!ok) return nullptr;
        return std::make_shared<const model::NumberArray>(model::NumberArray::floats(std::move(dims), std::move(out)));
    }
    // Anything else ends as integers: integers for a float element type, and
    // every number an integral element type accepts.
    const bool keep = scalar_type != nullptr && scalar_type->kind == ast::ScalarKind::Float;
    std::vector<int64_t> out;
    out.reserve(count);
    advise_huge_pages(out.data(), count * sizeof(int64_t));
    const bool ok = each_element(obj, view, viewed, [&](const char* at) {
        Number n = Number::integer(0);
        if (floats) {
            const double d = float_at(at, *word);
            if (std::isnan(d)) return false;
            n = Number::floating(d);
        } else {
            int64_t i = 0;
            if (!integer_at(at, *word, size, i)) return false;
            if (keep) {
                out.push_back(i);
                return true;
            }
            n = Number::integer(i);
        }
        auto converted = model::convert_number(t, n);
        if (!converted.ok()) return false;
        const auto* number = std::get_if<Number>(&converted->value);
        if (number == nullptr || !number->is_integer()) return false;
        out.push_back(number->as_integer());
        return true;
    });
    if (!ok) return nullptr;
    return std::make_shared<const model::NumberArray>(model::NumberArray::integers(std::move(dims), std::move(out)));
}

namespace {

//! The positions of the part objects one reading has met, by the objects'
//! addresses. An edge list mostly repeats the node list's own objects: a part
//! found here is neither touched nor its text compared again. Sound only while
//! every object entered stays alive and unchanged: the reading holds the list,
//! the list its tuples and they their parts, no Python code runs meanwhile, and
//! only `str` and `int` objects themselves (immutable, of a fixed type) are
//! entered; the objects kept past forget are held by the table's owner. The
//! table only answers lookups: an address never decides an order.
//! No label's position (a position is held in 32 bits without an optional's
//! flag: a flag stored apart and read back with the value stalls every lookup).
constexpr uint32_t kNoPosition = UINT32_MAX;

class PartObjectPositions {
public:
    //! Room for at least `expected` objects; past that, further objects are
    //! not entered (they are found by their values as before). The table is
    //! never more than half full: an edge list of objects of its own misses
    //! on nearly every part, and a miss probes up to the next empty slot.
    explicit PartObjectPositions(size_t expected) {
        size_t capacity = 16;
        while (capacity < 2 * expected) capacity *= 2;
        m_slots.resize(capacity);
        m_shift = 64 - static_cast<unsigned>(std::countr_zero(capacity));
        m_room = capacity / 2;
    }
    //! The position entered for `object`, or kNoPosition.
    uint32_t find(const PyObject* object) {
        if (m_off) return kNoPosition;
        for (size_t at = slot_of(object);; at = (at + 1) & (m_slots.size() - 1)) {
            const Slot& slot = m_slots[at];
            if (slot.object == object) {
                ++m_hits;
                return slot.position;
            }
            if (slot.object == nullptr) return kNoPosition;
        }
    }
    //! Forgets every object entered since keep_entered (all of them without
    //! it), for a reading of its own.
    void forget() {
        // A reading of its own decides again whether probing pays.
        m_hits = 0;
        m_off = false;
        if (!m_added) return;
        m_entered.resize(m_entered_kept);
        if (m_kept.empty()) {
            std::fill(m_slots.begin(), m_slots.end(), Slot{});
            m_room = m_slots.size() / 2;
        } else {
            std::copy(m_kept.begin(), m_kept.end(), m_slots.begin());
            m_room = m_kept_room;
        }
        m_added = false;
    }
    //! Makes the objects entered so far outlast forget: for objects held
    //! alive as long as the table.
    void keep_entered() {
        m_kept = m_slots;
        m_kept_room = m_room;
        m_entered_kept = m_entered.size();
        m_added = false;
    }
    //! Asks for the slot where `object` would be found to be fetched from
    //! memory; false when objects are no longer looked for.
    bool prefetch(const PyObject* object) const {
        if (m_off) return false;
        __builtin_prefetch(m_slots.data() + slot_of(object));
        return true;
    }
    //! Enters an object not entered yet, held until it is forgotten: the
    //! signal handlers a poll runs may drop it from the data, and another
    //! object could then take its address.
    void add(PyObject* object, uint32_t position) {
        if (add_held(object, position)) m_entered.push_back(PyRef::borrow(object));
    }
    //! As add for an object its owner holds as long as the table; false when
    //! there was no room.
    bool add_held(const PyObject* object, uint32_t position) {
        if (m_room == 0) return false;
        size_t at = slot_of(object);
        while (m_slots[at].object != nullptr) at = (at + 1) & (m_slots.size() - 1);
        m_slots[at] = Slot{object, position};
        m_added = true;
        // Full before as many parts were found again as were entered: the
        // data makes its own objects, and the parts after would mostly miss,
        // each a probe for nothing. They are then found by their values alone.
        if (--m_room == 0 && m_hits < m_slots.size() / 2) m_off = true;
        return true;
    }

private:
    struct Slot {
        const PyObject* object = nullptr;
        uint32_t position = 0;
    };
    std::vector<Slot> m_slots;
    //! The objects entered by add, the first m_entered_kept of them before keep_entered.
    std::vector<PyRef> m_entered;
    size_t m_entered_kept = 0;
    unsigned m_shift = 0;
    size_t m_room = 0;
    //! The slots and room as keep_entered left them (empty without it), and
    //! whether an object was entered since.
    std::vector<Slot> m_kept;
    size_t m_kept_room = 0;
    bool m_added = false;
    size_t m_hits = 0;
    bool m_off = false;

    size_t slot_of(const PyObject* object) const {
        // Objects are 16-byte aligned: the low bits say nothing.
        const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object) >> 4);
        return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ULL) >> m_shift);
    }
};

//! The labels of one category label by their texts and integers (made when a
//! part is first found by its value), for a reading that finds each part's
//! position among them without making a key.
struct LabelPositions {
    const model::CategoryLabelDef* def = nullptr;
    FlatHashMap<std::string_view, uint32_t> texts;
    FlatHashMap<int64_t, uint32_t> integers;
    //! The parts met so far, valid for one reading only, and the objects the
    //! labels were read from (enter_held), valid for every reading.
    PartObjectPositions objects;

    //! Room in the object table for `held` objects more than there are labels.
    explicit LabelPositions(const model::CategoryLabelDef& labels, size_t held = 0)
        : def(&labels), objects(labels.labels.size() + held) {}
    //! Enters the objects the labels were read from, each at its label's
    //! position, for every reading: `held` keeps them alive as long as the
    //! table.
    void enter_held(const std::vector<std::pair<PyRef, uint32_t>>& held) {
        for (const auto& [object, position] : held) objects.add_held(object.get(), position);
        objects.keep_entered();
    }
    //! Readies a table kept from an earlier reading for the next one: the
    //! objects met are forgotten (those held stay), the texts and their hashes are kept.
    void begin_reading() {
        objects.forget();
        m_misses = 0;
    }
    //! Asks for what find(part) reads first to be fetched from memory: the
    //! slot of the object table, or once that is no longer probed, the
    //! object itself (its head and a short text after it), read by its value.
    void prefetch(const PyObject* part) const {
        if (objects.prefetch(part)) return;
        __builtin_prefetch(part);
        __builtin_prefetch(reinterpret_cast<const char*>(part) + 56);
    }
    //! The position of a `str` or an `int` (those types themselves) among the
    //! labels; kNoPosition for any other object or a value that is no label.
    uint32_t find(PyObject* part) {
        if (const uint32_t seen = objects.find(part); seen != kNoPosition) [[likely]] return seen;
        return find_and_enter(part);
    }

private:
    //! Marks a hash that two labels' texts share.
    static constexpr uint32_t kSharedHash = UINT32_MAX;
    //! Once as many parts as there are labels missed the object table (the
    //! data made its own objects), the texts by the hash Python gives them:
    //! a `str` keeps its hash once made (a dictionary's keys have theirs), so
    //! such a part is found by one probe and one comparison of its text,
    //! without hashing the text again. Empty (and not used) when a text has
    //! no hash.
    size_t m_misses = 0;
    bool m_hashed = false;
    //! The texts by their hashes, in open addressing: Python's hash of a
    //! `str` is mixed already, so its low bits choose the slot. A hash two
    //! texts share is entered once, its position kSharedHash.
    struct HashedText {
        Py_hash_t hash = 0;
        uint32_t position = 0;
        bool filled = false;
        std::string_view text;
    };
    std::vector<HashedText> m_by_hash;
    size_t m_hash_mask = 0;
    //! The slot of hash `h`: its entry, or the empty slot where it would go.
    HashedText& hash_slot(Py_hash_t h) {
        for (size_t at = static_cast<size_t>(h) & m_hash_mask;; at = (at + 1) & m_hash_mask) {
            HashedText& slot = m_by_hash[at];
            if (!slot.filled || slot.hash == h) return slot;
        }
    }
    //! Whether `texts` and `integers` are made: on the first part that is
    //! found by its value (readings of the node list's own objects never are).
    bool m_by_value = false;

    void index_values() {
        m_by_value = true;
        texts.reserve(def->labels.size());
        uint32_t position = 0;
        for (const PrimitiveKey& label : def->labels) {
            if (const auto* i = std::get_if<int64_t>(&label.value)) {
                integers.emplace(*i, position++);
            } else {
                texts.emplace(std::string_view(std::get<std::string>(label.value)), position++);
            }
        }
    }

    void hash_texts() {
        m_hashed = true;
        size_t capacity = 16;
        while (capacity < 2 * texts.size()) capacity *= 2;
        m_by_hash.assign(capacity, HashedText{});
        m_hash_mask = capacity - 1;
        for (const auto& [text, position] : texts) {
            PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
            const Py_hash_t h = s != nullptr ? PyObject_Hash(s) : -1;
            Py_XDECREF(s);
            if (h == -1) {
                clear_or_stop();
                m_by_hash.clear();
                return;
            }
            HashedText& slot = hash_slot(h);
            if (!slot.filled) {
                slot = HashedText{h, position, true, text};
            } else {
                slot.position = kSharedHash;
            }
        }
    }

    //! As find for a part the object table does not hold.
    uint32_t find_and_enter(PyObject* part) {
        const uint32_t at = find_value(part);
        if (at != kNoPosition) objects.add(part, at);
        return at;
    }

    uint32_t find_value(PyObject* part) {
        if (!m_by_value) index_values();
        if (PyUnicode_CheckExact(part)) {
            if (!m_hashed && ++m_misses > texts.size()) hash_texts();
            const HashedText* hashed = nullptr;
            if (!m_by_hash.empty()) {
                // Equal texts hash alike: a hash no label has is no label.
                const Py_hash_t h = PyObject_Hash(part);
                if (h == -1) {
                    clear_or_stop();
                    return kNoPosition;
                }
                const HashedText& slot = hash_slot(h);
                if (!slot.filled) return kNoPosition;
                if (slot.position != kSharedHash) hashed = &slot;
            }
            Py_ssize_t size = 0;
            const char* text = PyUnicode_AsUTF8AndSize(part, &size);
            if (text == nullptr) {
                clear_or_stop();
                return kNoPosition;
            }
            const std::string_view read(text, static_cast<size_t>(size));
            if (hashed != nullptr) return hashed->text == read ? hashed->position : kNoPosition;
            auto it = texts.find(read);
            return it == texts.end() ? kNoPosition : it->second;
        }
        const std::optional<int64_t> x = exact_int_of(part);
        if (!x) return kNoPosition;
        auto it = integers.find(*x);
        return it == integers.end() ? kNoPosition : it->second;
    }
};

}  // namespace

struct LabelTableScope::Tables {
    //! The objects a category label's labels were read from (a `str` or an
    //! `int` itself), each with its label's position, and how many labels.
    struct HeldLabels {
        Symbol name;
        size_t count = 0;
        std::vector<std::pair<PyRef, uint32_t>> objects;
    };
    std::vector<HeldLabels> held;
    //! The tuples of a list read_integer_tuples read (each a tuple itself,
    //! held as long as the scope), in the list's order, and their parts: a
    //! dictionary keyed by those very tuples takes a key's parts from here.
    struct HeldTuples {
        std::vector<PyRef> objects;
        std::shared_ptr<const model::IntegerTuples> parts;
    };
    std::vector<HeldTuples> tuples;
    bool hold_tuples = true;
    //! Each category label's table, its label held so that the texts stay.
    std::vector<std::pair<std::shared_ptr<const model::CategoryLabelDef>, std::unique_ptr<LabelPositions>>> kept;
};

namespace {

thread_local LabelTableScope::Tables* t_label_tables = nullptr;

//! The table of `def`'s labels for one reading. `taken` lists the tables the
//! reading uses so far (a second component of the same category label shares
//! its table); a table is the scope's, readied for this reading, or else one
//! made for this reading alone and held in `own`.
LabelPositions* reading_table(const std::shared_ptr<const model::CategoryLabelDef>& def,
                              std::vector<LabelPositions*>& taken, std::vector<std::unique_ptr<LabelPositions>>& own) {
    for (LabelPositions* table : taken) {
        if (table->def == def.get()) return table;
    }
    LabelPositions* table = nullptr;
    if (LabelTableScope::Tables* scope = t_label_tables) {
        for (auto& [held, kept] : scope->kept) {
            if (held == def) {
                table = kept.get();
                table->begin_reading();
                break;
            }
        }
        if (table == nullptr) {
            // The labels were read in this scope, under the category label's
            // name, into the very set `def` holds.
            const LabelTableScope::Tables::HeldLabels* read_from = nullptr;
            for (const auto& h : scope->held) {
                if (h.name == def->name && h.count == def->labels.size()) read_from = &h;
            }
            auto made = std::make_unique<LabelPositions>(*def, read_from != nullptr ? read_from->objects.size() : 0);
            if (read_from != nullptr) made->enter_held(read_from->objects);
            scope->kept.emplace_back(def, std::move(made));
            table = scope->kept.back().second.get();
        }
    } else {
        own.push_back(std::make_unique<LabelPositions>(*def));
        table = own.back().get();
    }
    taken.push_back(table);
    return table;
}

//! One part of a key tuple read where it is held: its position among the
//! labels of `labels` (when not null), else the value of an `int` itself;
//! false for anything else, which the general reading reads its own way.
bool tuple_part_as_held(PyObject* part, LabelPositions* labels, int64_t& out) {
    if (labels != nullptr) {
        const uint32_t at = labels->find(part);
        out = at;
        return at != kNoPosition;
    }
    const std::optional<int64_t> x = exact_int_of(part);
    out = x.value_or(0);
    return x.has_value();
}

}  // namespace

std::shared_ptr<const model::IntegerTuples> PyInstanceReader::read_integer_tuples(
    const Source& v, const model::ResolvedDType& t, const model::PlaceholderValueSpec::Lengths& shape) {
    using model::ResolvedDType;
    const auto* tuple = std::get_if<ResolvedDType::Tuple>(&t.dtype);
    if (tuple == nullptr || tuple->components.empty() || shape.size() != 1 || !number_arrays_enabled()) return nullptr;
    const auto arity = static_cast<Py_ssize_t>(tuple->components.size());
    // A component of labels is read by its label's positions, one table per category label.
    std::vector<std::shared_ptr<const model::CategoryLabelDef>> label_defs(tuple->components.size());
    std::vector<LabelPositions*> tables;
    std::vector<std::unique_ptr<LabelPositions>> own_tables;
    std::vector<LabelPositions*> positions(tuple->components.size(), nullptr);
    for (size_t k = 0; k < tuple->components.size(); ++k) {
        const ResolvedDType& component = tuple->components[k];
        if (const auto* label = std::get_if<ResolvedDType::CategoryLabel>(&component.dtype)) {
            if (label->def == nullptr) return nullptr;
            label_defs[k] = label->def;
            positions[k] = reading_table(label->def, tables, own_tables);
        } else if (!model::takes_only_integers(component)) {
            return nullptr;
        }
    }
    PyObject* obj = v.object.get();
    if (!is_list_or_tuple(obj)) return nullptr;
    const Py_ssize_t n = item_count(obj);
    // An empty list keeps the general reading, which decides what it is.
    if (n == 0 || (shape[0] && *shape[0] != static_cast<uint64_t>(n))) return nullptr;
    // A component of type `int` keeps every integer as it is: it needs no conversion.
    std::vector<uint8_t> as_is(tuple->components.size());
    for (size_t k = 0; k < as_is.size(); ++k) {
        const auto* scalar = std::get_if<ResolvedDType::Scalar>(&tuple->components[k].dtype);
        as_is[k] = scalar != nullptr && scalar->kind == ast::ScalarKind::Integer ? 1 : 0;
    }
    std::vector<int64_t> parts;
    if (tables.empty() && std::all_of(as_is.begin(), as_is.end(), [](uint8_t a) { return a != 0; })) {
        // Tuples of `int`s alone, each taken as it is: read straight into place.
        parts.resize(static_cast<size_t>(n) * static_cast<size_t>(arity));
        int64_t* out = parts.data();
        BlockPolls polls;
        for (Py_ssize_t i = 0; i < n; ++i) {
            // A list the signal handlers changed in length is the general reading's.
            if (polls.ran() && item_count(obj) != n) return nullptr;
            PyObject* item = item_at(obj, i);
            if (!PyTuple_CheckExact(item) || PyTuple_Size(item) != arity) return nullptr;
            for (Py_ssize_t k = 0; k < arity; ++k) {
                const std::optional<int64_t> x = exact_int_of(PyTuple_GetItem(item, k));
                if (!x) return nullptr;
                *out++ = *x;
            }
        }
        return std::make_shared<const model::IntegerTuples>(static_cast<uint32_t>(arity), std::move(parts));
    }
    parts.resize(static_cast<size_t>(n) * static_cast<size_t>(arity));
    int64_t* out = parts.data();
    // The tuples and the table slots of their labels are read from all over
    // memory: those of the tuples a few places ahead are asked for early, so
    // that they arrive while the ones before are read. A tuple's parts are
    // taken out of it once, when its slots are asked for, and kept in a ring
    // until it is read (nothing changes the list meanwhile).
    constexpr Py_ssize_t kSlotsAhead = 8;
    constexpr Py_ssize_t kTuplesAhead = 2 * kSlotsAhead;
    const bool ahead = !tables.empty();
    // One place more than the tuples ahead: tuple `i` keeps its place while `i + kSlotsAhead` is taken.
    constexpr Py_ssize_t kRing = kSlotsAhead + 1;
    std::vector<PyObject*> ring(static_cast<size_t>(kRing * arity));
    // Within a scope the tuples of label components are held, for the
    // dictionaries keyed by them (a list of integers alone is not kept, nor
    // any when no dictionary takes tuple keys).
    LabelTableScope::Tables* const scope =
        tables.empty() || t_label_tables == nullptr || !t_label_tables->hold_tuples ? nullptr : t_label_tables;
    std::vector<PyRef> held;
    if (scope != nullptr) held.reserve(static_cast<size_t>(n));
    // Takes the parts of `item`, tuple `i`, into its place in the ring.
    auto take_parts = [&](Py_ssize_t i, PyObject* item) {
        PyObject** parts_at = ring.data() + static_cast<size_t>((i % kRing) * arity);
        for (Py_ssize_t k = 0; k < arity; ++k) {
            parts_at[k] = PyTuple_GetItem(item, k);
            if (LabelPositions* labels = positions[static_cast<size_t>(k)]) labels->prefetch(parts_at[k]);
        }
    };
    // Takes tuple `i`'s parts into its place in the ring; false for anything
    // but a tuple of `arity` parts.
    auto take = [&](Py_ssize_t i) {
        PyObject* item = item_at(obj, i);
        if (!PyTuple_CheckExact(item) || PyTuple_Size(item) != arity) return false;
        if (scope != nullptr) held.push_back(PyRef::borrow(item));
        take_parts(i, item);
        return true;
    };
    // After the signal handlers ran, the parts in the ring are taken again
    // from the tuples the list holds now (those taken may be gone); a list of
    // another length, or other tuples where they are held, is the general reading's.
    auto take_ring_again = [&](Py_ssize_t i) {
        if (item_count(obj) != n) return false;
        for (Py_ssize_t j = i; j < std::min(n, i + kSlotsAhead); ++j) {
            PyObject* item = item_at(obj, j);
            if (!PyTuple_CheckExact(item) || PyTuple_Size(item) != arity) return false;
            if (scope != nullptr && held[static_cast<size_t>(j)].get() != item) return false;
            take_parts(j, item);
        }
        return true;
    };
    for (Py_ssize_t i = 0; i < std::min(n, kSlotsAhead); ++i) {
        if (!take(i)) return nullptr;
    }
    BlockPolls polls;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (polls.ran() && !take_ring_again(i)) return nullptr;
        if (ahead && i + kTuplesAhead < n) __builtin_prefetch(item_at(obj, i + kTuplesAhead));
        if (i + kSlotsAhead < n && !take(i + kSlotsAhead)) return nullptr;
        PyObject* const* parts_at = ring.data() + static_cast<size_t>((i % kRing) * arity);
        for (Py_ssize_t k = 0; k < arity; ++k) {
            LabelPositions* labels = positions[static_cast<size_t>(k)];
            // A label that is none of the category label's is refused by the general reading.
            int64_t x = 0;
            if (!tuple_part_as_held(parts_at[k], labels, x)) return nullptr;
            if (labels != nullptr || as_is[static_cast<size_t>(k)] != 0) {
                *out++ = x;
                continue;
            }
            // As the general reading converts it; kept only when it stays the same integer.
            auto converted = model::convert_number(tuple->components[static_cast<size_t>(k)], Number::integer(x));
            if (!converted.ok()) return nullptr;
            const auto* number = std::get_if<Number>(&converted->value);
            if (number == nullptr || !number->is_integer() || number->as_integer() != x) return nullptr;
            *out++ = x;
        }
    }
    if (tables.empty()) return std::make_shared<const model::IntegerTuples>(static_cast<uint32_t>(arity), std::move(parts));
    auto read = std::make_shared<const model::IntegerTuples>(static_cast<uint32_t>(arity), std::move(parts),
                                                             std::move(label_defs));
    if (scope != nullptr) scope->tuples.push_back(LabelTableScope::Tables::HeldTuples{std::move(held), read});
    return read;
}

namespace {

Result<DictKey, ConversionError> text_key(PyObject* key) {
    Result<std::string, ConversionError> text = text_of(key);
    if (!text.ok()) return Err(std::move(text).error());
    return DictKey::prim(PrimitiveKey{std::move(text).value()});
}

// A key that is a sequence (not a byte string): a tuple key. `plain` is
// cleared unless it is a tuple itself of `str`s and `int`s (those types
// themselves), whose reading runs no Python code.
Result<DictKey, ConversionError> tuple_key(PyObject* key, bool& plain) {
    if (PyTuple_CheckExact(key)) {
        // A tuple itself holds its items: they are read where they stand.
        const Py_ssize_t n = PyTuple_Size(key);
        std::vector<PrimitiveKey> parts;
        parts.reserve(static_cast<size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            auto k = key_element(PyTuple_GetItem(key, i), plain);
            if (!k.ok()) return Err(std::move(k).error());
            parts.push_back(std::move(k).value());
        }
        return DictKey::tuple(std::move(parts));
    }
    plain = false;
    std::optional<std::vector<PyRef>> items = items_of(key);
    if (!items) return Err(could_not_convert("Python key of type " + type_text(key), "dict key"));
    std::vector<PrimitiveKey> parts;
    parts.reserve(items->size());
    for (const PyRef& item : *items) {
        auto k = key_element(item.get(), plain);
        if (!k.ok()) return Err(std::move(k).error());
        parts.push_back(std::move(k).value());
    }
    return DictKey::tuple(std::move(parts));
}

}  // namespace

bool number_arrays_enabled() { return g_number_arrays.load(std::memory_order_relaxed); }
void set_number_arrays_enabled(bool on) { g_number_arrays.store(on, std::memory_order_relaxed); }

namespace {

// The key of an instance-data dict: an integer (or an integral float within the
// 64-bit range), a `str`, or a sequence of those. `plain` is cleared for a key
// that is not plain (plain_key), whose conversion may have run Python code.
Result<DictKey, ConversionError> key_of(PyObject* key, bool& plain) {
    // A `str` or a tuple itself is never a number: it is read as such without
    // first being refused as a scalar (a refusal writes its message).
    const bool text = PyUnicode_CheckExact(key);
    if (text || PyTuple_CheckExact(key)) return text ? text_key(key) : tuple_key(key, plain);
    if (!PyLong_CheckExact(key)) plain = false;
    auto n = scalar(key);
    if (!n.ok() && is_out_of_range(n.error())) return Err(std::move(n).error());
    if (n.ok()) {
        if (n->is_integer()) return DictKey::prim(PrimitiveKey{n->as_integer()});
        auto i = integral_key(n->as_float(), "Python key of type " + type_text(key), "dict key");
        if (!i.ok()) return Err(std::move(i).error());
        return DictKey::prim(PrimitiveKey{i.value()});
    }
    if (PyUnicode_Check(key)) return text_key(key);
    return tuple_key(key, plain);
}


}  // namespace

// A `str` or an `int` itself, or a tuple itself of those: keys of these types
// that differ in Python convert to keys that differ.
bool plain_key(PyObject* key) {
    if (PyUnicode_CheckExact(key) || PyLong_CheckExact(key)) return true;
    if (!PyTuple_CheckExact(key)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_Size(key); ++i) {
        PyObject* item = PyTuple_GetItem(key, i);
        if (!PyUnicode_CheckExact(item) && !PyLong_CheckExact(item)) return false;
    }
    return true;
}

Result<std::vector<std::pair<DictKey, PyInstanceValue>>, ConversionError> PyInstanceReader::read_dict(Source v) {
    PyObject* dict = v.object.get();
    const auto call = user_code_unless_plain(dict);
    if (!PyDict_Check(dict)) return Err(of_type(dict, "dict"));
    // Plain keys never meet again once converted: they are converted in the dict's order.
    bool plain = true;
    {
        PyObject *key_ref = nullptr, *value_ref = nullptr;
        Py_ssize_t position = 0;
        while (plain && PyDict_Next(dict, &position, &key_ref, &value_ref)) plain = plain_key(key_ref);
    }
    if (plain) {
        std::vector<std::pair<DictKey, PyInstanceValue>> out;
        out.reserve(static_cast<size_t>(PyDict_Size(dict)));
        DictWalk walk(dict);
        PyObject *key_ref = nullptr, *value_ref = nullptr;
        // Whether Python code ran since every key was found plain: only then
        // can a key be one that is not (the check walks a tuple's parts).
        bool ran = false;
        while (walk.next(key_ref, value_ref)) {
            PyRef key = PyRef::borrow(key_ref), value = PyRef::borrow(value_ref);
            // The signal handlers may have changed the dict, and put in a key
            // that is not plain, whose conversion may run Python code.
            if (poll_interrupt_ran(1)) {
                ran = true;
                walk.recheck(key.get());
            }
            bool key_plain = true;
            auto k = [&] {
                const auto call = user_code_call_if(ran && !plain_key(key.get()));
                return key_of(key.get(), key_plain);
            }();
            if (!k.ok()) return Err(std::move(k).error());
            if (!key_plain) {
                ran = true;
                walk.recheck(key.get());
            }
            out.emplace_back(std::move(k).value(), PyInstanceValue{std::move(value), {}});
        }
        return out;
    }
    OrderedMap<DictKey, PyRef, model::DictKeyHash> entries;
    entries.reserve(static_cast<size_t>(PyDict_Size(dict)));
    DictWalk walk(dict);
    PyObject *key_ref = nullptr, *value_ref = nullptr;
    while (walk.next(key_ref, value_ref)) {
        PyRef key = PyRef::borrow(key_ref), value = PyRef::borrow(value_ref);
        if (poll_interrupt_ran(1)) walk.recheck(key.get());
        // Converting a key other than a plain one may run Python code (its
        // `__index__`, `__float__` or `__iter__`), which may change the dict.
        bool plain = true;
        auto k = [&] {
            const auto call = user_code_call_if(!plain_key(key.get()));
            return key_of(key.get(), plain);
        }();
        if (!k.ok()) return Err(std::move(k).error());
        if (!plain) walk.recheck(key.get());
        entries.insert_or_assign(std::move(k).value(), std::move(value));
    }
    std::vector<std::pair<DictKey, PyInstanceValue>> out;
    out.reserve(entries.size());
    for (auto& [k, value] : entries) out.emplace_back(k, PyInstanceValue{value, {}});
    return out;
}

Result<model::JaggedArray<PyInstanceValue>, model::Refused<PyInstanceValue>> PyInstanceReader::read_jagged(Source v) {
    return Err(model::Refused<PyInstanceValue>{could_not_convert("python value", "jagged array"), std::move(v)});
}

Result<NdArray<PyInstanceValue>, model::Refused<PyInstanceValue>> PyInstanceReader::read_array(Source v) {
    PyObject* obj = v.object.get();
    const auto call = user_code_unless_plain(obj);
    if (!is_numpy_array(obj) || !has_dtype(obj, "object")) {
        return Err(model::Refused<PyInstanceValue>{of_type(obj, "object array"), std::move(v)});
    }
    // The buffer of an object array holds one object pointer per element; its
    // strides (negative ones included) lead from the first logical element to each.
    Py_buffer view;
    if (PyObject_GetBuffer(obj, &view, PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        return Err(model::Refused<PyInstanceValue>{of_type(obj, "object array"), std::move(v)});
    }
    const ReleaseBuffer release{&view};
    ViewedArray viewed(obj, view);
    std::vector<size_t> dims(static_cast<size_t>(view.ndim));
    size_t count = 1;
    for (int i = 0; i < view.ndim; ++i) {
        dims[i] = static_cast<size_t>(view.shape[i]);
        if (__builtin_mul_overflow(count, dims[i], &count)) {
            throw InternalError("internal error: the element count of an array overflows");
        }
    }
    std::vector<PyInstanceValue> elements;
    elements.reserve(count);
    std::vector<size_t> index(dims.size(), 0);
    for (size_t n = 0; n < count; ++n) {
        const char* at = static_cast<const char*>(view.buf);
        for (size_t axis = 0; axis < dims.size(); ++axis) at += static_cast<Py_ssize_t>(index[axis]) * view.strides[axis];
        PyObject* element = *reinterpret_cast<PyObject* const*>(at);
        elements.push_back(PyInstanceValue{PyRef::borrow(element != nullptr ? element : Py_None), {}});
        // Each element is held once read; an array whose buffer the signal
        // handlers changed is left to the other readings, as it then stands.
        if (poll_interrupt_ran(1)) {
            viewed.check();
            if (!same_buffer(obj, view)) {
                return Err(model::Refused<PyInstanceValue>{of_type(obj, "object array"), std::move(v)});
            }
        }
        for (size_t axis = dims.size(); axis-- > 0;) {
            if (++index[axis] < dims[axis]) break;
            index[axis] = 0;
        }
    }
    return NdArray<PyInstanceValue>::from_data(std::move(dims), std::move(elements));
}

std::optional<std::vector<size_t>> PyInstanceReader::empty_array_dims(const Source& v) {
    PyObject* obj = v.object.get();
    const auto call = user_code_unless_plain(obj);
    if (is_list_or_tuple(obj) || !is_numpy_array(obj)) return std::nullopt;
    // A subclass may give its shape its own way: one that is not a tuple of
    // lengths leaves the array to the other readings.
    PyRef shape = PyRef::steal(PyObject_GetAttrString(obj, "shape"));
    if (!shape || !PyTuple_Check(shape.get())) {
        clear_or_stop();
        return std::nullopt;
    }
    std::vector<size_t> dims;
    bool empty = false;
    for (Py_ssize_t i = 0; i < PyTuple_Size(shape.get()); ++i) {
        PyObject* length = PyTuple_GetItem(shape.get(), i);
        const Py_ssize_t n = PyLong_Check(length) ? PyLong_AsSsize_t(length) : -1;
        if (n < 0) {
            clear_or_stop();
            return std::nullopt;
        }
        dims.push_back(static_cast<size_t>(n));
        empty = empty || n == 0;
    }
    if (!empty) return std::nullopt;
    return dims;
}

Result<Number, ConversionError> PyInstanceReader::read_number(Source v) {
    const auto call = user_code_unless_plain(v.object.get());
    return scalar(v.object.get());
}

Result<Number, ConversionError> PyInstanceReader::read_integer_number(Source v) {
    PyObject* obj = v.object.get();
    const auto call = user_code_unless_plain(obj);
    if (PyIndex_Check(obj) || PyLong_Check(obj)) {
        if (std::optional<IntegerReading> n = signed_integer_number(obj)) return std::move(*n);
        clear_or_stop();
    }
    return scalar(obj);
}

Result<std::vector<PyInstanceValue>, ConversionError> PyInstanceReader::read_sequence(Source v) {
    PyObject* obj = v.object.get();
    const auto call = user_code_unless_plain(obj);
    if (is_list_or_tuple(obj)) {
        Py_ssize_t n = item_count(obj);
        std::vector<PyInstanceValue> out;
        out.reserve(static_cast<size_t>(n));
        BlockPolls polls;
        for (Py_ssize_t i = 0; i < n; ++i) {
            out.push_back(PyInstanceValue{PyRef::borrow(item_at(obj, i)), {}});
            // The signal handlers may have shortened the list.
            if (polls.ran()) n = std::min(n, item_count(obj));
        }
        return out;
    }
    std::optional<std::vector<PyRef>> items = items_of(obj);
    if (!items) return Err(of_type(obj, "vector"));
    std::vector<PyInstanceValue> out;
    out.reserve(items->size());
    for (PyRef& item : *items) {
        out.push_back(PyInstanceValue{std::move(item), {}});
        poll_interrupt();
    }
    return out;
}

namespace {

// The label a `str` (of any subclass) or an integer stands for; a text is
// copied once, from the string's own UTF-8 form into the label.
Result<PrimitiveKey, ConversionError> label_of(PyObject* obj) {
    if (PyUnicode_Check(obj)) {
        const std::optional<std::string_view> text = utf8_text(obj);
        if (!text) {
            PyErr_Clear();
            return Err(lone_surrogate_conversion_error());
        }
        return PrimitiveKey{std::string(*text)};
    }
    if (PyIndex_Check(obj) || PyLong_Check(obj)) {
        const long long i = PyLong_AsLongLong(obj);
        if (!(i == -1 && PyErr_Occurred())) return PrimitiveKey{static_cast<int64_t>(i)};
        clear_or_stop();
    }
    return Err(of_type(obj, "category label value"));
}

// As label_of, holding `obj` meanwhile: for an object borrowed from a list.
[[gnu::noinline]] Result<PrimitiveKey, ConversionError> held_label_of(PyObject* obj) {
    const PyRef hold = PyRef::borrow(obj);
    return label_of(obj);
}

}  // namespace

Result<PrimitiveKey, ConversionError> PyInstanceReader::read_label(Source v) {
    const auto call = user_code_unless_plain(v.object.get());
    return label_of(v.object.get());
}

Result<model::LabelSet, ConversionError> read_category_labels(const Symbol& name, PyInstanceValue v) {
    // A list or tuple itself of `str`s and `int`s (those types themselves)
    // is read where it holds its items: the list is held and reading them
    // runs no Python code. Any other sequence is read through the items
    // read_sequence takes and holds.
    PyObject* const list = v.object.get();
    bool in_place = is_list_or_tuple(list);
    for (Py_ssize_t k = 0; in_place && k < item_count(list); ++k) {
        PyObject* const item = item_at(list, k);
        in_place = PyUnicode_CheckExact(item) || PyLong_CheckExact(item);
    }
    std::vector<PyInstanceValue> taken;
    if (!in_place) {
        // Reading labels of other types may run their own code.
        note_python_code();
        auto items = PyInstanceReader::read_sequence(std::move(v));
        if (!items.ok()) return Err(std::move(items).error());
        taken = std::move(items).value();
    }
    size_t count = in_place ? static_cast<size_t>(item_count(list)) : taken.size();
    LabelTableScope::Tables* scope = t_label_tables;
    LabelTableScope::Tables::HeldLabels held{name, 0, {}};
    if (scope != nullptr) held.objects.reserve(count);
    model::LabelSet out;
    out.reserve(count);
    BlockPolls polls;
    for (size_t k = 0; k < count; ++k) {
        // The signal handlers may change a list read in place: it is read as
        // it then stands, an item other than a `str` or an `int` itself (whose
        // reading may run Python code) held while it is read.
        if (polls.ran() && in_place) count = std::min(count, static_cast<size_t>(item_count(list)));
        // A list shortened past the items read ends the reading.
        if (k >= count) break;
        PyObject* const object = in_place ? item_at(list, static_cast<Py_ssize_t>(k)) : taken[k].object.get();
        const bool runs_code = in_place && !PyUnicode_CheckExact(object) && !PyLong_CheckExact(object);
        const auto call = user_code_call_if(runs_code);
        auto label = runs_code ? held_label_of(object) : label_of(object);
        if (!label.ok()) return Err(std::move(label).error());
        // Its `__index__` may have shortened the list too.
        if (runs_code) count = std::min(count, static_cast<size_t>(item_count(list)));
        const auto at = out.insert(std::move(label).value()).first;
        // An object whose reading ran Python code may be gone: it is no `str` or `int` itself anyway.
        if (scope != nullptr && !runs_code && (PyUnicode_CheckExact(object) || PyLong_CheckExact(object))) {
            held.objects.emplace_back(PyRef::borrow(object), static_cast<uint32_t>(at - out.begin()));
        }
    }
    if (scope != nullptr) {
        held.count = out.size();
        scope->held.push_back(std::move(held));
    }
    return out;
}

namespace {

//! The values' type, when a dictionary of numbers of it may be read in one pass.
bool keyed_value_type(const model::ResolvedDType& value) {
    using model::ResolvedDType;
    return std::holds_alternative<ResolvedDType::Scalar>(value.dtype) ||
           std::holds_alternative<ResolvedDType::RangeNat>(value.dtype);
}

//! The tuples of a list read in this scope whose parts are read as a key of
//! `arity` parts of the category labels `label_defs` (null for integers) is
//! read; null when none.
const LabelTableScope::Tables::HeldTuples* held_tuples_of(
    size_t arity, const std::vector<std::shared_ptr<const model::CategoryLabelDef>>& label_defs) {
    if (t_label_tables == nullptr) return nullptr;
    for (const auto& held : t_label_tables->tuples) {
        if (held.parts->arity() != arity) continue;
        bool same = true;
        for (size_t k = 0; k < arity && same; ++k) {
            same = held.parts->labels_of(static_cast<uint32_t>(k)) == label_defs[k].get();
        }
        if (same) return &held;
    }
    return nullptr;
}

//! A dict itself read in one pass into its keys' parts and its numbers: each
//! key a tuple (itself) of `arity` parts read through `positions`, or when
//! `bare` the one part itself. With `complete`, every label of the one
//! component's category label must be a key exactly once. A key that is the
//! next tuple of a list read in this scope (read_integer_tuples, whose
//! components these are) takes that tuple's parts: a dictionary made from
//! the list's own tuples, in its order, touches none of them. Nothing for
//! anything the general reading must see.
std::shared_ptr<const model::KeyedNumbers> keyed_numbers_of(
    PyObject* obj, const std::vector<LabelPositions*>& positions,
    std::vector<std::shared_ptr<const model::CategoryLabelDef>> label_defs, bool any_labels,
    const model::ResolvedDType& value_type, bool bare, bool complete) {
    // A dict itself, whose keys Python keeps distinct: tuples of `str`s and
    // `int`s (those types themselves) are then distinct keys here too.
    if (!PyDict_CheckExact(obj)) return nullptr;
    const Py_ssize_t n = PyDict_Size(obj);
    // An empty dictionary keeps the general reading.
    if (n == 0) return nullptr;
    const size_t arity = positions.size();
    std::vector<uint8_t> seen;
    if (complete) {
        if (arity != 1 || positions[0] == nullptr) return nullptr;
        const size_t count = positions[0]->def->labels.size();
        // Fewer keys than labels lacks one: the general reading names it.
        if (static_cast<size_t>(n) != count) return nullptr;
        seen.assign(count, 0);
    }
    const bool integers_only = model::takes_only_integers(value_type);
    // Float values keep every number as it is: nothing to convert.
    const auto* scalar_type = std::get_if<model::ResolvedDType::Scalar>(&value_type.dtype);
    const bool as_is = scalar_type != nullptr && scalar_type->kind == ast::ScalarKind::Float;
    std::vector<int64_t> parts;
    parts.reserve(static_cast<size_t>(n) * arity);
    std::vector<Number> values;
    values.reserve(static_cast<size_t>(n));
    const LabelTableScope::Tables::HeldTuples* const held = bare ? nullptr : held_tuples_of(arity, label_defs);
    // The held tuple the next key is looked for at.
    size_t next_held = 0;
    Py_ssize_t at = 0;
    // Where the last key was looked for from.
    Py_ssize_t from = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // The last key read before the block's check, held across it.
    PyRef last;
    BlockPolls polls;
    for (;;) {
        // Between entries, the signal handlers may change the dict: a change
        // before any entry was read leaves it to the general reading, one
        // after stops the reading as DictWalk does; the objects the reading
        // entered in its tables are held by them.
        if (polls.due() && key != nullptr) last = PyRef::borrow(key);
        if (polls.ran()) {
            if (values.empty()) {
                if (PyDict_Size(obj) != n) return nullptr;
            } else {
                DictWalk::recheck(obj, n, from, at, key);
            }
        }
        from = at;
        if (!PyDict_Next(obj, &at, &key, &value)) break;
        int64_t part = 0;
        if (bare) {
            if (!tuple_part_as_held(key, positions[0], part)) return nullptr;
            parts.push_back(part);
        } else if (held != nullptr && next_held < held->objects.size() && held->objects[next_held].get() == key) {
            const int64_t* from = held->parts->parts().data() + next_held * arity;
            parts.insert(parts.end(), from, from + arity);
            ++next_held;
        } else {
            if (!PyTuple_CheckExact(key) || PyTuple_Size(key) != static_cast<Py_ssize_t>(arity)) return nullptr;
            for (size_t k = 0; k < arity; ++k) {
                if (!tuple_part_as_held(PyTuple_GetItem(key, static_cast<Py_ssize_t>(k)), positions[k], part)) return nullptr;
                parts.push_back(part);
            }
        }
        if (complete) {
            uint8_t& mark = seen[static_cast<size_t>(parts.back())];
            if (mark != 0) return nullptr;
            mark = 1;
        }
        // The number the general reading makes of the value, converted as it converts it.
        Number number = Number::integer(0);
        if (PyFloat_CheckExact(value)) {
            const double d = PyFloat_AsDouble(value);
            if (std::isnan(d)) return nullptr;
            number = Number::floating(d);
        } else if (PyLong_CheckExact(value)) {
            std::optional<IntegerReading> read = integers_only ? signed_integer_number(value) : integer_number(value);
            if (!read) {
                clear_or_stop();
                return nullptr;
            }
            if (!read->ok()) return nullptr;
            number = **read;
        } else {
            return nullptr;
        }
        if (as_is) {
            values.push_back(number);
            continue;
        }
        auto converted = model::convert_number(value_type, number);
        if (!converted.ok()) return nullptr;
        const auto* held = std::get_if<Number>(&converted->value);
        if (held == nullptr) return nullptr;
        values.push_back(*held);
    }
    if (values.size() != static_cast<size_t>(n)) DictWalk::keys_changed();
    model::IntegerTuples keys = any_labels ? model::IntegerTuples(static_cast<uint32_t>(arity), std::move(parts),
                                                                  std::move(label_defs))
                                           : model::IntegerTuples(static_cast<uint32_t>(arity), std::move(parts));
    return std::make_shared<const model::KeyedNumbers>(std::move(keys), std::move(values), bare);
}

}  // namespace

std::shared_ptr<const model::KeyedNumbers> PyInstanceReader::read_keyed_numbers(
    const Source& v, const model::PlaceholderValueSpec::PartialDict& spec, const model::CategoryLabelValues& labels) {
    if (!number_arrays_enabled() || !keyed_value_type(spec.value)) return nullptr;
    const ast::DictKeySpec<ast::DictKeyType>* key_type = nullptr;
    if (const auto* type = std::get_if<model::PartialKeySpec::Type>(&spec.keys.keys)) {
        key_type = &type->spec;
    } else {
        key_type = &std::get<model::PartialKeySpec::Expr>(spec.keys.keys).keys->key_type;
    }
    // Keyed by one label itself: its label's positions.
    if (const auto* prim = std::get_if<ast::DictKeySpec<ast::DictKeyType>::Prim>(&key_type->spec)) {
        const auto* label = std::get_if<ast::DictKeyType::CategoryLabel>(&prim->kind.type);
        if (label == nullptr) return nullptr;
        auto found = labels.find(label->name);
        if (found == labels.end() || found->second == nullptr) return nullptr;
        std::vector<LabelPositions*> tables;
        std::vector<std::unique_ptr<LabelPositions>> own_tables;
        return keyed_numbers_of(v.object.get(), {reading_table(found->second, tables, own_tables)}, {found->second},
                                true, spec.value, true, false);
    }
    const auto& tuple = std::get<ast::DictKeySpec<ast::DictKeyType>::Tuple>(key_type->spec);
    if (tuple.kinds.empty()) return nullptr;
    const size_t arity = tuple.kinds.size();
    // A component of labels is read by its label's positions, one table per
    // category label; one of integers takes every `int` as it is.
    std::vector<std::shared_ptr<const model::CategoryLabelDef>> label_defs(arity);
    std::vector<LabelPositions*> tables;
    std::vector<std::unique_ptr<LabelPositions>> own_tables;
    std::vector<LabelPositions*> positions(arity, nullptr);
    bool any_labels = false;
    for (size_t k = 0; k < arity; ++k) {
        const ast::DictKeyType& kind = tuple.kinds[k];
        if (const auto* label = std::get_if<ast::DictKeyType::CategoryLabel>(&kind.type)) {
            auto found = labels.find(label->name);
            if (found == labels.end() || found->second == nullptr) return nullptr;
            label_defs[k] = found->second;
            any_labels = true;
            positions[k] = reading_table(found->second, tables, own_tables);
        } else if (const auto* scalar = std::get_if<ast::DictKeyType::Scalar>(&kind.type);
                   scalar == nullptr || scalar->kind != ast::ScalarKind::Integer) {
            return nullptr;
        }
    }
    return keyed_numbers_of(v.object.get(), positions, std::move(label_defs), any_labels, spec.value, false, false);
}

std::shared_ptr<const model::KeyedNumbers> PyInstanceReader::read_total_keyed_numbers(
    const Source& v, const model::PlaceholderValueSpec::TotalDict& spec, const model::CategoryLabelValues& labels) {
    // Keys the compiler evaluated are checked by the general reading.
    if (!number_arrays_enabled() || !keyed_value_type(spec.value) || spec.required_keys) return nullptr;
    const auto* type = std::get_if<model::TotalKeySpec::Type>(&spec.keys.keys);
    if (type == nullptr) return nullptr;
    const auto* prim = std::get_if<ast::DictKeySpec<ast::DictKeyKind>::Prim>(&type->spec.spec);
    if (prim == nullptr) return nullptr;
    const auto* label = std::get_if<ast::DictKeyKind::CategoryLabel>(&prim->kind.kind);
    if (label == nullptr) return nullptr;
    auto found = labels.find(label->name);
    if (found == labels.end() || found->second == nullptr) return nullptr;
    std::vector<LabelPositions*> tables;
    std::vector<std::unique_ptr<LabelPositions>> own_tables;
    return keyed_numbers_of(v.object.get(), {reading_table(found->second, tables, own_tables)}, {found->second}, true,
                            spec.value, true, true);
}

LabelTableScope::LabelTableScope(bool hold_tuples) : m_tables(std::make_unique<Tables>()), m_outer(t_label_tables) {
    m_tables->hold_tuples = hold_tuples;
    t_label_tables = m_tables.get();
}

LabelTableScope::~LabelTableScope() { t_label_tables = m_outer; }

}  // namespace tovelin::python
