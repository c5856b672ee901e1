// python/cli.cpp - tovelin._tovelin.__main__: the command line that prints where
// the bundled plugin, its skill and the plugin marketplace lie.
//
// It reads sys.argv, writes through Python's own streams and print (never C
// stdio, so redirections of sys.stdout hold), reads nothing but the package's
// location, and returns the exit status instead of ending the process.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "python/boundary.h"
#include "python/classes/class_glue.h"
#include "python/cli/command_line.h"
#include "python/conversion/py_text.h"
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
        std::optional<std::string> text = utf8_string(item.get());
        if (!text) return std::nullopt;
        out.push_back(std::move(*text));
    }
    return out;
}

// Writes a display to sys.stdout or sys.stderr with one call of `write`.
std::optional<int> write_cli_output(PyObject* sys, const cli::CliDisplay& display) {
    PyRef stream = PyRef::steal(PyObject_GetAttrString(sys, display.to_stdout ? "stdout" : "stderr"));
    if (!stream) return std::nullopt;
    PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(display.text.data(), static_cast<Py_ssize_t>(display.text.size())));
    if (!text) return std::nullopt;
    PyRef written = PyRef::steal(PyObject_CallMethod(stream.get(), "write", "O", text.get()));
    if (!written) return std::nullopt;
    return display.status;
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

    PyRef text = path_to_str(printed.native());
    if (!text) return std::nullopt;
    PyRef builtins = PyRef::steal(PyImport_ImportModule("builtins"));
    if (!builtins) return std::nullopt;
    PyRef print = PyRef::steal(PyObject_GetAttrString(builtins.get(), "print"));
    if (!print) return std::nullopt;
    PyRef printed_result = PyRef::steal(PyObject_CallFunctionObjArgs(print.get(), text.get(), nullptr));
    if (!printed_result) return std::nullopt;
    return 0;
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
