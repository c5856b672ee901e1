// latex/refine.cpp - the refinement driver: engine, rule sets, schedule, extraction.
#include "latex/refine.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/flat_hash.h"

#include "common/internal_error.h"
#include "common/stack_room.h"
#include "engine_rules/model_egraph.h"
#include "engine_rules/rule_helpers.h"
#include "engine_rules/rules/constant_folding.h"
#include "engine_rules/rules/typing_rules.h"
#include "latex/term_codec.h"
#include "zarnic/experimental/interface.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::latex {

using engine::ZarnicConversionError;

namespace {

//! The engine's refusal as a conversion error.
template <typename T>
Result<T, ZarnicConversionError> engine_failed(zarnic::core::EngineError error) {
    return Err(ZarnicConversionError::from(std::move(error)));
}

//! The rows of every function of the engine.
size_t engine_rows(const zarnic::core::EGraph& egraph) {
    // The sum over all functions includes the rows the rule sets and declarations brought along,
    // so callers that want the size of one term compare two readings.
    size_t rows = 0;
    for (const auto& [name, size] : zarnic::core::function_sizes(egraph)) rows += size;
    return rows;
}

//! The nodes of an engine expression, a shared part counted at each place;
//! stops counting past the refinement's limit.
size_t expr_nodes(const zarnic::Expr& root) {
    // An explicit stack replaces recursion, so a very deep term cannot exhaust the call stack. The
    // result is exact up to the limit only: counting stops one past it, so a larger term gives
    // 20001. Callers may compare the result with the limit but not read it as a size.
    size_t nodes = 0;
    std::vector<const zarnic::Expr*> pending{&root};
    while (!pending.empty() && nodes <= kRefinementMaxTermNodes) {
        const zarnic::Expr* e = pending.back();
        pending.pop_back();
        ++nodes;
        if (e->is_call()) {
            for (const zarnic::Expr& arg : e->args()) pending.push_back(&arg);
        }
    }
    return nodes;
}

//! Text of a term to the global bound to it.
using BoundTerms = FlatHashMap<std::string, std::string>;

//! `e` with every argument that is a term bound to a global read through the global.
zarnic::Expr through_globals(const zarnic::Expr& e, const BoundTerms& bound) {
    // The term itself is never replaced, only its arguments, because the caller is about to bind
    // this very term to a global. The recursion follows the depth of the term, hence the stack
    // check around each level.
    return with_stack_room([&]() -> zarnic::Expr {
        if (!e.is_call() || e.args().empty()) return e;
        zarnic::Expr::Args args;
        args.reserve(e.args().size());
        for (const zarnic::Expr& a : e.args()) {
            if (a.is_call() && !a.args().empty()) {
                // Terms are matched by their text, so equal subterms at different places find the
                // same global. A hit replaces the whole argument without descending into it; calls
                // without arguments are left as they are, being no longer than a global's name.
                if (auto it = bound.find(zarnic::expr_text(a)); it != bound.end()) {
                    args.push_back(zarnic::Expr::var(a.span(), it->second));
                    continue;
                }
            }
            args.push_back(through_globals(a, bound));
        }
        return zarnic::Expr::call(e.span(), e.head(), std::move(args));
    });
}

//! The commands of the type facts (set (type_of t) T). Each t is bound to a
//! global first, and written with the globals of the terms bound before it:
//! the conversion records a term's parts before the term, so each part is
//! written once, and the facts grow with the expression instead of with the
//! sum of the sizes of all its subterms.
std::vector<zarnic::Command> fact_commands(std::vector<zarnic::Action> facts) {
    std::vector<zarnic::Command> commands;
    // Each fact gives at most two commands, a let and a set.
    commands.reserve(2 * facts.size());
    BoundTerms bound;
    for (zarnic::Action& fact : facts) {
        auto* set = std::get_if<zarnic::Action::Set>(&fact.node);
        // A fact of another shape, or one about a variable, a literal or a call without arguments,
        // gains nothing from a global and passes through in its place.
        if (set == nullptr || set->args.size() != 1 || !set->args[0].is_call() || set->args[0].args().empty()) {
            commands.push_back(zarnic::ActionCommand{std::move(fact)});
            continue;
        }
        // The text is taken from the full term, before the set's argument is overwritten below:
        // later facts spell their subterms in full, so a text already shortened by globals would
        // not be found.
        std::string text = zarnic::expr_text(set->args[0]);
        std::string global = "$t" + std::to_string(bound.size());
        // With (g x) bound to $t0, the term (f (g x)) is bound as (f $t0).
        zarnic::Expr term = through_globals(set->args[0], bound);
        // The let has to precede the set, which refers to the term through the new global.
        commands.push_back(zarnic::ActionCommand{zarnic::Action{zarnic::Action::Let{set->span, global, std::move(term)}}});
        set->args[0] = zarnic::Expr::var(set->span, global);
        commands.push_back(zarnic::ActionCommand{std::move(fact)});
        bound.emplace(std::move(text), std::move(global));
    }
    return commands;
}

constexpr const char* kUnwrapFailed = "called `Result::unwrap()` on an `Err` value";

// The engine guard takes a declaration as a plain function of the engine, so the typing flag is
// fixed here in two functions instead of being passed along.
Result<void, ZarnicConversionError> declare_without_approximate_typing(zarnic::core::EGraph& egraph) {
    return declare_refinement_rules(egraph, false);
}

Result<void, ZarnicConversionError> declare_with_approximate_typing(zarnic::core::EGraph& egraph) {
    return declare_refinement_rules(egraph, true);
}

}  // namespace

