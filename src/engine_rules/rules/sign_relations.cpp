// engine_rules/rules/sign_relations.cpp - declaring the sign relations.
#include "engine_rules/rules/sign_relations.h"

#include "engine_rules/rule_helpers.h"
#include "engine_rules/terms/patterns.h"
#include "zarnic/core/prelude.h"

namespace tovelin::engine {

// Each name takes its own engine command and the loop returns at the first refusal: if `positive`
// is refused, `non_zero` is already declared and `negative` is not.
Result<void, ZarnicConversionError> declare_sign_relations(zarnic::core::EGraph& egraph) {
    for (std::string_view name : {kNonZero, kPositive, kNegative}) {
        auto declared = command_done(zarnic::core::add_relation(egraph, name, {tv_expr_sort_name()}));
        if (!declared.ok()) return declared;
    }
    return {};
}

}  // namespace tovelin::engine
