// ast/scalar.h - scalar kinds and stages, with their joins and meets.
//
// Both are ordered: Binary < Natural < Integer < Float, and Static < Dynamic.
// The codes are the values stored in scalar types and the member order given
// to the rule engine.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovelin::ast {

enum class ScalarKind : uint8_t { Binary = 0, Natural = 1, Integer = 2, Float = 3 };

//! Expression mode.
enum class Stage : uint8_t {
    Static = 0,   //!< The expression does not contain any decision variable
    Dynamic = 1,  //!< The expression may include decision variable(s)
};

//! The default kind.
inline constexpr ScalarKind kDefaultScalarKind = ScalarKind::Float;

//! Least upper bound. The first kind picks a row; the middle rows are packed
//! four-entry byte tables indexed by the second kind's code.
constexpr ScalarKind join(ScalarKind a, ScalarKind b) {
    constexpr uint32_t natural_row = 0x03020101;  // Natural, Natural, Integer, Float
    constexpr uint32_t integer_row = 0x03020202;  // Integer, Integer, Integer, Float
    switch (a) {
        case ScalarKind::Binary: return b;
        case ScalarKind::Natural: return static_cast<ScalarKind>((natural_row >> (8 * static_cast<int>(b))) & 0xff);
        case ScalarKind::Integer: return static_cast<ScalarKind>((integer_row >> (8 * static_cast<int>(b))) & 0xff);
        case ScalarKind::Float: return ScalarKind::Float;
    }
    return ScalarKind::Float;
}

//! Greatest lower bound: the smaller kind.
constexpr ScalarKind meet(ScalarKind a, ScalarKind b) { return a < b ? a : b; }

constexpr Stage join(Stage a, Stage b) {
    return static_cast<Stage>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr Stage meet(Stage a, Stage b) {
    return static_cast<Stage>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}

//! Binary or Natural: the kinds whose join with Natural is Natural.
constexpr bool is_natural_valued(ScalarKind k) { return join(k, ScalarKind::Natural) == ScalarKind::Natural; }

//! The kind's own display word: "binary", "natural", "integer", "float".
std::string_view display_word(ScalarKind k);
//! The kind's word inside type texts: "binary", "natural", "int", "float".
std::string_view type_word(ScalarKind k);
//! Debug names: "Binary", ..., and "Static", "Dynamic".
std::string_view debug_name(ScalarKind k);
std::string_view debug_name(Stage s);

}  // namespace tovelin::ast