bool refinable(const ExprTerm& e) { return expr_nodes(engine::to_expr(e)) <= kRefinementMaxTermNodes; }

bool refinable(const zarnic::Expr& encoded) { return expr_nodes(encoded) <= kRefinementMaxTermNodes; }

RefinementProbe& refinement_probe() {
    // The reference lets a caller assign the probe; it then applies to every later refinement in
    // the process until it is assigned again.
    static RefinementProbe probe = nullptr;
    return probe;
}

zarnic::Schedule bounded_saturation(zarnic::Schedule pass) {
    // This bounds the passes only. `run_and_extract_encoded` repeats the pass in its own loop
    // instead, because it also checks the row budget between passes.
    return {zarnic::Schedule::Repeat{engine::host_span(), kRefinementPasses, Box<zarnic::Schedule>(std::move(pass))}};
}

const std::optional<ExprTermBox>* RefinedForms::find(const std::string& key) const {
    // A null pointer means the key is unknown, while a pointer to an empty optional means a known
    // failure. The pointer leads into the map, so it should be read before the next `add`, which
    // may move the entries.
    auto it = m_forms.find(key);
    return it == m_forms.end() ? nullptr : &it->second;
}

void RefinedForms::add(std::string key, std::optional<ExprTermBox> form) {
    // Only key bytes count, not the forms. A key that would cross the limit is dropped silently,
    // and a shorter one may still fit afterwards; a dropped key only costs another refinement.
    if (m_key_bytes + key.size() > kMaxKeyBytes) return;
    m_key_bytes += key.size();
    m_forms.insert_or_assign(std::move(key), std::move(form));
}

std::shared_ptr<RefinedForms> new_refined_forms() { return std::make_shared<RefinedForms>(); }

std::string refinement_key(std::string_view kind, const zarnic::Expr& encoded,
                           const std::vector<zarnic::Action>& facts) {
    // The kind comes first so that the same term refined under different rules has different keys.
    // Facts enter in the given order: the same facts reordered make another key.
    std::string key(kind);
    key += '\n';
    key += zarnic::expr_text(encoded);
    for (const zarnic::Action& fact : facts) {
        key += '\n';
        key += zarnic::action_to_string(fact);
    }
    return key;
}

Result<ExprTermBox, ZarnicConversionError> run_and_extract(zarnic::core::EGraph& egraph, const ExprTerm& e,
                                                           std::vector<zarnic::Action> facts,
                                                           const zarnic::Schedule& pass) {
    return run_and_extract_encoded(egraph, engine::to_expr(e), std::move(facts), pass);
}

