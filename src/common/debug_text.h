// common/debug_text.h - debug notation used inside messages.
//
// Several messages show values in debug notation: strings quoted and escaped
// ("a\"b"), optional values as Some(...) or None.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovelin {

//! `s` in double quotes with \" \\ \n \r \t \0 escaped and other control
//! characters as \u{hex}; other characters (UTF-8 included) are kept.
std::string debug_quote(std::string_view s);

inline std::string debug_some(std::string_view inner) { return "Some(" + std::string(inner) + ")"; }
inline std::string debug_none() { return "None"; }

//! Some(<fmt(value)>) or None.
template <typename T, typename F>
std::string debug_option(const std::optional<T>& value, F&& fmt) {
    return value ? debug_some(fmt(*value)) : debug_none();
}

}  // namespace tovelin
