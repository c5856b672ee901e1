// python/functions/generation_functions.cpp - the interval constructors of the generation modules and the hint readers.
#include "python/functions/generation_functions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "python/classes/expression_slots.h"
#include "python/conversion/arguments.h"
#include "python/conversion/py_collections.h"
#include "python/conversion/py_text.h"
#include "python/errors/error_converters.h"
#include "python/py_ref.h"
#include "python/errors/type_mismatch.h"

namespace tovelin::python {

using generation::BoundKind;
using generation::RangeBound;
using generation::RangeParameter;
using generation::SizeRange;
using generation::ValueRange;

namespace {

// --- interval dicts -----------------------------------------------------------

PyObject* bound_value(uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
// The overload chosen by T decides the Python type of the number: size ends become int, value ends
// become float, so a value end of 3 is written as 3.0.
PyObject* bound_value(double v) { return PyFloat_FromDouble(v); }

// Returns a new reference, or null with a Python exception set. An unbounded end is the bare
// string "Unbounded" and its value is ignored; the other kinds become a one-key dict, so excluded
// 5 gives {"Excluded": 5}. read_bound accepts exactly these shapes, so the two must change
// together.
template <typename T>
PyObject* bound_to_python(const RangeBound<T>& b) {
    if (b.kind == BoundKind::Unbounded) return PyUnicode_FromString("Unbounded");
    PyRef value = PyRef::steal(bound_value(b.value));
    if (!value) return nullptr;
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    // PyDict_SetItemString takes its own reference, so `value` still releases the one it holds.
    if (PyDict_SetItemString(dict.get(), b.kind == BoundKind::Included ? "Included" : "Excluded", value.get()) != 0) {
        return nullptr;
    }
    return dict.release();
}

// Builds the dict that read_interval reads back. Included 2 and excluded 5 give {"start":
// {"Included": 2}, "end": {"Excluded": 5}}. A failure at any step returns null with the exception
// pending, and the PyRefs drop what was built so far.
template <typename T>
PyObject* interval_to_python(const RangeBound<T>& start, const RangeBound<T>& end) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    PyRef s = PyRef::steal(bound_to_python(start));
    if (!s || PyDict_SetItemString(dict.get(), "start", s.get()) != 0) return nullptr;
    PyRef e = PyRef::steal(bound_to_python(end));
    if (!e || PyDict_SetItemString(dict.get(), "end", e.get()) != 0) return nullptr;
    return dict.release();
}

// --- argument conversions -------------------------------------------------------

//! An unsigned 64-bit integer through __index__; the interpreter's TypeError or OverflowError.
std::optional<uint64_t> to_u64(PyObject* obj) {
    // __index__ keeps floats out: 3.0 raises TypeError here instead of being truncated, while True
    // passes as 1.
    PyRef index = PyRef::steal(PyNumber_Index(obj));
    if (!index) return std::nullopt;
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    // The all-ones value is both the error marker and the valid UINT64_MAX, so only a pending
    // exception tells them apart. Callers must therefore enter with no exception pending.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
    return static_cast<uint64_t>(v);
}

// Accepts what PyFloat_AsDouble accepts, integers included; an integer too large for a double
// fails with OverflowError. NaN and infinities pass through.
std::optional<double> to_f64(PyObject* obj) {
    const double v = PyFloat_AsDouble(obj);
    // -1.0 is a legitimate result as well as the error marker, hence the second test.
    if (v == -1.0 && PyErr_Occurred()) return std::nullopt;
    return v;
}

//! "TypeError: message" of the pending exception, which is cleared.
std::string take_error_text() {
    // PyErr_Fetch clears the error indicator and hands over ownership of the three references,
    // which the PyRefs below take on.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    // The fetched value may still be a plain message instead of an exception instance; normalizing
    // makes it an instance before str() is taken.
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef t = PyRef::steal(type);
    PyRef v = PyRef::steal(value);
    PyRef tb = PyRef::steal(traceback);
    std::string out = "Exception";
    if (t) {
        PyRef name = PyRef::steal(PyType_GetName(reinterpret_cast<PyTypeObject*>(t.get())));
        std::optional<std::string> n = name ? utf8_string(name.get()) : std::nullopt;
        if (n) out = *n;
    }
    PyRef text = v ? PyRef::steal(PyObject_Str(v.get())) : PyRef();
    std::optional<std::string> utf8 = text ? utf8_string(text.get()) : std::nullopt;
    if (!utf8) PyErr_Clear();
    return out.append(": ").append(utf8.value_or(""));
}

// `is_int` selects the field that holds the number; the other one is zero.
struct IntOrFloat {
    bool is_int;
    uint64_t i;
    double f;
};

// The integer reading is tried first so that an int keeps its exact value. 2.5 fails __index__ and
// is taken as a float; -2 is an int but does not fit uint64_t, so it also ends up as the float
// -2.0. If both readings fail, their two reasons are joined in one TypeError.
std::optional<IntOrFloat> to_int_or_float(PyObject* obj) {
    if (std::optional<uint64_t> i = to_u64(obj)) return IntOrFloat{true, *i, 0.0};
    // This must run before to_f64, because it also clears the pending exception. Otherwise an
    // argument of -1 would convert to -1.0 and the leftover integer error would make it look like
    // a failed conversion.
    const std::string int_reason = take_error_text();
    if (std::optional<double> f = to_f64(obj)) return IntOrFloat{false, 0, *f};
    const std::string float_reason = take_error_text();
    const std::string message = "failed to extract enum PyIntOrFloat ('Int | Float')\n- variant Int (Int): "
                                "TypeError: failed to extract field PyIntOrFloat::Int.0, caused by " +
                                int_reason +
                                "\n- variant Float (Float): TypeError: failed to extract field PyIntOrFloat::Float.0, "
                                "caused by " +
                                float_reason;
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return std::nullopt;
}

//! The exact unsigned integer of an argument: an int, or a whole float in [0, 2^64] (2^64 saturates).
std::optional<uint64_t> exact_unsigned(const IntOrFloat& v) {
    if (v.is_int) return v.i;
    const double x = v.f;
    // The negated comparison also rejects NaN, which fails every ordered comparison. Infinity is
    // stopped by the upper limit, and -0.0 passes and becomes 0.
    if (!(x >= 0.0) || x > 0x1.0p64 || std::trunc(x) != x) return std::nullopt;
    // 2^64 does not fit uint64_t and casting it would be undefined behaviour, so it is mapped
    // before the cast is reached.
    if (x == 0x1.0p64) return UINT64_MAX;
    return static_cast<uint64_t>(x);
}

// Integers above 2^53 may be rounded to the nearest double here.
double as_float(const IntOrFloat& v) { return v.is_int ? static_cast<double>(v.i) : v.f; }

// --- the constructors -----------------------------------------------------------

enum class Shape : uint8_t { Open, Closed, ClosedOpen, OpenClosed, GreaterThan, AtLeast, LessThan, AtMost };
// Size takes integers alone and Value converts to floats. Either looks at the arguments: a size
// range if each is a whole number that fits, otherwise a value range.
enum class Mode : uint8_t { Either, Size, Value };

// Decides how many parameters the function has, and so how many elements ends_of may read. A new
// two-ended shape must be listed here as well as in ends_of.
constexpr bool two_ends(Shape s) {
    return s == Shape::Open || s == Shape::Closed || s == Shape::ClosedOpen || s == Shape::OpenClosed;
}

// `args` needs two elements for the two-ended shapes and one for the rest; a single bound is at
// args[0] even when it is the upper end. Shape::AtMost with 7 gives an unbounded start and an
// included end of 7.
template <typename T>
void ends_of(Shape shape, const T* args, RangeBound<T>& start, RangeBound<T>& end) {
    using RB = RangeBound<T>;
    switch (shape) {
        case Shape::Open: start = RB::excluded(args[0]), end = RB::excluded(args[1]); break;
        case Shape::Closed: start = RB::included(args[0]), end = RB::included(args[1]); break;
        case Shape::ClosedOpen: start = RB::included(args[0]), end = RB::excluded(args[1]); break;
        case Shape::OpenClosed: start = RB::excluded(args[0]), end = RB::included(args[1]); break;
        case Shape::GreaterThan: start = RB::excluded(args[0]), end = RB::unbounded(); break;
        case Shape::AtLeast: start = RB::included(args[0]), end = RB::unbounded(); break;
        case Shape::LessThan: start = RB::unbounded(), end = RB::excluded(args[0]); break;
        case Shape::AtMost: start = RB::unbounded(), end = RB::included(args[0]); break;
    }
}

constexpr Parameter kTwo[] = {{"lb", ParameterKind::PositionalOrKeyword, true},
                              {"ub", ParameterKind::PositionalOrKeyword, true}};
// These names are visible to Python callers, who may pass the bound by keyword.
constexpr Parameter kBd[] = {{"bd", ParameterKind::PositionalOrKeyword, true}};
constexpr Parameter kArg[] = {{"arg", ParameterKind::PositionalOrKeyword, true}};

// Used for the method table as well as for the signature handed to bind_arguments, so both carry
// the same name.
constexpr const char* shape_name(Shape s) {
    switch (s) {
        case Shape::Open: return "open";
        case Shape::Closed: return "closed";
        case Shape::ClosedOpen: return "closed_open";
        case Shape::OpenClosed: return "open_closed";
        case Shape::GreaterThan: return "greater_than";
        case Shape::AtLeast: return "at_least";
        case Shape::LessThan: return "less_than";
        case Shape::AtMost: return "at_most";
    }
    return "";
}

// One instantiation per shape and mode serves as the Python entry point: bind the arguments,
// convert them, let ends_of place them as bounds, and return the interval dict. On failure it
// returns null with the exception set.
template <Shape S, Mode M>
PyObject* interval(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr bool lower_only = S == Shape::GreaterThan || S == Shape::AtLeast;
    // at_least and greater_than take `arg` in the Size and Value modes and `bd` in Either, while
    // less_than and at_most take `bd` in each mode. The names must agree with the signatures in
    // the docstrings below.
    constexpr std::span<const Parameter> params =
        two_ends(S) ? std::span<const Parameter>(kTwo)
                    : (lower_only && M != Mode::Either ? std::span<const Parameter>(kArg) : std::span<const Parameter>(kBd));
    const Signature sig{shape_name(S), params};
    BoundArguments<2> bound;
    if (!bind_arguments(sig, args, nargs, kwnames, bound)) return nullptr;
    const size_t count = params.size();
    if constexpr (M == Mode::Size) {
        // For a one-ended shape the second slot keeps its zero, and ends_of does not read it.
        uint64_t v[2] = {0, 0};
        for (size_t i = 0; i < count; ++i) {
            std::optional<uint64_t> x = to_u64(bound[i]);
            // The comma expression calls add_argument_note with the parameter's name while the
            // conversion error is still pending, then returns null.
            if (!x) return add_argument_note(params[i].name), nullptr;
            v[i] = *x;
        }
        SizeRange r;
        // The order of the ends is not checked at this point: closed(5, 2) yields a dict like any
        // other. Validity is asked of the range when parse_size_range or parse_value_range reads
        // it.
        ends_of(S, v, r.start, r.end);
        return size_range_to_python(r);
    } else if constexpr (M == Mode::Value) {
        double v[2] = {0, 0};
        for (size_t i = 0; i < count; ++i) {
            std::optional<double> x = to_f64(bound[i]);
            if (!x) return add_argument_note(params[i].name), nullptr;
            v[i] = *x;
        }
        ValueRange r;
        ends_of(S, v, r.start, r.end);
        return value_range_to_python(r);
    } else {
        // The arguments are converted before the kind of range is chosen, since one fractional
        // bound turns both ends into floats. closed(1, 5.0) gives a size range from 1 to 5 with
        // int ends; closed(1, 2.5) gives a value range from 1.0 to 2.5.
        IntOrFloat v[2] = {};
        for (size_t i = 0; i < count; ++i) {
            std::optional<IntOrFloat> x = to_int_or_float(bound[i]);
            if (!x) return add_argument_note(params[i].name), nullptr;
            v[i] = *x;
        }
        uint64_t ints[2] = {0, 0};
        bool all_int = true;
        // Stops at the first argument that is not an exact unsigned integer. `ints` may then be
        // half filled, which does no harm because it is read only when all_int holds.
        for (size_t i = 0; i < count && all_int; ++i) {
            std::optional<uint64_t> n = exact_unsigned(v[i]);
            all_int = n.has_value();
            if (n) ints[i] = *n;
        }
        if (all_int) {
            SizeRange r;
            ends_of(S, ints, r.start, r.end);
            return size_range_to_python(r);
        }
        // Starts again from the converted arguments, not from `ints`, so negative and fractional
        // numbers keep their value.
        double floats[2] = {as_float(v[0]), count > 1 ? as_float(v[1]) : 0.0};
        ValueRange r;
        ends_of(S, floats, r.start, r.end);
        return value_range_to_python(r);
    }
}

// One row per shape: the enumerator, the start of the text signature, and the description. The
// greater_than and at_least rows give the bare name, because their parameter is called differently
// from module to module and is appended by the macros below.
#define TOVELIN_INTERVAL_DOCS(X)                                                                                     \
    X(Open, "open(lb, ub)",                                                                                          \
      "`open(lb, ub)` returns an open interval $(\\mathtt{lb}, \\mathtt{ub})$; that is, $x \\in "                     \
      "\\mathtt{open(lb, ub)} \\iff \\mathtt{lb} < x < \\mathtt{ub}$")                                               \
    X(Closed, "closed(lb, ub)",                                                                                      \
      "`closed(lb, ub)` returns a closed interval $[\\mathtt{lb}, \\mathtt{ub}]$; that is, $x \\in "                  \
      "\\mathtt{closed(lb, ub)} \\iff \\mathtt{lb} \\leq x \\leq \\mathtt{ub}$")                                     \
    X(ClosedOpen, "closed_open(lb, ub)",                                                                             \
      "`closed_open(lb, ub)` returns a upper half-open interval $[\\mathtt{lb}, \\mathtt{ub})$; that is, $x \\in "    \
      "\\mathtt{closed\\_open(lb, ub)} \\iff \\mathtt{lb} \\leq x < \\mathtt{ub}$. For size range, it is same as the " \
      "python's standard `range(lb, ub)` function.")                                                                 \
    X(OpenClosed, "open_closed(lb, ub)",                                                                             \
      "`open_closed(lb, ub)` returns a lower half-open interval $(\\mathtt{lb}, \\mathtt{ub}]$; that is, $x \\in "     \
      "\\mathtt{open\\_closed(lb, ub)} \\iff \\mathtt{lb} < x \\leq \\mathtt{ub}$.")                                 \
    X(GreaterThan, "greater_than",                                                                                   \
      "`greater_than(lb)` returns an open interval $(\\mathtt{lb}, \\infty)$; that is, $x \\in "                      \
      "\\mathtt{greater\\_than(lb)} \\iff x > \\mathtt{lb}$.")                                                       \
    X(AtLeast, "at_least",                                                                                           \
      "`at_least(lb)` returns a closed interval $[\\mathtt{lb}, \\infty)$; that is, $x \\in "                         \
      "\\mathtt{at\\_least(lb)} \\iff x \\geq \\mathtt{lb}$.")                                                       \
    X(LessThan, "less_than(bd)",                                                                                     \
      "`less_than(ub)` returns an open interval $(-\\infty, \\mathtt{ub})$; that is, $x \\in "                        \
      "\\mathtt{less\\_than(ub)} \\iff x < \\mathtt{ub}$. For size range, it is same as the python's standard "      \
      "`range(ub)` function.")                                                                                       \
    X(AtMost, "at_most(bd)",                                                                                         \
      "`at_most(ub)` returns a closed interval $(-\\infty, \\mathtt{ub}]$; that is, $x \\in "                         \
      "\\mathtt{at\\_most(ub)} \\iff x \\leq \\mathtt{ub}$.")

// The text signature of greater_than and at_least names `bd` in `generation` and `arg` elsewhere.
#define TOVELIN_SIG_TWO(shape, sig, text) sig "\n--\n\n" text
// Builds the docstring at compile time from adjacent literals. CPython takes the part before the
// "--" line as the text signature, so "greater_than" becomes "greater_than(bd)" for inspect, while
// a row such as "open(lb, ub)" is used unchanged.
#define TOVELIN_DOC_BD(shape, sig, text) \
    constexpr const char* k##shape##DocBd = (Shape::shape == Shape::GreaterThan || Shape::shape == Shape::AtLeast) \
                                                ? sig "(bd)\n--\n\n" text                                        \
                                                : sig "\n--\n\n" text;
#define TOVELIN_DOC_ARG(shape, sig, text) \
    constexpr const char* k##shape##DocArg = (Shape::shape == Shape::GreaterThan || Shape::shape == Shape::AtLeast) \
                                                 ? sig "(arg)\n--\n\n" text                                       \
                                                 : sig "\n--\n\n" text;
// The two expansions define one set of constants ending in DocBd and one ending in DocArg;
// TOVELIN_DEFS selects a set through its suffix.
TOVELIN_INTERVAL_DOCS(TOVELIN_DOC_BD)
TOVELIN_INTERVAL_DOCS(TOVELIN_DOC_ARG)
#undef TOVELIN_DOC_BD
#undef TOVELIN_DOC_ARG
#undef TOVELIN_SIG_TWO

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// The extra parentheses around interval<...> keep the comma between the template arguments from
// splitting the macro argument. The expansion ends with its own comma, so entries can follow one
// another without separators.
#define TOVELIN_INTERVAL_DEF(shape, mode, doc) \
    {shape_name(Shape::shape), TOVELIN_FASTCALL((interval<Shape::shape, Mode::mode>)), kFast, doc},
// `mode` and `suffix` must be paired as interval names its parameter: Either with Bd, Size and
// Value with Arg. Another pairing would compile but document a keyword that the function does not
// accept.
#define TOVELIN_DEFS(mode, suffix)                                                                                 \
    TOVELIN_INTERVAL_DEF(Open, mode, kOpenDoc##suffix)                                                             \
    TOVELIN_INTERVAL_DEF(Closed, mode, kClosedDoc##suffix)                                                         \
    TOVELIN_INTERVAL_DEF(ClosedOpen, mode, kClosedOpenDoc##suffix)                                                 \
    TOVELIN_INTERVAL_DEF(OpenClosed, mode, kOpenClosedDoc##suffix)                                                 \
    TOVELIN_INTERVAL_DEF(GreaterThan, mode, kGreaterThanDoc##suffix)                                               \
    TOVELIN_INTERVAL_DEF(AtLeast, mode, kAtLeastDoc##suffix)                                                       \
    TOVELIN_INTERVAL_DEF(LessThan, mode, kLessThanDoc##suffix)                                                     \
    TOVELIN_INTERVAL_DEF(AtMost, mode, kAtMostDoc##suffix)

}  // namespace

// The null entry marks the end of the table for CPython. Function objects keep pointers to their
// entries, so the tables need static storage.
PyMethodDef g_generation_functions[] = {TOVELIN_DEFS(Either, Bd){nullptr, nullptr, 0, nullptr}};
// Here a float bound is an error: open(1, 2.0) raises TypeError, where the Either table would
// accept it.
PyMethodDef g_generation_size_functions[] = {TOVELIN_DEFS(Size, Arg){nullptr, nullptr, 0, nullptr}};
// Integers are converted here: open(1, 2) gives the ends 1.0 and 2.0.
PyMethodDef g_generation_value_functions[] = {TOVELIN_DEFS(Value, Arg){nullptr, nullptr, 0, nullptr}};

#undef TOVELIN_DEFS
#undef TOVELIN_INTERVAL_DEF

PyObject* size_range_to_python(const SizeRange& range) { return interval_to_python(range.start, range.end); }
// Only the float ends are written; start_natural and end_natural do not appear in the dict.
PyObject* value_range_to_python(const ValueRange& range) { return interval_to_python(range.start, range.end); }

// --- hint readers ---------------------------------------------------------------

namespace {

using HintError = GenerationHintErrorMessage;

// A failed name lookup falls back to "object" and clears its error, so that the hint error being
// built is the one the caller sees.
std::string type_name_of(PyObject* obj) {
    std::optional<std::string> name = type_name_for_message(obj);
    if (!name) {
        PyErr_Clear();
        return "object";
    }
    return *name;
}

// Sets the Python exception and returns nullopt, which converts to whichever optional the caller
// returns. T plays no part in the body; it only shows at the call site which result was being
// read.
template <typename T>
std::nullopt_t raise_hint(HintError::Kind kind, std::vector<std::string> fields) {
    pyerr_from_generation_hint_error(HintError(kind, std::move(fields)));
    return std::nullopt;
}

// A bound or interval dict read with an element reader; `reason` is set on failure.
template <typename T>
struct Reader;
// Readers let read_bound and the pair readers share one body across element types. A reader that
// returns nullopt leaves the Python exception pending, and its caller has to clear it or turn it
// into text.
template <>
struct Reader<uint64_t> {
    static std::optional<uint64_t> read(PyObject* obj) { return to_u64(obj); }
};
template <>
struct Reader<double> {
    static std::optional<double> read(PyObject* obj) { return to_f64(obj); }
};

//! An end of a value range: its float, and the natural number it was given as when
//! that float does not hold it (generation::natural_beyond_float).
struct ValueEnd {
    // For 9007199254740993 (2^53 + 1) the nearest double is 9007199254740992, so the float alone
    // would move the end by one.
    double x = 0.0;
    std::optional<uint64_t> natural;
};

std::optional<uint64_t> natural_beyond_float(PyObject* obj) {
    // Floats have no __index__ and leave here without raising an error that would need clearing.
    if (!PyIndex_Check(obj)) return std::nullopt;
    std::optional<uint64_t> n = to_u64(obj);
    if (!n) {
        PyErr_Clear();  // negative, or beyond every natural a range can reach
        return std::nullopt;
    }
    return generation::natural_beyond_float(*n);
}

template <>
struct Reader<ValueEnd> {
    // The float conversion decides acceptance, and the natural is extra precision on top. -3 reads
    // as -3.0 with no natural; an integer beyond the range of double is refused with the exception
    // still pending.
    static std::optional<ValueEnd> read(PyObject* obj) {
        std::optional<double> x = to_f64(obj);
        if (!x) return std::nullopt;
        return ValueEnd{*x, natural_beyond_float(obj)};
    }
};

// Keeps the kind and drops the natural, which value_range_of stores separately.
RangeBound<double> float_bound(const RangeBound<ValueEnd>& b) { return RangeBound<double>{b.kind, b.value.x}; }

// Splits each end into the float bound and the exact natural beside it. The natural is copied only
// for an end that has a value, so an unbounded end does not set one.
ValueRange value_range_of(const RangeBound<ValueEnd>& start, const RangeBound<ValueEnd>& end) {
    ValueRange r{float_bound(start), float_bound(end)};
    if (start.kind != BoundKind::Unbounded) r.start_natural = start.value.natural;
    if (end.kind != BoundKind::Unbounded) r.end_natural = end.value.natural;
    return r;
}

// The view points into the UTF-8 buffer cached by the str object and is valid only while that
// object lives. A string that cannot be encoded, such as one with a lone surrogate, gives an empty
// view, which matches none of the expected names.
std::string_view unicode_view(PyObject* s) {
    Py_ssize_t n = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(s, &n);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return {};
    }
    return {utf8, static_cast<size_t>(n)};
}

std::string unknown_variant(std::string_view given) {
    return "unknown variant `" + std::string(given) + "`, expected one of `Unbounded`, `Included`, `Excluded`";
}

// Accepts "Unbounded", {"Included": x} and {"Excluded": x}. On failure it returns nullopt with
// `reason` filled and no Python exception pending, leaving the caller to raise the error or try
// another form.
template <typename T>
std::optional<RangeBound<T>> read_bound(PyObject* obj, std::string& reason) {
    if (PyUnicode_Check(obj)) {
        const std::string_view text = unicode_view(obj);
        if (text == "Unbounded") return RangeBound<T>::unbounded();
        // These names are known but need a value, so as bare strings they get a different reason
        // from an unknown name.
        if (text == "Included" || text == "Excluded") {
            reason = "invalid type: unit variant, expected newtype variant";
        } else {
            reason = unknown_variant(text);
        }
        return std::nullopt;
    }
    if (!PyDict_Check(obj)) {
        reason = "expected either a str or dict for enum";
        return std::nullopt;
    }
    // With exactly one key, the single PyDict_Next call below sees the whole dict. The key and
    // value it yields are borrowed from `obj`.
    if (PyDict_Size(obj) != 1) {
        reason = "expected tagged enum dict to have exactly 1 key";
        return std::nullopt;
    }
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    PyDict_Next(obj, &pos, &key, &value);
    if (!PyUnicode_Check(key)) {
        reason = "dict keys must have type str";
        return std::nullopt;
    }
    const std::string_view variant = unicode_view(key);
    // The dict form {"Unbounded": x} is accepted too, and x is not looked at.
    if (variant == "Unbounded") return RangeBound<T>::unbounded();
    if (variant != "Included" && variant != "Excluded") {
        reason = unknown_variant(variant);
        return std::nullopt;
    }
    std::optional<T> x = Reader<T>::read(value);
    if (!x) {
        // Turns the reader's exception into text and clears it. {"Included": "a"} for a size
        // yields a reason that starts with "TypeError: ".
        reason = take_error_text();
        return std::nullopt;
    }
    return variant == "Included" ? RangeBound<T>::included(*x) : RangeBound<T>::excluded(*x);
}

// Both ends are required and may come in either order. On false, `reason` is set, but `start` or
// `end` may already have been overwritten, so the caller must not use them.
template <typename T>
bool read_interval(PyObject* dict, RangeBound<T>& start, RangeBound<T>& end, std::string& reason) {
    bool have_start = false;
    bool have_end = false;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value)) {
        if (!PyUnicode_Check(key)) {
            reason = "dict keys must have type str";
            return false;
        }
        const std::string_view name = unicode_view(key);
        // Other string keys are skipped, whereas a key that is not a string fails the whole read.
        if (name != "start" && name != "end") continue;
        std::optional<RangeBound<T>> b = read_bound<T>(value, reason);
        if (!b) return false;
        (name == "start" ? start : end) = *b;
        (name == "start" ? have_start : have_end) = true;
    }
    // The start is checked first, so an empty dict reports the missing `start`.
    if (!have_start) {
        reason = "missing field `start`";
        return false;
    }
    if (!have_end) {
        reason = "missing field `end`";
        return false;
    }
    return true;
}

//! The start, stop and step of a range-like object, when all three read as signed 64-bit integers.
struct RangeAttributes {
    int64_t start, stop, step;
};
// Goes by attributes and not by type, so a range matches and so does slice(1, 5, 1). slice(1, 5)
// does not, because its step is None. Failures are cleared, since they only mean that the object
// has some other form.
std::optional<RangeAttributes> range_attributes(PyObject* obj) {
    int64_t v[3];
    const char* names[3] = {"start", "stop", "step"};
    for (int i = 0; i < 3; ++i) {
        PyRef attr = PyRef::steal(PyObject_GetAttrString(obj, names[i]));
        PyRef index = attr ? PyRef::steal(PyNumber_Index(attr.get())) : PyRef();
        if (!index) {
            PyErr_Clear();
            return std::nullopt;
        }
        const long long x = PyLong_AsLongLong(index.get());
        // An attribute beyond int64_t counts as not range-like; -1 itself is valid when no
        // exception is pending.
        if (x == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
        v[i] = x;
    }
    return RangeAttributes{v[0], v[1], v[2]};
}

//! A pair of optional elements: None, or what `read` accepts.
template <typename T>
bool read_optional_pair(PyObject* tuple, RangeBound<T>& start, RangeBound<T>& end) {
    // The tuple must have two elements. The pair reads like Python's range: (2, 5) includes 2 and
    // excludes 5, and (None, 5) has no lower end. When the second element fails, `start` has
    // already been changed.
    for (int i = 0; i < 2; ++i) {
        PyObject* item = PyTuple_GetItem(tuple, i);
        RangeBound<T>& b = i == 0 ? start : end;
        if (item == Py_None) {
            b = RangeBound<T>::unbounded();
            continue;
        }
        std::optional<T> x = Reader<T>::read(item);
        if (!x) {
            PyErr_Clear();
            return false;
        }
        b = i == 0 ? RangeBound<T>::included(*x) : RangeBound<T>::excluded(*x);
    }
    return true;
}

// Takes dict bounds only, so ({"Included": 1}, None) matches neither pair reader, while
// {"Unbounded": None} can stand for an open end. Both bounds are read before either output is
// assigned, so a failure leaves them as they were.
template <typename T>
bool read_bound_pair(PyObject* tuple, RangeBound<T>& start, RangeBound<T>& end) {
    PyObject* a = PyTuple_GetItem(tuple, 0);
    PyObject* b = PyTuple_GetItem(tuple, 1);
    if (!PyDict_Check(a) || !PyDict_Check(b)) return false;
    std::string ignored;
    std::optional<RangeBound<T>> s = read_bound<T>(a, ignored);
    if (!s) return false;
    std::optional<RangeBound<T>> e = read_bound<T>(b, ignored);
    if (!e) return false;
    start = *s;
    end = *e;
    return true;
}

// Tries the forms in order: integer, range-like object, pair, dict. Errors from a form that does
// not match are discarded, and the last line reports the type of the object. Bounds are not
// validated here; parse_size_range does that.
std::optional<SizeRange> read_size_forms(PyObject* obj) {
    using RB = RangeBound<uint64_t>;
    // A single number n is the closed range from n to n.
    if (std::optional<uint64_t> n = to_u64(obj)) return SizeRange{RB::included(*n), RB::included(*n)};
    // The failed integer reading left an exception pending. It has to go before range_attributes,
    // whose test for -1 would otherwise mistake it for a failure of its own.
    PyErr_Clear();
    if (std::optional<RangeAttributes> r = range_attributes(obj)) {
        if (r->step != 1) return raise_hint<SizeRange>(HintError::Kind::RangeStepNotOne, {"size", std::to_string(r->step)});
        // Sizes cannot be negative, so both ends are raised to at least 0 before the unsigned
        // cast, which would otherwise wrap. range(-3, 4) becomes 0 included to 4 excluded, and
        // range(-5, -2) becomes 0 to 0.
        return SizeRange{RB::included(static_cast<uint64_t>(std::max<int64_t>(r->start, 0))),
                         RB::excluded(static_cast<uint64_t>(std::max<int64_t>(r->stop, 0)))};
    }
    SizeRange out;
    if (PyTuple_Check(obj) && PyTuple_Size(obj) == 2) {
        if (read_optional_pair(obj, out.start, out.end)) return out;
        if (read_bound_pair(obj, out.start, out.end)) return out;
    }
    if (PyDict_Check(obj)) {
        std::string reason;
        if (read_interval(obj, out.start, out.end, reason)) return out;
        return raise_hint<SizeRange>(HintError::Kind::InvalidSizeRangeDict, {reason});
    }
    return raise_hint<SizeRange>(HintError::Kind::InvalidSizeRange, {type_name_of(obj)});
}

// Integers keep their exact value where their floats would round them (ValueEnd).
std::optional<ValueRange> read_value_forms(PyObject* obj) {
    using RB = RangeBound<double>;
    using EB = RangeBound<ValueEnd>;
    // Unsigned integers come first so that the exact natural can be kept beside the float.
    // 9007199254740993 is stored as the float 9007199254740992.0 plus its natural.
    if (std::optional<uint64_t> n = to_u64(obj)) {
        const ValueEnd e{static_cast<double>(*n), generation::natural_beyond_float(*n)};
        return value_range_of(EB::included(e), EB::included(e));
    }
    PyErr_Clear();
    // Reached by floats and by negative integers, which to_u64 refuses: -3 becomes the closed
    // range from -3.0 to -3.0.
    if (std::optional<double> x = to_f64(obj)) return ValueRange{RB::included(*x), RB::included(*x)};
    PyErr_Clear();
    if (std::optional<RangeAttributes> r = range_attributes(obj)) {
        if (r->step != 1) {
            return raise_hint<ValueRange>(HintError::Kind::RangeStepNotOne, {"value", std::to_string(r->step)});
        }
        // Unlike sizes, negative ends are kept, so range(-3, 4) runs from -3.0 to 4.0. The test
        // for v > 0 keeps a negative number from being cast to a huge natural.
        auto end = [](int64_t v) {
            return ValueEnd{static_cast<double>(v),
                            v > 0 ? generation::natural_beyond_float(static_cast<uint64_t>(v)) : std::nullopt};
        };
        return value_range_of(EB::included(end(r->start)), EB::excluded(end(r->stop)));
    }
    // Read as ValueEnd and not as double, so that the exact naturals survive until value_range_of
    // stores them.
    EB start, end;
    if (PyTuple_Check(obj) && PyTuple_Size(obj) == 2) {
        if (read_optional_pair(obj, start, end)) return value_range_of(start, end);
        if (read_bound_pair(obj, start, end)) return value_range_of(start, end);
    }
    if (PyDict_Check(obj)) {
        std::string reason;
        if (read_interval(obj, start, end, reason)) return value_range_of(start, end);
        return raise_hint<ValueRange>(HintError::Kind::InvalidValueRangeDict, {reason});
    }
    return raise_hint<ValueRange>(HintError::Kind::InvalidValueRange, {type_name_of(obj)});
}

//! obj[name], or null (the error discarded) when the lookup fails.
PyRef lookup_item(PyObject* obj, const char* name) {
    // A missing key and a lookup that raised look the same to the caller: both give null with no
    // exception pending.
    PyRef key = PyRef::steal(PyUnicode_FromString(name));
    PyRef item = key ? PyRef::steal(PyObject_GetItem(obj, key.get())) : PyRef();
    if (!item) PyErr_Clear();
    return item;
}

// Order and duplicates are kept. On failure the exception stays pending for the caller, unlike in
// the range readers above, which discard errors to try another form.
std::optional<std::vector<std::string>> read_keys(PyObject* obj) {
    if (!require_sequence(obj)) return std::nullopt;
    const Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) return std::nullopt;
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyRef item = PyRef::steal(PySequence_GetItem(obj, i));
        if (!item) return std::nullopt;
        if (!PyUnicode_Check(item.get())) {
            raise_cannot_convert(item.get(), "PyString");
            return std::nullopt;
        }
        Py_ssize_t len = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(item.get(), &len);
        if (utf8 == nullptr) return std::nullopt;
        // The UTF-8 buffer belongs to `item`, which is released at the end of this pass, so the
        // bytes are copied. Passing the length keeps embedded null characters.
        keys.emplace_back(utf8, static_cast<size_t>(len));
    }
    return keys;
}

}  // namespace

// Reads the form, then checks the bounds, so ranges from every accepted form meet the same
// validity test. nullopt always comes with a Python exception set.
std::optional<SizeRange> parse_size_range(PyObject* obj) {
    std::optional<SizeRange> r = read_size_forms(obj);
    // An empty `r` already has its own error pending; testing it first keeps that error from being
    // replaced and avoids dereferencing nothing.
    if (r && !r->is_valid()) return raise_hint<SizeRange>(HintError::Kind::InvalidSizeRangeBounds, {r->text()});
    return r;
}

// Same two steps as parse_size_range, with the value forms and the value error kinds.
std::optional<ValueRange> parse_value_range(PyObject* obj) {
    std::optional<ValueRange> r = read_value_forms(obj);
    if (r && !r->is_valid()) return raise_hint<ValueRange>(HintError::Kind::InvalidValueRangeBounds, {r->text()});
    return r;
}

PyObject* range_parameter_to_python(const RangeParameter& parameter) {
    // Only the entries that the parameter has: an absent size or key list is left out,
    // not written as None.
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    if (parameter.size) {
        PyRef size = PyRef::steal(size_range_to_python(*parameter.size));
        if (!size || PyDict_SetItemString(dict.get(), "size", size.get()) != 0) return nullptr;
    }
    // The value range is not optional in RangeParameter, so this entry is written for every
    // parameter.
    PyRef value = PyRef::steal(value_range_to_python(parameter.value));
    if (!value || PyDict_SetItemString(dict.get(), "value", value.get()) != 0) return nullptr;
    if (parameter.keys) {
        PyRef keys = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(parameter.keys->size())));
        if (!keys) return nullptr;
        for (size_t i = 0; i < parameter.keys->size(); ++i) {
            const std::string& k = (*parameter.keys)[i];
            PyObject* text = PyUnicode_FromStringAndSize(k.data(), static_cast<Py_ssize_t>(k.size()));
            // Releasing a partly filled list is fine, since CPython allows empty slots when it
            // frees one.
            if (text == nullptr) return nullptr;
            // PyList_SetItem takes over the reference, which is why `text` is a raw pointer;
            // holding it in a PyRef would release it twice.
            PyList_SetItem(keys.get(), static_cast<Py_ssize_t>(i), text);
        }
        if (PyDict_SetItemString(dict.get(), "keys", keys.get()) != 0) return nullptr;
    }
    return dict.release();
}

// Reads the dict written by range_parameter_to_python. Entries that are missing or None leave the
// field of a default RangeParameter untouched, and the first entry that cannot be read ends the
// parse with its error.
std::optional<RangeParameter> parse_range_parameter(PyObject* given) {
    PyRef dict = dict_of_mapping(given);
    if (!dict) {
        // dict_of_mapping can return null with or without an exception. A pending one is passed on
        // as it is; without one, the hint error is raised with the type of the object.
        if (PyErr_Occurred()) return std::nullopt;
        return raise_hint<RangeParameter>(HintError::Kind::InvalidInstanceDataHint, {type_name_of(given)});
    }
    PyObject* obj = dict.get();
    RangeParameter out;
    if (PyRef size = lookup_item(obj, "size"); size && size.get() != Py_None) {
        out.size = parse_size_range(size.get());
        // parse_size_range has already set the exception, so nothing is raised here.
        if (!out.size) return std::nullopt;
    }
    if (PyRef value = lookup_item(obj, "value"); value && value.get() != Py_None) {
        std::optional<ValueRange> v = parse_value_range(value.get());
        if (!v) return std::nullopt;
        out.value = *v;
    }
    if (PyRef keys = lookup_item(obj, "keys"); keys && keys.get() != Py_None) {
        out.keys = read_keys(keys.get());
        if (!out.keys) return std::nullopt;
    }
    return out;
}

}  // namespace tovelin::python