Result<ExprTermBox, ZarnicConversionError> run_and_extract_encoded(zarnic::core::EGraph& egraph,
                                                                   const zarnic::Expr& encoded,
                                                                   std::vector<zarnic::Action> facts,
                                                                   const zarnic::Schedule& pass) {
    // Checked before anything is evaluated, so an oversized term leaves the engine untouched.
    if (const size_t nodes = expr_nodes(encoded); nodes > kRefinementMaxTermNodes) {
        return Err(ZarnicConversionError{ZarnicConversionError::ZarnicError{
            "term of " + std::to_string(nodes) + " nodes is too large to refine"}});
    }
    // Read before the term goes in, so that the difference below counts only the rows the term
    // adds.
    const size_t rows_before = engine_rows(egraph);
    auto root = zarnic::core::eval_expr(egraph, encoded);
    if (!root.ok()) return engine_failed<ExprTermBox>(std::move(root).error());
    const zarnic::core::SortRef sort = root.value().first;
    // A term adding 100 rows would get 1600 and is lifted to 4096; one adding 1000 gets 16000. The
    // budget is fixed before the facts run, so their rows do not raise it, yet the loop compares
    // it with all rows of the engine.
    const size_t budget = std::max(kRefinementMinRows, kRefinementRowsPerNode * (engine_rows(egraph) - rows_before));
    std::vector<zarnic::Command> commands = fact_commands(std::move(facts));
    if (auto ran = zarnic::core::run_program(egraph, std::move(commands)); !ran.ok()) {
        return engine_failed<ExprTermBox>(std::move(ran).error());
    }
    if (RefinementProbe probe = refinement_probe(); probe != nullptr) TOVELIN_TRY(probe(egraph));
    // Each pass is a program of its own so that the rows can be counted after it. A single pass
    // may therefore overshoot the budget before the loop ends.
    for (size_t k = 0; k < kRefinementPasses; ++k) {
        // The vector was moved from by the previous run; clearing it gives it a known state again.
        commands.clear();
        commands.push_back(zarnic::RunScheduleCommand{pass});
        auto ran = zarnic::core::run_program(egraph, std::move(commands));
        if (!ran.ok()) return engine_failed<ExprTermBox>(std::move(ran).error());
        const bool changed = std::any_of(ran.value().begin(), ran.value().end(), [](const auto& out) {
            return out.kind == zarnic::core::CommandOutput::Kind::ScheduleReport && out.report.updated;
        });
        // Running out of budget is no failure: extraction goes on with the forms found so far.
        if (!changed || engine_rows(egraph) > budget) break;
    }
    // The rules may have merged the root's class into an older one (the
    // result is one of the root's subterms, or a literal met before): the
    // value taken before they ran may no longer name a class. Evaluating the
    // term again adds nothing and gives its class as it is now.
    root = zarnic::core::eval_expr(egraph, encoded);
    if (!root.ok()) return engine_failed<ExprTermBox>(std::move(root).error());
    const zarnic::Value value = root.value().second;
    // A node costs its cost table's entry for its arguments when there is
    // one, else its constructor's cost.
    auto best = zarnic::core::extract_by_cost_tables(egraph, sort, value);
    if (!best.ok()) return engine_failed<ExprTermBox>(std::move(best).error());
    return engine::TermCodec<ExprTermBox>::from_term(best->dag, best->term);
}

Result<void, ZarnicConversionError> declare_refinement_rules(zarnic::core::EGraph& egraph, bool approximate_typing) {
    // Typing comes first because the membership and fold rules query `type_of`.
    TOVELIN_TRY(engine::declare_typing_rules(egraph));
    TOVELIN_TRY(build_membership_rules(egraph));
    TOVELIN_TRY(build_fold_rules(egraph));
    TOVELIN_TRY(engine::bounded_constant_folding_rules(egraph));
    TOVELIN_TRY(build_constant_combining_rules(egraph));
    if (!approximate_typing) return {};
    // Has to precede the approximate membership rules, which add to this rule set without
    // declaring it.
    TOVELIN_TRY(engine::declare_approx_typing_rules(egraph));
    return build_approx_membership_rules(egraph);
}

