// python/testing/testing_module.cpp - the private submodule `_testing` of test builds.
#include "python/testing/testing_module.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/error_code.h"
#include "common/internal_error.h"
#include "common/interrupt.h"
#include "python/boundary.h"
#include "python/conversion/py_text.h"
#include "python/errors/call_site.h"
#include "python/errors/error_converters.h"
#include "python/errors/exceptions.h"
#include "python/py_ref.h"
#include "python/testing/compile_probes.h"
#include "python/testing/declaration_probes.h"
#include "python/testing/expression_probes.h"
#include "python/testing/glue_probes.h"

namespace tovelin::python {
namespace {

// The prefix of an ErrorCode is static text: map a Python string onto the known ones.
const char* known_prefix(const char* prefix) {
    // The comparison is by content, but the returned pointer is the literal from this list, so it
    // stays valid after the Python argument that named it is gone. A request for "TE" gives back
    // the static "TE".
    for (const char* known : {"PE", "CE", "IG", "MD", "IE", "TE", "SE"}) {
        if (std::string_view(prefix) == known) return known;
    }
    // A prefix outside the list is an exception rather than a null return, so callers can put the
    // result straight into an ErrorCode. Both callers do so inside guard.
    throw InternalError("internal error: unknown error-code prefix");
}

ExceptionKind exception_kind_from(int kind) {
    // Both bounds are tested before the cast, so the enum never holds a number outside its range.
    // ProtobufError serves as the upper end: an enumerator numbered above it is refused until this
    // test moves with it.
    if (kind < 0 || kind > static_cast<int>(ExceptionKind::ProtobufError))
        throw InternalError("internal error: exception kind out of range");
    return static_cast<ExceptionKind>(kind);
}

// Reads the five-item tuple (filename, line, column, end line, end column). On false a Python
// exception is set and `out` is left as it was, so callers just return nullptr.
bool read_range(PyObject* obj, SourceRange& out) {
    const char* filename = nullptr;
    unsigned long long l1, c1, l2, c2;
    // The K format does no overflow check: a line of -1 arrives as 18446744073709551615 instead of
    // raising.
    if (!PyArg_ParseTuple(obj, "sKKKK", &filename, &l1, &c1, &l2, &c2)) return false;
    out = SourceRange{filename, {l1, c1}, {l2, c2}};
    return true;
}

PyObject* range_to_python(const std::optional<SourceRange>& range) {
    if (!range) Py_RETURN_NONE;
    // Py_BuildValue is variadic and K reads an unsigned long long, so each number is cast to
    // exactly that width. The tuple has the layout that read_range accepts, so a captured range
    // can be passed back in.
    return Py_BuildValue("(sKKKK)", range->filename.c_str(), static_cast<unsigned long long>(range->start.line),
                         static_cast<unsigned long long>(range->start.column),
                         static_cast<unsigned long long>(range->end.line),
                         static_cast<unsigned long long>(range->end.column));
}

// Appends to `out` in order. A false return leaves a Python exception set and may leave the
// strings converted so far in `out`.
bool read_strings(PyObject* seq, std::vector<std::string>& out) {
    // PySequence_Tuple takes any iterable, so a plain string "ab" is read as the two fields "a"
    // and "b". The tuple also keeps the items alive while they are converted.
    PyRef fast = PyRef::steal(PySequence_Tuple(seq));
    if (!fast) return false;
    for (Py_ssize_t i = 0; i < PyTuple_Size(fast.get()); ++i) {
        // PyTuple_GetItem lends its reference, so the item is not wrapped in a PyRef; releasing it
        // here would drop a count that the tuple owns.
        std::optional<std::string> text = utf8_string(PyTuple_GetItem(fast.get(), i));
        if (!text) return false;
        out.push_back(std::move(*text));
    }
    return true;
}

// raise_frontend_error(enum_name, variant_name, fields, location=None)
PyObject* raise_frontend_error(PyObject*, PyObject* args) {
    // This never returns a value to Python: each path gives nullptr with an exception set. A
    // matching branch looks the variant up with named() and passes it to that enum's converter; an
    // empty lookup falls through to the LookupError at the end.
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const char *enum_name, *variant;
        // Starting from Py_None makes an omitted location and an explicit None the same case.
        PyObject *fields_obj, *location_obj = Py_None;
        if (!PyArg_ParseTuple(args, "ssO|O", &enum_name, &variant, &fields_obj, &location_obj)) return nullptr;
        std::vector<std::string> fields;
        if (!read_strings(fields_obj, fields)) return nullptr;
        std::string_view e = enum_name;
        // Only this branch reads the location; for the other enums the argument is accepted and
        // ignored.
        if (e == "SyntaxErrorMessage") {
            std::optional<SourceRange> location;
            if (location_obj != Py_None) {
                // The optional must hold a SourceRange before read_range can fill it through a
                // reference.
                location.emplace();
                if (!read_range(location_obj, *location)) return nullptr;
            }
            if (auto err = SyntaxErrorMessage::named(variant, fields)) {
                pyerr_from_syntax_error(*err, location);
                return nullptr;
            }
        } else if (e == "ArgumentErrorMessage") {
            if (auto err = ArgumentErrorMessage::named(variant, fields)) {
                pyerr_from_argument_error(*err);
                return nullptr;
            }
        } else if (e == "EvalInputErrorMessage") {
            if (auto err = EvalInputErrorMessage::named(variant, fields)) {
                pyerr_from_eval_input_error(*err);
                return nullptr;
            }
        } else if (e == "GenerationHintErrorMessage") {
            if (auto err = GenerationHintErrorMessage::named(variant, fields)) {
                pyerr_from_generation_hint_error(*err);
                return nullptr;
            }
        } else if (e == "FrontendInternalErrorMessage") {
            if (auto err = FrontendInternalErrorMessage::named(variant, fields)) {
                pyerr_from_frontend_internal_error(*err);
                return nullptr;
            }
        }
        // Reached by an unknown enum name as well as an unknown variant, so ("Foo", "Bar", ())
        // raises LookupError with "no variant Foo::Bar".
        PyErr_Format(PyExc_LookupError, "no variant %s::%s", enum_name, variant);
        return nullptr;
    });
}

