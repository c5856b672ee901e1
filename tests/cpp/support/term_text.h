// tests/cpp/support/term_text.h - engine terms as rule-language text with
// their nonces numbered.
//
// Nonces are random; a test compares them by identity only. Each distinct
// nonce is written #1, #2, ... in order of first appearance, 0 stays 0.
#pragma once

#include <map>
#include <regex>
#include <string>

#include "engine_rules/terms/expr_codec.h"

namespace tovelin::test {

inline std::string numbered_nonces(const std::string& text) {
    static const std::regex kNonce(R"(\(MkNonce (-?[0-9]+)\))");
    std::map<std::string, int> seen;
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), kNonce);
    size_t at = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        out.append(text, at, static_cast<size_t>(it->position()) - at);
        const std::string value = (*it)[1].str();
        if (value == "0") {
            out += "0";
        } else {
            auto [pos, fresh] = seen.try_emplace(value, static_cast<int>(seen.size()) + 1);
            out += "#" + std::to_string(pos->second);
        }
        at = static_cast<size_t>(it->position() + it->length());
    }
    out.append(text, at, std::string::npos);
    return out;
}

template <typename T>
std::string term_text(const T& value) {
    return numbered_nonces(zarnic::expr_text(engine::TermCodec<T>::to_expr(value)));
}

}  // namespace tovelin::test
