// python/cli.cpp - tovelin._tovelin.__main__: the command line that prints where
// the bundled plugin, its skill and the plugin marketplace lie.
//
// It reads sys.argv, writes through Python's own streams (never C stdio, so
// redirections of sys.stdout hold), reads nothing but the package's location,
// and returns the exit status instead of ending the process. A text that
// cannot be written to stdout is reported on stderr in one line, status 1.
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "python/boundary.h"
#include "python/classes/class_glue.h"
#include "python/cli/command_line.h"
#include "python/module_functions.h"
#include "python/py_ref.h"
#include "python/errors/type_mismatch.h"

namespace tovelin::python {

namespace {

namespace fs = std::filesystem;

// sys.argv as a list of texts; null with a Python error pending.
std::optional<std::vector<std::string>> argv_texts(PyObject* sys) {
    PyRef argv = PyRef::steal(PyObject_GetAttrString(sys, "argv"));
    if (!argv) return std::nullopt;
    if (!require_sequence(argv.get())) return std::nullopt;
    const Py_ssize_t n = PySequence_Size(argv.get());
    if (n < 0) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyRef item = PyRef::steal(PySequence_GetItem(argv.get(), i));
        if (!item) return std::nullopt;
        if (!PyUnicode_Check(item.get())) {
            raise_cannot_convert(item.get(), "PyString");
            return std::nullopt;
        }
        // Bytes of an argument that were not UTF-8 reach Python as surrogates;
        // they come back as bytes that are not UTF-8 either, which the parser
        // refuses as a usage error.
        PyRef bytes = PyRef::steal(PyUnicode_AsEncodedString(item.get(), "utf-8", "surrogatepass"));
        if (!bytes) return std::nullopt;
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) return std::nullopt;
        out.emplace_back(data, static_cast<size_t>(size));
    }
    return out;
}

enum class Written : uint8_t { Done, Failed, PythonError };

// The text of the exception being raised (an OSError's own description when it
// has one); the exception is cleared.
std::string raised_text() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyRef owned_type = PyRef::steal(type), owned_value = PyRef::steal(value), owned_tb = PyRef::steal(traceback);
    if (!owned_value) return "unknown error";
    PyRef text = PyRef::steal(PyObject_GetAttrString(owned_value.get(), "strerror"));
    if (!text || !PyUnicode_Check(text.get())) {
        PyErr_Clear();
        text = PyRef::steal(PyObject_Str(owned_value.get()));
    }
    Py_ssize_t size = 0;
    const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "unknown error";
    }
    return std::string(utf8, static_cast<size_t>(size));
}

// Writes `text` to sys.stdout or sys.stderr with one call of `write`, then
// flushes the stream, so that a full disk shows here and not at exit. A stream
// that is None (its descriptor was closed when the interpreter started), or an
// OSError or ValueError (a closed stream) of either call, is a failed write
// described in `reason`; any other Python error stays pending.
Written write_stream(PyObject* sys, bool to_stdout, PyObject* text, std::string& reason) {
    PyRef stream = PyRef::steal(PyObject_GetAttrString(sys, to_stdout ? "stdout" : "stderr"));
    if (!stream) return Written::PythonError;
    if (stream.get() == Py_None) {
        reason = std::error_code(EBADF, std::generic_category()).message();
        return Written::Failed;
    }
    PyRef written = PyRef::steal(PyObject_CallMethod(stream.get(), "write", "O", text));
    if (written) written = PyRef::steal(PyObject_CallMethod(stream.get(), "flush", nullptr));
    if (written) return Written::Done;
    if (!PyErr_ExceptionMatches(PyExc_OSError) && !PyErr_ExceptionMatches(PyExc_ValueError)) {
        return Written::PythonError;
    }
    reason = raised_text();
    return Written::Failed;
}

// The status after a failed write to standard output: one line on stderr (when
// that can be written) and 1.
std::optional<int> stdout_failed(PyObject* sys, const std::string& reason) {
    const std::string line = std::string(cli::kCannotWriteStdout) + reason + "\n";
    PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "replace"));
    if (!text) return std::nullopt;
    std::string ignored;
    if (write_stream(sys, false, text.get(), ignored) == Written::PythonError) return std::nullopt;
    return 1;
}

