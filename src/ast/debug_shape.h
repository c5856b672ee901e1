// ast/debug_shape.h - how a record shows itself in the record notation.
//
// By default a record with fields() reads `Name { field: value, ... }` with its
// members' names (ast/debug_writer.h). A record says otherwise beside its fields:
//
//   TOVELIN_DEBUG_UNNAMED;                        Name(value, ...)
//   TOVELIN_DEBUG_TRANSPARENT;                    the one value it holds, alone
//   TOVELIN_DEBUG_FIELD_NAMES(lhs, operator, rhs) names other than the members'
#pragma once

namespace tovelin::ast {

#define TOVELIN_DEBUG_UNNAMED static constexpr bool debug_unnamed = true
#define TOVELIN_DEBUG_TRANSPARENT static constexpr bool debug_transparent = true
#define TOVELIN_DEBUG_FIELD_NAMES(...) \
    static constexpr const char* debug_field_names() { return #__VA_ARGS__; }

template <typename T>
concept DebugUnnamed = T::debug_unnamed;
template <typename T>
concept DebugTransparent = T::debug_transparent;

//! The field names a record shows: its own debug names, or its members'.
template <typename T>
constexpr const char* debug_field_names_of() {
    if constexpr (requires { T::debug_field_names(); })
        return T::debug_field_names();
    else
        return T::field_names();
}

}  // namespace tovelin::ast
