// zarnic/planning/cached_plan.cpp - exporting and re-adding planned rules.
#include "zarnic/planning/cached_plan.h"

#include <fmt/format.h>

#include "zarnic/planning/planner.h"

#include <vector>

namespace tovelin::zarnic {

CachedPlan export_cached_plan(const RuleSet& set, RuleId rule, std::shared_ptr<DeferredSplit> deferred) {
    const CompiledRule& r = set.rule(rule);
    CachedPlan out{r.plan, r.description, r.symbols, set.action(r.plan.action), std::make_shared<PlansFromAtoms>(), nullptr};
    if (!out.plan.join_text) out.plan.join_text = join_text_of(out.plan);
    if (deferred) {
        out.split = std::make_shared<SplitPlan>();
        out.split->pending = std::move(deferred);
    }
    return out;
}

const Plan& plan_of_rule(const CachedPlan& cached) {
    if (!cached.split) return cached.plan;
    SplitPlan& split = *cached.split;
    const std::lock_guard<std::mutex> guard(split.lock);
    if (split.pending) {
        std::optional<Plan> p = decompose_deferred(*split.pending);
        if (p) p->join_text = join_text_of(*p);
        split.plan = std::move(p);
        split.pending.reset();
    }
    return split.plan ? *split.plan : cached.plan;
}

const Plan& plan_for_new_rows(const CachedPlan& cached, AtomId first) {
    const Plan& plan = plan_of_rule(cached);
    // A plan without sub-results already binds first what its smallest atom holds.
    if (plan.kind != Plan::Kind::Materialized) return plan;
    PlansFromAtoms& plans = *cached.from_atoms;
    const std::lock_guard<std::mutex> guard(plans.lock);
    std::vector<std::optional<std::optional<Plan>>>& by_atom = plans.by_atom;
    if (by_atom.empty()) by_atom.resize(plan.atoms->size());
    if (first.index() >= by_atom.size()) return plan;
    std::optional<std::optional<Plan>>& slot = by_atom[first.index()];
    if (!slot) {
        if (!plans.vars) plans.vars.emplace(join_variables(plan, cached.action.used_vars));
        std::optional<Plan> p = *plans.vars ? plan_from_atom(plan, **plans.vars, first) : std::nullopt;
        if (p) p->join_text = join_text_of(*p);
        slot.emplace(std::move(p));
    }
    return *slot ? **slot : plan;
}

std::optional<ConstraintGroup> constrain_atom(const Database& db, TableId table, AtomId atom,
                                              std::span<const ColumnConstraint> constraints) {
    if (constraints.size() == 1) {
        // A lone constraint the table answers itself (the timestamp bounds of
        // a run's variants): its rows within the table's, as the general
        // split below finds them, without its lists.
        const Table& t = db.get_table(table);
        if (std::optional<Subset> f = t.fast_subset(constraints[0])) {
            Subset rows = t.all();
            rows.intersect(f->as_ref());
            if (rows.is_empty()) return std::nullopt;
            return ConstraintGroup{ConstraintList{constraints[0]}, std::move(rows), atom};
        }
    }
    ProcessedConstraints pc = db.process_constraints(table, constraints);
    if (!pc.slow.empty()) {
        std::string list = "[";
        for (size_t i = 0; i < constraints.size(); ++i) list += (i ? ", " : "") + constraints[i].debug();
        list += "]";
        throw InternalError(fmt::format("Cached plans only support constraints with a fast pushdown. Got: {} for table {}",
                                        list, table.debug()));
    }
    if (pc.subset.is_empty()) return std::nullopt;
    return ConstraintGroup{{pc.fast.begin(), pc.fast.end()}, std::move(pc.subset), atom};
}

namespace {

//! constrain_atom through the builder's record of the start rows it found.
std::optional<ConstraintGroup> constrain_atom_once(RuleSetBuilder& set, TableId table, AtomId atom,
                                                   std::span<const ColumnConstraint> constraints) {
    uint32_t number = 0;
    bool made = false;
    RuleSetBuilder::StartRows& record = set.start_rows_record(StartRowsKey{table, constraints}, number, made);
    if (!made) {
        if (!record) return std::nullopt;
        return ConstraintGroup{record->first, record->second, atom, number};
    }
    // A record made here stays empty when the atom has no rows left under
    // the constraints; later atoms with the same key read that as none left.
    std::optional<ConstraintGroup> g = constrain_atom(set.db(), table, atom, constraints);
    if (!g) return std::nullopt;
    record.emplace(g->constraints, g->subset);
    g->rows_key = number;
    return g;
}

}  // namespace

std::optional<ConstraintGroup> cached_rule_rows(RuleSetBuilder& set, const Plan& rule_plan, AtomId atom,
                                                std::span<const ColumnConstraint> constraints) {
    const AtomList& atoms = *rule_plan.atoms;
    if (atom.index() >= atoms.size() || !atoms[atom.index()]) throw InternalError("atom must exist in plan");
    return constrain_atom_once(set, atoms[atom.index()]->table, atom, constraints);
}

bool append_cached_rule_prefilters(RuleSetBuilder& set, const Plan& rule_plan, std::vector<ConstraintGroup>& groups) {
    for (const ConstraintGroup& own : rule_plan.prefilters) {
        std::optional<ConstraintGroup> g = cached_rule_rows(set, rule_plan, own.atom, own.constraints);
        if (!g) return false;
        groups.push_back(std::move(*g));
    }
    return true;
}

RuleId push_cached_rule(RuleSetBuilder& set, const CachedPlan& cached, std::vector<ConstraintGroup> groups,
                        std::optional<AtomId> new_rows) {
    const Plan& plan = new_rows ? plan_for_new_rows(cached, *new_rows) : plan_of_rule(cached);
    RuleSet& rules = set.rules();
    // The plan's own prefilters hold the rows found when it was planned: they
    // are replaced, so only the shared parts are copied (built in place, the
    // copy makes no empty atom or stage list of its own first).
    const ActionId action = rules.push_action(cached.action);
    return rules.push_rule(CompiledRule{
        Plan{plan.kind, std::move(groups), plan.mats, plan.atoms, plan.stages, action, plan.join_text},
        cached.description, cached.symbols});
}

std::optional<RuleId> add_cached_rule(RuleSetBuilder& set, const CachedPlan& cached,
                                      std::span<const std::pair<AtomId, ColumnConstraint>> extra,
                                      std::optional<AtomId> new_rows) {
    // A plan for new rows shares the rule's atoms and prefilters, so the
    // start rows are found from the rule's own plan first: a variant left
    // out for want of rows makes no plan of its own.
    const Plan& rule_plan = plan_of_rule(cached);
    std::vector<ConstraintGroup> groups;
    groups.reserve(extra.size() + rule_plan.prefilters.size());
    for (const auto& [atom, c] : extra) {
        std::optional<ConstraintGroup> g = cached_rule_rows(set, rule_plan, atom, std::span(&c, 1));
        if (!g) return std::nullopt;
        groups.push_back(std::move(*g));
    }
    if (!append_cached_rule_prefilters(set, rule_plan, groups)) return std::nullopt;
    return push_cached_rule(set, cached, std::move(groups), new_rows);
}

}  // namespace tovelin::zarnic
