// zarnic/planning/planner.h - turning a rule's query into a join plan.
//
// Queries of three or more atoms are first decomposed into bags of atoms that
// share variables (by eliminating variables one at a time); with two bags or
// more every bag becomes a materialised sub-result and the rule reaches them by
// lookup. Otherwise, and always for one or two atoms, the plain planner orders
// the stages: by default one stage per variable (an Intersect over every atom
// that holds it; worst-case optimal), or, when `strategy` is set, one stage per
// atom in greedy cover order, smallest atom first. The planner reads no table
// rows: sizes come from the atoms' start subsets and the column statistics.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zarnic/database/database.h"
#include "zarnic/planning/plan.h"

namespace tovelin::zarnic {

//! The planner's view of a query, or of one bag of it. Without a database
//! every table reads as empty (no rows, no distinct values).
struct PlanningContext {
    DenseIdMap<Variable, VarInfo> var_info;
    AtomList atoms;
    std::shared_ptr<const std::vector<KeyDependency>> key_dependencies;
    const Database* db = nullptr;
};

//! The bag decompositions made so far, by what decides them: the query's
//! shape (its atoms' variables by column, the variables' occurrences, the key
//! dependencies) and the outcome of every comparison of column statistics
//! the elimination made. Rules of one shape over tables whose statistics
//! weigh their variables alike (a rewrite written once per operator, say)
//! decompose alike: the first makes the bags, the others take them. Safe to
//! share between threads.
class DecompositionCache {
public:
    DecompositionCache();
    ~DecompositionCache();
    DecompositionCache(const DecompositionCache&) = delete;
    DecompositionCache& operator=(const DecompositionCache&) = delete;
    //! How many decompositions (each of a shape and the outcomes of its comparisons) are kept.
    size_t shapes() const;
    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    std::unique_ptr<Impl> m_impl;
};

//! The decomposition of a query whose tables were all empty when it was
//! planned, left for the first run that needs it: made then from this context,
//! which holds no database (so the tables read as empty, as they did), it is
//! the plan decompose_query would have made at planning time.
struct DeferredSplit {
    //! Its atoms are those of the plain plan (`atoms`), copied in when the
    //! decomposition is made: the decomposition takes its atoms apart, and
    //! most plans are made long before their decompositions. `ctx.atoms` is
    //! left empty until then.
    PlanningContext ctx;
    std::shared_ptr<const AtomList> atoms;
    std::optional<bool> strategy;
    ActionId action;
    std::shared_ptr<DecompositionCache> cache;  //!< the planning database's
};

//! With `deferred`, a query that would be decomposed over tables that are all
//! empty gets its plain plan, and its decomposition is left in `*deferred`
//! (see DeferredSplit); `*deferred` is reset otherwise.
Plan plan_query(Query query, const Database& db, std::shared_ptr<DeferredSplit>* deferred = nullptr);

//! The deferred decomposition, or nothing when fewer than two bags result.
//! Each call starts again from the plain plan's atoms, so one that failed
//! (out of memory) can be made again.
std::optional<Plan> decompose_deferred(DeferredSplit& deferred);

//! The plain stage planner: the atoms' prefilters and the stages.
std::pair<std::vector<ConstraintGroup>, std::vector<JoinStage>> plan_stages(const PlanningContext& ctx,
                                                                            std::optional<bool> strategy);

//! What the plans of one join from each of its atoms read besides its atoms:
//! the variables' occurrences (with the actions' reads) and the variables a
//! per-variable plan binds, in increasing order. Made once per join.
struct JoinVariables {
    DenseIdMap<Variable, VarInfo> var_info;
    std::vector<Variable> bound;
};

//! The variables of the plan's join, with `read_vars` the variables the
//! actions read; nothing when the plan has fewer than two atoms or an atom
//! without a table (it has no plan from an atom then).
std::optional<JoinVariables> join_variables(const Plan& plan, std::span<const Variable> read_vars);

//! The plan of the same join whose variables are bound in the order a join
//! that starts from the atom `first` reaches them (one stage per variable, no
//! sub-results), for runs in which `first` holds few rows: the variables bound
//! and so the matches are those of a per-variable plan of the join, in
//! another order. `vars` are join_variables of the plan. Nothing when `first`
//! is no atom of the plan.
std::optional<Plan> plan_from_atom(const Plan& plan, const JoinVariables& vars, AtomId first);

//! The decomposed plan, or nothing when fewer than two bags result. The plan
//! takes the context's atoms (left empty then); without a plan they stay.
//! With `cache`, the bags of a query decided alike are reused (the plan is the same).
std::optional<Plan> decompose_query(PlanningContext& ctx, std::optional<bool> strategy, ActionId action,
                                    DecompositionCache* cache = nullptr);

//! Moves every Lookup stage of a materialised plan right after the stage that
//! binds one of its variables (or to the front).
JoinStages hoist_lookup_stages(const JoinStages& stages);
//! The same on a stage list of one's own, reordered in place.
JoinStages hoist_lookup_stages(std::vector<JoinStage> stages);

//! The set of variables closed under the key dependencies (a dependency whose
//! key variables are all in the set adds its value variables).
std::vector<uint8_t> close_under_key_dependencies(std::span<const KeyDependency> deps, std::vector<uint8_t> set);

}  // namespace tovelin::zarnic
