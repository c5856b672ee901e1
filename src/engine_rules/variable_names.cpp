// engine_rules/variable_names.cpp - pattern variables, rule variable names and variable display names.
#include "engine_rules/variable_names.h"

#include <string>

#include <fmt/format.h>

#include "zarnic/core/prelude.h"

namespace tovelin::engine {

std::vector<zarnic::Expr> pattern_vars(uint64_t first, uint64_t last) {
    std::vector<zarnic::Expr> vars;
    if (last <= first) return vars;
    vars.reserve(last - first);
    for (uint64_t i = first; i < last; ++i) vars.push_back(zarnic::core::expr_var(fmt::format("?_x{}", i)));
    return vars;
}

Symbol rule_var_name(const Var& var) {
    const int64_t nonce = var.nonce.value;
    // The magnitude in unsigned arithmetic, so that the least int64_t has one too.
    const std::string nonce_text = nonce < 0 ? fmt::format("n{}", uint64_t{0} - static_cast<uint64_t>(nonce))
                                             : fmt::format("{}", nonce);
    return Symbol(fmt::format("?{}_{}_{}", var.name.str(), var.suffix, nonce_text));
}

std::string engine_var_display(const Var& var) {
    return fmt::format("{}_{}_{}", var.name.str(), var.suffix, var.nonce.value);
}

}  // namespace tovelin::engine
