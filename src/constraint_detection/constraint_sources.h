// constraint_detection/constraint_sources.h - the constraints of a problem in a detection engine.
//
// Each constraint marks its comparison term with where it comes from: the
// function constraint_sources maps the term to the set of its sources. A
// single comparison gives its term the source `Single`; a family gives its
// generic comparison (its bound variables as variable terms) the source
// `Family` with the domain and the bound variables, and adds the rule
// "constraint-<name>-<n>-derived" to CONSTRAINT_PROPAGATION, which gives every
// member of the family the engine comes to know (a term t with
// (belong_to t D)) the source `Instantiated` with the member's subscripts.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "model/problem/detection_error.h"
#include "engine_rules/conversion/detection_to_term.h"
#include "engine_rules/detection/hint_types.h"
#include "engine_rules/terms/rule_expr.h"
#include "model/problem/constraint.h"
#include "model/problem/problem.h"
#include "zarnic/experimental/interface.h"

namespace tovelin::detection {

using TypeAssertionTable = engine::DetectionTypeTable;

//! (set (type_of t) τ) for every entry of the table, in table order (the
//! detection conversion records terms of at most 64 nodes only).
std::vector<zarnic::Action> type_assertion_actions(const TypeAssertionTable& table);

//! The comparison `lhs op rhs` as a term, the left side converted first, each
//! side with its own copy of `env`.
engine::DetectionExprBox comparison_to_tv_expr(const ast::Comparison<ast::TypedPhase>& comparison,
                                               const engine::NamingEnv& env, TypeAssertionTable& table);

//! The variables of a term: a variable itself, a tuple's variables left to
//! right; none for any other term.
void pattern_vars(const engine::DetectionExpr& term, engine::RuleVarSet& out);
//! The variables bound by conditions: those of each Let's left side and of
//! each membership's element.
engine::RuleVarSet condition_pattern_vars(const std::vector<engine::DetectionCondition>& conditions);
//! One query fact: (= lhs rhs) for a Let, (belong_to element set) for a
//! membership, (have p) for any other condition; `open` as rule variables.
zarnic::Fact condition_to_query_fact(const engine::DetectionCondition& condition, const engine::RuleVarSet& open);

//! Whether add_constraint_sources runs its batch written out, each term in
//! full at every place (as it runs a batch holding -0.0 or a NaN), instead of
//! with every term stored once (the default). Both load the same rows and
//! ids; the setting is there to check that. Returns the setting before.
bool set_loading_written_out(bool on);

//! The constraints' terms as add_constraint_sources loaded them, one small
//! box per expression node: a run keeps them until its outcome is handed
//! over, and drops them after, off the path its caller waits on.
struct LoadItem;
class LoadedConstraints {
public:
    LoadedConstraints();
    LoadedConstraints(const LoadedConstraints&) = delete;
    LoadedConstraints& operator=(const LoadedConstraints&) = delete;
    ~LoadedConstraints();

private:
    friend Result<std::vector<zarnic::core::CommandOutput>, ConstraintDetectionError> add_constraint_sources(
        const engine::NamingEnv& env, zarnic::core::EGraph& egraph, TypeAssertionTable& table,
        const model::Problem& problem, LoadedConstraints& loaded);
    std::vector<LoadItem> items;
};

//! Registers every constraint of `problem` in `egraph`, in the problem's
//! order (the n-th as number n), then asserts the type of every entry of
//! `table` (those the model's analysis recorded and those the constraints'
//! conversions add): the constraints are converted in one walk and their
//! sources and the type facts run as one batch of actions, a family's rule
//! added to CONSTRAINT_PROPAGATION as the walk meets it. Returns the outputs
//! of what ran. An error met while converting or resolving a constraint's
//! terms carries its RegisterConstraint frame last. A constraint whose terms
//! pass the conversion bound (kDetectionNodeBudget) is left out: nothing is
//! added for it, nor the types of its parts. The walk polls for cancellation
//! once per constraint. What was loaded is kept in `loaded`.
Result<std::vector<zarnic::core::CommandOutput>, ConstraintDetectionError> add_constraint_sources(
    const engine::NamingEnv& env, zarnic::core::EGraph& egraph, TypeAssertionTable& table,
    const model::Problem& problem, LoadedConstraints& loaded);

}  // namespace tovelin::detection
