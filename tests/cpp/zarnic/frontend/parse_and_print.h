// Helpers shared by the front-end tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "zarnic/frontend/parser.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::zarnic::testing {

//! The printed commands of `text`, one per line, or the parse error text.
inline std::string parse_and_print(Parser& parser, std::string_view text) {
    auto r = parser.parse_program(std::nullopt, text);
    if (!r.ok()) return r.error().to_string();
    std::string out;
    for (const Command& c : r.value()) {
        out += command_text(c);
        out += '\n';
    }
    return out;
}

inline std::string parse_and_print(std::string_view text) {
    Parser parser;
    return parse_and_print(parser, text);
}

inline Command parse_one(Parser& parser, std::string_view text) {
    auto r = parser.parse_program(std::nullopt, text);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    EXPECT_EQ(r.value().size(), 1u);
    return std::move(r.value()[0]);
}

}  // namespace tovelin::zarnic::testing
