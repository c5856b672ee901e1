// tests/cpp/engine_rules/rules/rule_set_engines.h - model engines on which the rule sets of the analyses are installed.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "engine_rules/model_egraph.h"
#include "engine_rules/rules/facts.h"
#include "engine_rules/rules/sign_relations.h"
#include "engine_rules/rules/typing_rules.h"
#include "zarnic/experimental/interface.h"

namespace tovelin::engine::rule_set_engines {

//! A detection engine with its vocabulary only.
inline zarnic::core::OwnedEGraph model() {
    auto made = new_model_egraph(Vocabulary::ConstraintDetection);
    if (!made.ok()) throw std::runtime_error(made.error().debug());
    return std::move(made).value();
}

//! Success, or the error's diagnostic form.
inline testing::AssertionResult ok(const Result<void, ZarnicConversionError>& r) {
    if (r.ok()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << r.error().debug();
}

//! Runs the program: success, or the engine's error text.
inline testing::AssertionResult run(zarnic::core::EGraph& egraph, const std::string& text) {
    auto r = zarnic::core::parse_and_run_program(egraph, std::nullopt, text);
    if (r) return testing::AssertionSuccess();
    return testing::AssertionFailure() << r.error().display();
}

//! Whether (check fact) passes.
inline bool checks(zarnic::core::EGraph& egraph, const std::string& fact) {
    return bool(zarnic::core::parse_and_run_program(egraph, std::nullopt, "(check " + fact + ")"));
}

//! Whether the result is the engine's own error.
inline bool is_zarnic_error(const Result<void, ZarnicConversionError>& r) {
    return !r.ok() && std::holds_alternative<ZarnicConversionError::ZarnicError>(r.error().error);
}

//! A detection engine with everything the rule sets read declared: the
//! vocabulary, the finite-float sort, the typing vocabulary (with its rule set,
//! which is never run here), the fact relations and the sign relations.
inline zarnic::core::OwnedEGraph rule_set_engine() {
    auto made = new_model_egraph(Vocabulary::ConstraintDetection);
    if (!made.ok()) throw std::runtime_error(made.error().debug());
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    zarnic::core::EGraph& egraph = *egraph_owned;
    for (auto declare : {declare_typing_rules, declare_fact_relations, declare_sign_relations}) {
        if (auto declared = declare(egraph); !declared.ok()) throw std::runtime_error(declared.error().debug());
    }
    return egraph_owned;
}

//! The number literal (Scalar (f64_with_fin_f64_ops x)), x as written.
inline std::string num(std::string_view x) { return "(Scalar (f64_with_fin_f64_ops " + std::string(x) + "))"; }

//! Whether the program (checks, usually) runs without error.
inline bool holds(zarnic::core::EGraph& egraph, std::string_view program) {
    return bool(zarnic::core::parse_and_run_program(egraph, std::nullopt, program));
}

}  // namespace tovelin::engine::rule_set_engines
