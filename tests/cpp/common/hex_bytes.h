// Byte strings as text for the tests of encoders: "0a 01 ff".
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tovelin::testing {

//! Two lower-case hex digits a byte, separated by single spaces.
inline std::string hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

}  // namespace tovelin::testing