zarnic::Schedule refinement_pass(bool approximate_typing) {
    std::vector<zarnic::Schedule> passes;
    passes.reserve(6);
    // Types are derived first so that the membership and fold rules can use them in the same pass.
    // What a later set adds reaches an earlier one only in the next pass.
    passes.push_back(engine::run_schedule(engine::kTypingRuleset));
    if (approximate_typing) passes.push_back(engine::run_schedule(engine::kApproxTypingRuleset));
    passes.push_back(engine::run_schedule(kMembershipRules));
    passes.push_back(engine::run_schedule(kFoldRules));
    passes.push_back(engine::run_schedule(engine::kConstantFoldingRuleset));
    passes.push_back(engine::run_schedule(kConstantCombiningRules));
    return engine::seq_schedule(std::move(passes));
}

zarnic::Schedule refine_rule_sets(bool approximate_typing) {
    return bounded_saturation(refinement_pass(approximate_typing));
}

engine::EngineGuard refinement_engine() {
    auto made = engine::EngineGuard::declared(engine::Vocabulary::Latex, &declare_without_approximate_typing);
    // The declaration depends on no input, so a failure here is thrown, whereas
    // `refine_expression` returns it.
    if (!made.ok()) throw InternalError(kUnwrapFailed);
    return std::move(made).value();
}

zarnic::core::OwnedEGraph new_refinement_egraph() {
    // The copy belongs to the caller and outlives the temporary guard, which ends with this
    // statement.
    return refinement_engine().run([](zarnic::core::EGraph& e) { return zarnic::core::copy_egraph(e); });
}

Result<ExprTermBox, ZarnicConversionError> refine_expression(const ExprTerm& e, bool approximate_typing) {
    TOVELIN_TRY_ASSIGN(engine::EngineGuard guard,
                       engine::EngineGuard::declared(engine::Vocabulary::Latex,
                                                     approximate_typing ? &declare_with_approximate_typing
                                                                        : &declare_without_approximate_typing));
    return guard.run([&](zarnic::core::EGraph& egraph) {
        return run_and_extract(egraph, e, {}, refinement_pass(approximate_typing));
    });
}

std::optional<ExprTermBox> refine_kept(RefinedForms& forms, std::string_view kind, engine::EngineDeclaration declare,
                                       const zarnic::Expr& encoded, std::vector<zarnic::Action> facts,
                                       const zarnic::Schedule& pass) {
    // Too large to refine: no key is written for it.
    if (expr_nodes(encoded) > kRefinementMaxTermNodes) return std::nullopt;
    // Built before the facts are moved into the refinement below.
    std::string key = refinement_key(kind, encoded, facts);
    // Also returns a kept failure, so an input that failed once is not tried again.
    if (const std::optional<ExprTermBox>* kept = forms.find(key)) return *kept;
    std::optional<ExprTermBox> form;
    // A failed declaration and a failed refinement both leave the form empty; the error itself is
    // dropped.
    if (auto guard = engine::EngineGuard::declared(engine::Vocabulary::Latex, declare); guard.ok()) {
        auto refined = guard->run([&](zarnic::core::EGraph& egraph) {
            return run_and_extract_encoded(egraph, encoded, std::move(facts), pass);
        });
        if (refined.ok()) form = std::move(refined).value();
    }
    forms.add(std::move(key), form);
    return form;
}

std::optional<ExprTermBox> refine_expression_in(const ExprTerm& e, bool approximate_typing, RefinedForms& forms) {
    // The kind, the declaration and the pass must change together: one kind used with two
    // different passes would return the form of the other.
    return refine_kept(forms, approximate_typing ? "approximate" : "plain",
                       approximate_typing ? &declare_with_approximate_typing : &declare_without_approximate_typing,
                       engine::to_expr(e), {}, refinement_pass(approximate_typing));
}

}  // namespace tovelin::latex
