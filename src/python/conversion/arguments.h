// python/conversion/arguments.h - matching fast-call arguments against a function's parameters.
//
// Functions of the module use the fast calling convention with keywords
// (METH_FASTCALL | METH_KEYWORDS): positional arguments as a vector, keyword names
// as a tuple. Their documentation starts with the text signature, so
// inspect.signature() reads the same parameters that this parser matches:
//
//   static constexpr Parameter kRollParams[] = {
//       {"operand", ParameterKind::PositionalOrKeyword, true},
//       {"shift", ParameterKind::PositionalOrKeyword, true},
//       {"axis", ParameterKind::KeywordOnly, false}};
//   constexpr Signature kRoll{"roll", kRollParams};   // doc "roll(operand, shift, *, axis=None)\n--\n\n..."
//   BoundArguments<3> bound;
//   if (!bind_arguments(kRoll, args, nargs, kwnames, bound)) return nullptr;
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "python/py_ref.h"

namespace tovelin::python {

enum class ParameterKind : uint8_t {
    PositionalOrKeyword,
    PositionalOnly,  //!< before `/`: never matched by a keyword
    VarPositional,  //!< *args: collects the surplus positional arguments
    KeywordOnly,
};

struct Parameter {
    const char* name;
    ParameterKind kind;
    bool required;
};

struct Signature {
    const char* function_name;
    std::span<const Parameter> parameters;
};

//! The arguments bound to each parameter: a borrowed reference, or null when the
//! argument was omitted. A VarPositional parameter gets a new tuple (possibly empty).
template <size_t N>
class BoundArguments {
public:
    PyObject* operator[](size_t i) const { return m_values[i]; }
    bool given(size_t i) const { return m_values[i] != nullptr; }

    std::span<PyObject*> slots() { return m_values; }
    PyRef& varargs() { return m_varargs; }

private:
    std::array<PyObject*, N> m_values{};
    PyRef m_varargs;
};

//! Binds `args`/`kwnames` to the parameters of `sig` as the interpreter binds
//! Python functions; a missing, surplus, duplicate or unexpected argument raises
//! the interpreter's usual TypeError and returns false.
bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> out, PyRef& varargs);

template <size_t N>
bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    BoundArguments<N>& bound) {
    return bind_arguments(sig, args, nargs, kwnames, bound.slots(), bound.varargs());
}

}  // namespace tovelin::python
