// python/conversion/arguments.cpp - matching fast-call arguments against a function's parameters.
#include "python/conversion/arguments.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/internal_error.h"

namespace tovelin::python {

namespace {

// Joins names as the interpreter's messages do: 'a', then 'a' and 'b', then 'a', 'b', and 'c'. The
// comma appears only from three names on.
std::string quoted_list(const std::vector<const char*>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += names.size() > 2 ? ", " : " ";
        if (i > 0 && i + 1 == names.size()) out += "and ";
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

// The result is always false, so bind_arguments can return the call directly.
bool raise_missing(const Signature& sig, const std::vector<const char*>& names, const char* what) {
    PyErr_Format(PyExc_TypeError, "%s() missing %zu required %s argument%s: %s", sig.function_name, names.size(),
                 what, names.size() == 1 ? "" : "s", quoted_list(names).c_str());
    return false;
}

bool raise_too_many(const Signature& sig, size_t required, size_t accepted, Py_ssize_t given) {
    // With 1 required and 3 accepted this reads "from 1 to 3"; with equal counts, just the number.
    // The singular "argument" is used only for exactly one, so "from 0 to 1" takes the plural.
    std::string takes = required == accepted ? std::to_string(accepted)
                                             : "from " + std::to_string(required) + " to " + std::to_string(accepted);
    PyErr_Format(PyExc_TypeError, "%s() takes %s positional argument%s but %zd %s given", sig.function_name,
                 takes.c_str(), accepted == 1 && required == accepted ? "" : "s", given,
                 given == 1 ? "was" : "were");
    return false;
}

}  // namespace

bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> out, PyRef& varargs) {
    const std::span<const Parameter> params = sig.parameters;
    TOVELIN_ASSERT(out.size() >= params.size(), "argument slots fewer than parameters");
    // Null means "not given" from here on: the duplicate check and the search for missing
    // arguments both rely on it. Slots beyond the parameters are cleared too.
    for (PyObject*& slot : out) slot = nullptr;

    // Positional arguments fill the leading positional parameters; the rest go to *args.
    size_t positional = 0;
    // The position of the last required positional parameter, counted from 1; it is used only for
    // the text of raise_too_many.
    size_t positional_required = 0;
    // The parameter count stands for "no *args". While it holds, positional parameters are
    // counted; those listed after *args are not.
    size_t var_index = params.size();
    for (size_t i = 0; i < params.size(); ++i) {
        const bool positional_kind =
            params[i].kind == ParameterKind::PositionalOrKeyword || params[i].kind == ParameterKind::PositionalOnly;
        if (positional_kind && var_index == params.size()) {
            ++positional;
            if (params[i].required) positional_required = positional;
        } else if (params[i].kind == ParameterKind::VarPositional) {
            var_index = i;
        }
    }
    const size_t taken = std::min(static_cast<size_t>(nargs), positional);
    // Slots are filled by index, so the signature must list its positional parameters before all
    // others.
    for (size_t i = 0; i < taken; ++i) out[i] = args[i];
    if (var_index < params.size()) {
        // With 2 positional parameters and 5 arguments the tuple takes the last 3. Without a
        // surplus it is empty, so the *args slot is never left null.
        varargs = PyRef::steal(PyTuple_New(nargs - static_cast<Py_ssize_t>(taken)));
        if (!varargs) return false;
        for (Py_ssize_t i = static_cast<Py_ssize_t>(taken); i < nargs; ++i) {
            // PyTuple_SetItem takes over a reference, while `args` holds borrowed ones.
            Py_INCREF(args[i]);
            PyTuple_SetItem(varargs.get(), i - static_cast<Py_ssize_t>(taken), args[i]);
        }
        // The slot only borrows the tuple; `varargs` owns it and must live as long as the slots
        // are read.
        out[var_index] = varargs.get();
    } else if (static_cast<size_t>(nargs) > positional) {
        return raise_too_many(sig, positional_required, positional, nargs);
    }

    // Keyword arguments, by name.
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_Size(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GetItem(kwnames, k);
        size_t match = params.size();
        for (size_t i = 0; i < params.size(); ++i) {
            // The name of *args is skipped, so a keyword spelled like it is reported as
            // unexpected.
            if (params[i].kind != ParameterKind::VarPositional &&
                PyUnicode_CompareWithASCIIString(key, params[i].name) == 0) {
                match = i;
                break;
            }
        }
        if (match < params.size() && params[match].kind == ParameterKind::PositionalOnly) {
            PyErr_Format(PyExc_TypeError,
                         "%s() got some positional-only arguments passed as keyword arguments: '%s'",
                         sig.function_name, params[match].name);
            return false;
        }
        if (match == params.size()) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.function_name, key);
            return false;
        }
        // Catches a keyword that repeats a positional argument: in roll(a, b, operand=c), slot 0
        // already holds a.
        if (out[match] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.function_name,
                         params[match].name);
            return false;
        }
        // Fast calls store keyword values right after the positional ones, in the order of
        // `kwnames`: with 2 positional arguments, the first keyword's value is args[2].
        out[match] = args[nargs + k];
    }

    // Required parameters that are still empty.
    std::vector<const char*> missing_positional, missing_keyword;
    for (size_t i = 0; i < params.size(); ++i) {
        // An omitted optional parameter is no error; its slot stays null for the caller to handle.
        if (!params[i].required || out[i] != nullptr) continue;
        (params[i].kind == ParameterKind::KeywordOnly ? missing_keyword : missing_positional).push_back(params[i].name);
    }
    // When both kinds are missing, only the positional ones are reported.
    if (!missing_positional.empty()) return raise_missing(sig, missing_positional, "positional");
    if (!missing_keyword.empty()) return raise_missing(sig, missing_keyword, "keyword-only");
    return true;
}

}  // namespace tovelin::python