// raise_with_code(kind, prefix, number, message): the bare raise step
PyObject* raise_with_code(PyObject*, PyObject* args) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        int kind;
        const char *prefix, *message;
        unsigned int number;
        if (!PyArg_ParseTuple(args, "isIs", &kind, &prefix, &number, &message)) return nullptr;
        // The kind is checked before the prefix, so a call with both wrong reports the kind.
        const ExceptionKind k = exception_kind_from(kind);
        raise_bare_error(k, ErrorCode{known_prefix(prefix), number, Severity::Error},
                         message);
        // In the C API nullptr means that an exception is set, which the raise above has just
        // done.
        return nullptr;
    });
}

// raise_with_call_stack(kind, prefix, number, message, frames, internal)
// frames, most recent first: (text,) carries no span, (text, None) an unknown
// one, (text, (filename, line, col, end_line, end_col)) a known one.
PyObject* raise_with_call_stack(PyObject*, PyObject* args) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        int kind, internal;
        const char *prefix, *message;
        unsigned int number;
        PyObject* frames_obj;
        // The p format accepts any object and stores its truth value as 0 or 1, which is why
        // `internal` is an int here and is compared with 0 below.
        if (!PyArg_ParseTuple(args, "isIsOp", &kind, &prefix, &number, &message, &frames_obj, &internal)) {
            return nullptr;
        }
        // The tuple stays owned until the raise is done, so the strings behind the parsed frame
        // texts stay alive, even when the caller passed a generator.
        PyRef frames_tuple = PyRef::steal(PySequence_Tuple(frames_obj));
        if (!frames_tuple) return nullptr;
        std::vector<TracebackFrame> frames;
        for (Py_ssize_t i = 0; i < PyTuple_Size(frames_tuple.get()); ++i) {
            PyObject* f = PyTuple_GetItem(frames_tuple.get(), i);
            const char* text;
            // Null has to be told apart from None: the parser leaves `span` null only when the
            // frame has one item.
            PyObject* span = nullptr;
            if (!PyArg_ParseTuple(f, "s|O", &text, &span)) return nullptr;
            // ("f()",) gives false and no span, ("f()", None) gives true and no span, and a frame
            // with a range gives true with the span filled in below.
            TracebackFrame frame{text, span != nullptr, std::nullopt};
            if (span != nullptr && span != Py_None) {
                frame.span.emplace();
                if (!read_range(span, *frame.span)) return nullptr;
            }
            frames.push_back(std::move(frame));
        }
        // Kind and prefix are checked after the frames, so a malformed frame is reported first.
        const ExceptionKind k = exception_kind_from(kind);
        raise_error_with_call_stack(k, ErrorCode{known_prefix(prefix), number, Severity::Error}, message, frames,
                                    internal != 0);
        return nullptr;
    });
}

PyObject* capture(PyObject*, PyObject*) {
    return guard<PyObject*>(nullptr, [&] { return range_to_python(capture_call_stack()); });
}

PyObject* read_source(PyObject*, PyObject* args) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        SourceRange range;
        // The argument tuple itself is parsed as the range, so Python passes five separate
        // arguments, not one tuple.
        if (!read_range(args, range)) return nullptr;
        std::string text = read_source_line(range);
        // With "replace", bytes that are not valid UTF-8 become U+FFFD instead of raising a decode
        // error.
        return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    });
}

