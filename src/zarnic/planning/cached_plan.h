// zarnic/planning/cached_plan.h - rules planned once and re-added with fresh start rows.
//
// Planning is costly, so a rule is planned once and kept as a CachedPlan. Each
// time the rules run, the cached rule is added to a new rule set with extra
// per-atom constraints (typically timestamp bounds, so that a copy of the rule
// only matches rows involving new data). Re-adding never re-plans: every atom's
// constraints are applied again to the tables as they are now, and the rule is
// left out when some atom has no rows.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zarnic/database/database.h"
#include "zarnic/planning/planner.h"
#include "zarnic/planning/query_builder.h"
#include "zarnic/planning/rule_set.h"

namespace tovelin::zarnic {

//! The plans of a cached rule's join for runs that start from one atom (see
//! plan_from_atom), made at the first run that asks for one and kept. Copies
//! of an engine share them and may run on other threads: the lock guards the
//! slots, which are sized once, so a plan handed out never moves.
struct PlansFromAtoms {
    std::mutex lock;
    //! By atom: none made yet, or the plan (nothing when the rule has none).
    std::vector<std::optional<std::optional<Plan>>> by_atom;
    //! The join's variables, read at the first plan made (nothing when it has no plan from an atom).
    std::optional<std::optional<JoinVariables>> vars;
};

//! A cached rule's decomposition, made when a run first needs the rule's
//! plan (see DeferredSplit) and shared by the copies of the rule like the
//! slots above.
struct SplitPlan {
    std::mutex lock;
    //! The decomposition still to make, or nothing once made.
    std::shared_ptr<DeferredSplit> pending;
    //! The decomposed plan, once made (nothing when the rule has none).
    std::optional<Plan> plan;
};

struct CachedPlan {
    //! The rule's plan, or with `split` its plain plan until a run makes the split one.
    Plan plan;
    std::shared_ptr<const std::string> description;
    std::shared_ptr<const RuleSymbols> symbols;
    ActionInfo action;
    //! Shared by the copies of the cached rule; filled as runs ask.
    std::shared_ptr<PlansFromAtoms> from_atoms = std::make_shared<PlansFromAtoms>();
    std::shared_ptr<SplitPlan> split;
};

//! The plan a run of the cached rule starts from: its decomposed plan, made
//! at the first call when it was deferred, or its own.
const Plan& plan_of_rule(const CachedPlan& cached);

//! The cached rule's plan for a run in which `first` holds only the rows
//! added since the last run (a semi-naive variant), or the rule's own plan
//! when that plan already starts from its smallest atom at run time (one
//! without sub-results) or no other plan applies. Planned once per rule and
//! atom, by whichever copy of the rule asks first.
const Plan& plan_for_new_rows(const CachedPlan& cached, AtomId first);

//! A copy of one rule of a set with its actions ("rule must exist", "action must exist"),
//! with the decomposition the rule's planning deferred, if any.
CachedPlan export_cached_plan(const RuleSet& set, RuleId rule, std::shared_ptr<DeferredSplit> deferred = nullptr);

//! The atom's start rows under the constraints, or nothing when none is left.
//! Every constraint must be answered without scanning rows.
std::optional<ConstraintGroup> constrain_atom(const Database& db, TableId table, AtomId atom,
                                              std::span<const ColumnConstraint> constraints);

//! Adds the cached rule with the extra constraints first, then the atoms' own;
//! nothing is added when some atom has no rows left. With `new_rows`, the
//! atom that the extra constraints restrict to the rows added since the last
//! run, the join runs by plan_for_new_rows.
std::optional<RuleId> add_cached_rule(RuleSetBuilder& set, const CachedPlan& cached,
                                      std::span<const std::pair<AtomId, ColumnConstraint>> extra,
                                      std::optional<AtomId> new_rows = std::nullopt);

//! The pieces of add_cached_rule, for a caller that adds several variants of
//! one rule and finds the rows each shares with the others once. The start
//! rows of the atom of `rule_plan` (the rule's plan_of_rule) under the
//! constraints, through the builder's record; nothing when none is left.
std::optional<ConstraintGroup> cached_rule_rows(RuleSetBuilder& set, const Plan& rule_plan, AtomId atom,
                                                std::span<const ColumnConstraint> constraints);
//! Appends the groups of the plan's own prefilters to `groups`, in plan
//! order; false when one of them has no rows.
bool append_cached_rule_prefilters(RuleSetBuilder& set, const Plan& rule_plan, std::vector<ConstraintGroup>& groups);
//! Adds the cached rule over the start rows `groups` (as add_cached_rule
//! gathers them: the extra constraints' first, then the prefilters').
RuleId push_cached_rule(RuleSetBuilder& set, const CachedPlan& cached, std::vector<ConstraintGroup> groups,
                        std::optional<AtomId> new_rows);

}  // namespace tovelin::zarnic
