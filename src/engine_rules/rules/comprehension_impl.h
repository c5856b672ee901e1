// engine_rules/rules/comprehension_impl.h - the bodies of comprehension.h's
// templates.
//
// Included only by the files that instantiate them for an extension
// (engine_rules/rules/comprehension.cpp, latex/comprehension.cpp); everyone
// else includes comprehension.h and links against those instances.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/internal_error.h"
#include "engine_rules/model_egraph.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/comprehension.h"
#include "engine_rules/rules/facts.h"
#include "engine_rules/rules/typing_rules.h"
#include "zarnic/core/prelude.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/experimental/interface.h"

namespace tovelin::engine {

namespace comprehension_detail {

inline constexpr std::string_view kHead = "MkComprehension";

//! The engine's error as a conversion error.
template <typename T>
Result<T, ZarnicConversionError> engine_failure(zarnic::core::EngineError error) {
    return Err(ZarnicConversionError::from(std::move(error)));
}

//! Runs one command.
CommandRunResult run_command(zarnic::core::EGraph& egraph, zarnic::Command command);

//! The most conditions, counted over the comprehension's own list and every
//! list inside its term, that `simplify_comprehension` takes on. Its
//! saturations walk each list one cell per pass, and each pass keeps engine
//! memory: 10^5 conditions would take minutes and gigabytes. Longer
//! comprehensions are refused and so stay as they are.
inline constexpr size_t kMaxSimplifiedConditions = 256;

//! The condition cells of an encoded expression and whether any of them is
//! a binding (a Let condition), counted on an explicit stack; the walk stops
//! early once the count passes `limit`.
struct ConditionCount {
    size_t cells = 0;
    bool binds = false;
};
ConditionCount count_conditions(const zarnic::Expr& encoded, size_t limit);

//! The cheapest comprehension of the e-class `value` of `sort`, decoded.
template <typename X>
Result<Comprehension<X>, ZarnicConversionError> extract_comprehension(const zarnic::core::EGraph& egraph,
                                                                      const zarnic::core::SortRef& sort,
                                                                      zarnic::Value value) {
    auto best = zarnic::core::extract_by_cost_tables(egraph, sort, value);
    if (!best.ok()) return engine_failure<Comprehension<X>>(std::move(best).error());
    return TermCodec<Comprehension<X>>::from_term(best->dag, best->term);
}

}  // namespace comprehension_detail

template <typename X>
zarnic::Expr TermCodec<Comprehension<X>>::to_expr(const Comprehension<X>& value) {
    std::vector<zarnic::Expr> args;
    args.reserve(2);
    args.push_back(TermCodec<TVExpr<X>>::to_expr(*value.term));
    args.push_back(TermCodec<std::vector<Condition<X>>>::to_expr(value.conditions));
    return zarnic::core::expr_call(comprehension_detail::kHead, std::move(args));
}

template <typename X>
Result<Comprehension<X>, ZarnicConversionError> TermCodec<Comprehension<X>>::from_term(const zarnic::TermDag& dag,
                                                                                       zarnic::TermId term) {
    if (dag.kind(term) != zarnic::TermDag::Kind::App || dag.name(term) != comprehension_detail::kHead) {
        return Err(unexpected_term("Comprehension", dag, term));
    }
    const std::span<const zarnic::TermId> children = dag.children(term);
    if (children.size() != 2) {
        return Err(ZarnicConversionError(ZarnicConversionError::ArityMismatch{"Comprehension", 2, children.size()}));
    }
    auto yielded = TermCodec<TVExprBox<X>>::from_term(dag, children[0]);
    if (!yielded.ok()) return Err(std::move(yielded).error());
    auto conditions = TermCodec<std::vector<Condition<X>>>::from_term(dag, children[1]);
    if (!conditions.ok()) return Err(std::move(conditions).error());
    return Comprehension<X>{std::move(yielded).value(), std::move(conditions).value()};
}

template <typename X>
Result<Comprehension<X>, ZarnicConversionError> simplify_comprehension(const Comprehension<X>& comprehension,
                                                                       std::vector<zarnic::Action> facts) {
    using comprehension_detail::engine_failure;
    using comprehension_detail::kMaxSimplifiedConditions;
    const zarnic::Expr encoded = TermCodec<Comprehension<X>>::to_expr(comprehension);
    const comprehension_detail::ConditionCount count =
        comprehension_detail::count_conditions(encoded, kMaxSimplifiedConditions);
    if (count.cells > kMaxSimplifiedConditions) {
        return Err(ZarnicConversionError(ZarnicConversionError::ZarnicError{
            "a comprehension of more than " + std::to_string(kMaxSimplifiedConditions) +
            " conditions is not simplified"}));
    }
    // Every merge that the rule sets make starts from a binding: equate-vars,
    // remove-identical and inline-trailing-assignments match Let conditions,
    // and propagation only adds facts or merges what is already merged. With
    // no binding anywhere (nor facts of the caller's) no e-class gets a second
    // node, and extraction gives back the comprehension that went in.
    if (!count.binds && facts.empty()) return comprehension;
    // The copy is released at once if memory runs out inside it.
    auto made = EngineGuard::declared(ExtensionVocabulary<X>::value, &declare_comprehension_simplification);
    if (!made.ok()) return Err(std::move(made).error());
    return made->run([&](zarnic::core::EGraph& egraph) -> Result<Comprehension<X>, ZarnicConversionError> {
        {
            std::vector<zarnic::Expr> focused;
            focused.push_back(encoded);
            zarnic::Action focus{
                zarnic::Action::Expr{encoded.span(), zarnic::core::expr_call("focus", std::move(focused))}};
            if (auto r = comprehension_detail::run_command(egraph, zarnic::ActionCommand{std::move(focus)}); !r.ok()) {
                return engine_failure<Comprehension<X>>(std::move(r).error());
            }
        }
        if (auto r = run_commands(egraph, std::move(facts)); !r.ok()) {
            return engine_failure<Comprehension<X>>(std::move(r).error());
        }

        // The three saturations, each its own command: gather the bindings, merge
        // the variables and drop the identities, then inline the trailing binding.
        std::vector<zarnic::Schedule> gather;
        gather.push_back(run_schedule("comprehension"));
        gather.push_back(run_schedule("propagation"));
        std::vector<zarnic::Schedule> merge;
        merge.push_back(run_schedule("equate-vars"));
        merge.push_back(run_schedule("remove-identical"));
        zarnic::Schedule schedules[] = {saturate_schedule(seq_schedule(std::move(gather))),
                                        saturate_schedule(seq_schedule(std::move(merge))),
                                        saturate_schedule(run_schedule("inline-trailing-assignments"))};
        for (zarnic::Schedule& s : schedules) {
            if (auto r = comprehension_detail::run_command(egraph, zarnic::RunScheduleCommand{std::move(s)}); !r.ok()) {
                return engine_failure<Comprehension<X>>(std::move(r).error());
            }
        }

        auto evaluated = zarnic::core::eval_expr(egraph, encoded);
        if (!evaluated.ok()) return engine_failure<Comprehension<X>>(std::move(evaluated).error());
        return comprehension_detail::extract_comprehension<X>(egraph, evaluated->first, evaluated->second);
    });
}

template <typename X>
Result<Comprehension<X>, ZarnicConversionError> simplify_conditions(zarnic::core::EGraph& egraph,
                                                                    zarnic::Schedule schedule,
                                                                    const Comprehension<X>& comprehension) {
    using comprehension_detail::engine_failure;
    const zarnic::Expr encoded = TermCodec<Comprehension<X>>::to_expr(comprehension);
    auto evaluated = zarnic::core::eval_expr(egraph, encoded);
    if (!evaluated.ok()) return engine_failure<Comprehension<X>>(std::move(evaluated).error());
    if (auto r = comprehension_detail::run_command(egraph, zarnic::RunScheduleCommand{std::move(schedule)}); !r.ok()) {
        return engine_failure<Comprehension<X>>(std::move(r).error());
    }
    // The schedule may have merged the comprehension's class into another:
    // its class is read again after the run, as simplify_comprehension does.
    evaluated = zarnic::core::eval_expr(egraph, encoded);
    if (!evaluated.ok()) return engine_failure<Comprehension<X>>(std::move(evaluated).error());
    return comprehension_detail::extract_comprehension<X>(egraph, evaluated->first, evaluated->second);
}

#define TOVELIN_COMPREHENSION_INSTANTIATE(X)                                                              \
    template struct TermCodec<Comprehension<X>>;                                                          \
    template Result<Comprehension<X>, ZarnicConversionError> simplify_comprehension<X>(                   \
        const Comprehension<X>&, std::vector<zarnic::Action>);                                            \
    template Result<Comprehension<X>, ZarnicConversionError> simplify_conditions<X>(                      \
        zarnic::core::EGraph&, zarnic::Schedule, const Comprehension<X>&);

}  // namespace tovelin::engine