// Writes a display to sys.stdout or sys.stderr. A display that cannot be
// written to stdout fails as `stdout_failed` says; one that cannot be written
// to stderr keeps its status, as there is nowhere left to tell.
std::optional<int> write_cli_output(PyObject* sys, const cli::CliDisplay& display) {
    PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(display.text.data(), static_cast<Py_ssize_t>(display.text.size())));
    if (!text) return std::nullopt;
    std::string reason;
    switch (write_stream(sys, display.to_stdout, text.get(), reason)) {
        case Written::Done: return display.status;
        case Written::PythonError: return std::nullopt;
        case Written::Failed: break;
    }
    if (!display.to_stdout) return display.status;
    return stdout_failed(sys, reason);
}

// The file-system bytes of tovelin.__file__ (the package's own module file).
std::optional<std::string> package_file() {
    PyRef package = PyRef::steal(PyImport_ImportModule("tovelin"));
    if (!package) return std::nullopt;
    PyRef file = PyRef::steal(PyObject_GetAttrString(package.get(), "__file__"));
    if (!file) return std::nullopt;
    PyRef os_path = PyRef::steal(PyOS_FSPath(file.get()));
    if (!os_path) return std::nullopt;
    if (!PyUnicode_Check(os_path.get())) {
        raise_cannot_convert(os_path.get(), "PyString");
        return std::nullopt;
    }
    PyRef encoded = PyRef::steal(PyUnicode_EncodeFSDefault(os_path.get()));
    if (!encoded) return std::nullopt;
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(encoded.get(), &data, &size) != 0) return std::nullopt;
    return std::string(data, static_cast<size_t>(size));
}

// A path as a Python str: UTF-8 when it is valid UTF-8, otherwise decoded with
// the interpreter's file-system decoding.
PyRef path_to_str(const std::string& bytes) {
    PyObject* s = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
    if (s != nullptr) return PyRef::steal(s);
    PyErr_Clear();
    return PyRef::steal(PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

bool is_present(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) && !ec;
}

std::optional<int> run_cli() {
    PyRef sys = PyRef::steal(PyImport_ImportModule("sys"));
    if (!sys) return std::nullopt;
    std::optional<std::vector<std::string>> argv = argv_texts(sys.get());
    if (!argv) return std::nullopt;
    if (!argv->empty()) argv->erase(argv->begin());  // the program name is fixed

    cli::CliOutcome outcome = cli::parse_command_line(*argv);
    if (auto* display = std::get_if<cli::CliDisplay>(&outcome)) return write_cli_output(sys.get(), *display);
    const cli::CliCommand command = std::get<cli::CliCommand>(outcome);

    std::optional<std::string> file = package_file();
    if (!file) return std::nullopt;
    std::error_code ec;
    const fs::path canonical = fs::canonical(fs::path(*file), ec);
    if (ec) {
        return write_cli_output(sys.get(), cli::cli_io_error(std::string(cli::kCannotAccessPlugin) + ec.message()));
    }
    const fs::path package_dir = canonical.parent_path();
    for (std::string_view relative : cli::required_files(command)) {
        if (!is_present(package_dir / fs::path(std::string(relative)))) {
            return write_cli_output(sys.get(), cli::cli_io_error(cli::kPluginMissing));
        }
    }
    fs::path printed = package_dir;
    for (std::string_view component : cli::printed_path_components(command)) printed /= std::string(component);

    PyRef text = path_to_str(printed.native() + "\n");
    if (!text) return std::nullopt;
    std::string reason;
    switch (write_stream(sys.get(), true, text.get(), reason)) {
        case Written::Done: return 0;
        case Written::PythonError: return std::nullopt;
        case Written::Failed: break;
    }
    return stdout_failed(sys.get(), reason);
}

PyObject* cli_main(PyObject*, PyObject*) {
    return guard<PyObject*>(nullptr, []() -> PyObject* {
        std::optional<int> status = run_cli();
        if (!status) return nullptr;
        return PyLong_FromLong(*status);
    });
}

PyMethodDef g_functions[] = {
    {"__main__", cli_main, METH_NOARGS,
     "__main__()\n--\n\nRun the Tovelin command-line interface and return its exit status."},
    {nullptr, nullptr, 0, nullptr},
};

TOVELIN_REGISTER_MODULE_FUNCTIONS(g_functions);

}  // namespace

}  // namespace tovelin::python
