// python/errors/terminal.cpp - what the user's output device can show.
#include "python/errors/terminal.h"

#include <cstdlib>
#include <string_view>

#include "python/py_ref.h"

namespace tovelin::python {

namespace {

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        }
        i += len;
    }
    return true;
}

// The raw value of an environment variable, when it is set to valid Unicode.
const char* unicode_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && is_valid_utf8(value) ? value : nullptr;
}

bool jupyter_shell_running() {
    // A kernel has imported IPython long before any of our calls; when the module
    // is not loaded there is no kernel, and importing it here would only cost time.
    PyRef name = PyRef::steal(PyUnicode_FromString("IPython"));
    if (!name) return false;
    PyRef ipython = PyRef::steal(PyImport_GetModule(name.get()));
    if (!ipython) return false;
    PyRef get_ipython = PyRef::steal(PyObject_GetAttrString(ipython.get(), "get_ipython"));
    if (!get_ipython) return false;
    PyRef shell = PyRef::steal(PyObject_CallNoArgs(get_ipython.get()));
    if (!shell) return false;
    PyRef cls_name = PyRef::steal(
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(shell.get())), "__name__"));
    if (!cls_name || !PyUnicode_Check(cls_name.get())) return false;
    return PyUnicode_CompareWithASCIIString(cls_name.get(), "ZMQInteractiveShell") == 0;
}

}  // namespace

bool is_jupyter_notebook() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);  // keep an error being raised intact
    bool answer = jupyter_shell_running();
    PyErr_Clear();
    PyErr_Restore(type, value, traceback);
    return answer;
}

bool terminal_supports_hyperlinks() {
    if (is_jupyter_notebook()) return false;
    const char* program = unicode_env("TERM_PROGRAM");
    return program != nullptr && is_hyperlink_terminal(program);
}

TerminalStyle current_terminal_style() {
    const bool jupyter = is_jupyter_notebook();
    TerminalStyle style;
    const char* program = unicode_env("TERM_PROGRAM");
    style.hyperlinks = !jupyter && program != nullptr && is_hyperlink_terminal(program);
    style.colour = jupyter || unicode_env("TERM") != nullptr;
    return style;
}

}  // namespace tovelin::python