// interrupt_checks(fn, stop_at=0, on_check=None): calls fn() with a check that
// counts its runs in place of the signal handlers' (the check of the
// stop_at-th run asks to stop; 0: none does), and calls on_check() at each,
// as a signal handler would run there (one that raises asks to stop); returns
// (fn's result, the runs). The signal handlers' check is back afterwards,
// whatever fn did.
uint64_t g_interrupt_checks = 0;
// The check takes no arguments, so its state sits in globals that interrupt_checks sets for one
// run. Calls must not nest: an inner one would reset the count and put back the signal handlers'
// check.
uint64_t g_interrupt_stop_at = 0;
// Null when no callback was given, and null again once the call is over.
PyObject* g_on_check = nullptr;
bool counting_interrupt_check() {
    if (g_on_check != nullptr) {
        PyRef ran = PyRef::steal(PyObject_CallNoArgs(g_on_check));
        // The callback's exception stays set for the interrupted code. This return comes before
        // the increment, so a run whose callback raised is not counted.
        if (!ran) return true;
    }
    // The count goes up before the comparison. With stop_at 3 the runs answer false, false, true;
    // with 0 the first comparison is already 1 against 0, so no run asks to stop.
    return ++g_interrupt_checks == g_interrupt_stop_at;
}

PyObject* interrupt_checks(PyObject*, PyObject* args) {
    PyObject* fn;
    unsigned long long stop_at = 0;
    PyObject* on_check = Py_None;
    if (!PyArg_ParseTuple(args, "O|KO", &fn, &stop_at, &on_check)) return nullptr;
    // The counters and the callback are set before the check is installed, so its first run
    // already sees this call's values.
    g_interrupt_checks = 0;
    g_interrupt_stop_at = stop_at;
    const PyRef held = PyRef::borrow(on_check);
    g_on_check = on_check == Py_None ? nullptr : on_check;
    set_interrupt_check(&counting_interrupt_check);
    PyRef result = PyRef::steal(PyObject_CallNoArgs(fn));
    // A Python failure in fn comes back as a null result, not as a C++ exception, so this line is
    // reached either way. It has to stay ahead of the test of `result`.
    install_interrupt_check();
    g_on_check = nullptr;
    if (!result) return nullptr;
    return Py_BuildValue("(OK)", result.get(), static_cast<unsigned long long>(g_interrupt_checks));
}

// catalogue(): every registered entry as (code text, enum name, variant name, internal)
PyObject* catalogue(PyObject*, PyObject*) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        PyRef list = PyRef::steal(PyList_New(0));
        if (!list) return nullptr;
        for (const ErrorCodeEntry& e : ErrorCodeRegistry::all()) {
            // Py_BuildValue copies the strings, so the code text needs to last only to the end of
            // this statement. The O format adds its own reference to Py_True or Py_False.
            PyRef item = PyRef::steal(Py_BuildValue("(sssO)", e.code().text().c_str(), e.enum_name, e.variant_name,
                                                    e.internal ? Py_True : Py_False));
            // PyList_Append takes a reference of its own, so `item` still releases the one it
            // holds. On failure the partly filled list is dropped with `list`.
            if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
        }
        return list.release();
    });
}

// panic(text): an internal failure inside an entry point
PyObject* panic(PyObject*, PyObject* args) {
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        const char* text;
        if (!PyArg_ParseTuple(args, "s", &text)) return nullptr;
        // Thrown on purpose with no Python exception set, so the failure travels through guard as
        // one from any entry point would.
        throw InternalError(text);
    });
}

// Python keeps pointers into this table, so it needs static storage. The all-null entry marks its
// end.
PyMethodDef g_testing_functions[] = {
    {"raise_frontend_error", raise_frontend_error, METH_VARARGS, nullptr},
    {"raise_with_code", raise_with_code, METH_VARARGS, nullptr},
    {"raise_with_call_stack", raise_with_call_stack, METH_VARARGS, nullptr},
    {"capture", capture, METH_NOARGS, nullptr},
    {"read_source", read_source, METH_VARARGS, nullptr},
    {"catalogue", catalogue, METH_NOARGS, nullptr},
    {"interrupt_checks", interrupt_checks, METH_VARARGS, nullptr},
    {"panic", panic, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A state size of -1 tells Python that the module keeps its state in globals, as the interrupt
// counters above do.
PyModuleDef g_testing_def = {
    PyModuleDef_HEAD_INIT, "_testing", "Test-build probes of the module's glue.", -1, g_testing_functions,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

int attach_testing_module(PyObject* module) {
    PyRef testing = PyRef::steal(PyModule_Create(&g_testing_def));
    // The chain stops at the first step that fails, and -1 passes on the exception it set. The
    // half-filled module is then released by `testing` and never attached.
    if (!testing || add_glue_probes(testing.get()) != 0 || add_expression_probes(testing.get()) != 0 ||
        add_declaration_probes(testing.get()) != 0 || add_instance_probes(testing.get()) != 0 ||
        add_decorated_probes(testing.get()) != 0 ||
        add_compile_probes(testing.get()) != 0 || add_generation_probes(testing.get()) != 0 ||
        add_stub_probes(testing.get()) != 0) {
        return -1;
    }
    if (PyModule_AddIntConstant(testing.get(), "interrupt_poll_period", interrupt_detail::kPollPeriod) != 0) return -1;
    // The attribute holds its own reference, so the submodule outlives `testing`. The 0 or -1 of
    // this call is the result of the whole function.
    return PyObject_SetAttrString(module, "_testing", testing.get());
}

}  // namespace tovelin::python
