// zarnic/relations/atom_arg.h - an operand of atoms and actions: a variable or a constant.
//
// In an atom a `Var` binds its column to the variable and a `Const` requires the
// column to equal the value. In an action instruction a `Var` stands for the
// variable's column of the batch and a `Const` for the same value in every row.
// The variable with all bits set is the placeholder: an atom argument naming it
// binds nothing.
#pragma once

#include <cstdint>

#include "zarnic/relations/ids.h"

namespace tovelin::zarnic {

//! The placeholder variable: an atom column that binds nothing.
inline constexpr Variable PLACEHOLDER_VARIABLE{0xFFFFFFFFu};

struct AtomArg {
    enum class Tag : uint32_t { Var = 0, Const = 1 };
    Tag tag = Tag::Const;
    uint32_t payload = 0;

    static constexpr AtomArg var(Variable v) { return {Tag::Var, v.rep}; }
    static constexpr AtomArg constant(Value v) { return {Tag::Const, v.rep}; }

    bool is_var() const { return tag == Tag::Var; }
    Variable variable() const { return Variable(payload); }
    Value value() const { return Value(payload); }

    friend bool operator==(const AtomArg&, const AtomArg&) = default;
};

}  // namespace tovelin::zarnic
