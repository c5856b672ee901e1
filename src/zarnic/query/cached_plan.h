// zarnic/query/cached_plan.h - rules planned once and re-added with fresh start rows.
//
// Planning is costly, so a rule is planned once and kept as a CachedPlan. Each
// time the rules run, the cached rule is added to a new rule set with extra
// per-atom constraints (typically timestamp bounds, so that a copy of the rule
// only matches rows involving new data). Re-adding never re-plans: every atom's
// constraints are applied again to the tables as they are now, and the rule is
// left out when some atom has no rows.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "zarnic/query/database.h"
#include "zarnic/query/query_builder.h"
#include "zarnic/query/rule_set.h"

namespace tovelin::zarnic {

struct CachedPlan {
    Plan plan;
    std::shared_ptr<const std::string> description;
    std::shared_ptr<const RuleSymbols> symbols;
    ActionInfo action;
};

//! A copy of one rule of a set with its actions ("rule must exist", "action must exist").
CachedPlan export_cached_plan(const RuleSet& set, RuleId rule);

//! The atom's start rows under the constraints, or nothing when none is left.
//! Every constraint must be answered without scanning rows.
std::optional<ConstraintGroup> constrain_atom(const Database& db, TableId table, AtomId atom,
                                              std::span<const ColumnConstraint> constraints);

//! Adds the cached rule with the extra constraints first, then the atoms' own;
//! nothing is added when some atom has no rows left.
std::optional<RuleId> add_cached_rule(RuleSetBuilder& set, const CachedPlan& cached,
                                      std::span<const std::pair<AtomId, ColumnConstraint>> extra);

}  // namespace tovelin::zarnic
