// vesk/instance.cpp - the builder's checks and the registration of hints.
#include "vesk/instance.h"

#include "common/flat_hash.h"

namespace tovelin::vesk {
namespace {

using IE = InstanceError;
using V = InstanceError::Variant;

//! The smallest variable that `f` uses and `vars` lacks.
std::optional<VariableID> first_undefined(const Function& f, const DecisionVariableMap& vars) {
    // Starts empty and stays empty when each id that `f` visits is defined, so callers can test
    // the result directly as a condition.
    std::optional<VariableID> smallest;
    f.for_each_id([&](VariableID id) {
        // The comparison comes before the map lookup, so an id that cannot improve the result
        // costs no lookup. The visiting order does not matter: with only 7 defined and ids visited
        // as 9, 4, 7, first 9 is taken, then 4 replaces it, and 7 is skipped because it is not
        // below 4.
        if ((!smallest || id < *smallest) && !vars.contains(id)) smallest = id;
    });
    return smallest;
}

// Returns the first candidate key found in `set`. That is the smallest one only because the maps
// passed here iterate in ascending key order; a hash map as `candidates` would make the reported
// id arbitrary. Candidates 2, 5, 8 against the set {8, 5} give 5.
template <typename Map>
std::optional<typename Map::key_type> smallest_in(const Map& candidates, const FlatHashSet<uint64_t>& set) {
    for (const auto& entry : candidates)
        if (set.contains(entry.first.value)) return entry.first;
    return std::nullopt;
}

}  // namespace

// Consumes the builder. The maps are only read until the last check has passed and are moved out
// afterwards, so the order of these two phases must stay.
Result<Instance, LibraryError> InstanceBuilder::build() && {
    // The four required parts are optionals, so a part never set differs from one set to an empty
    // value: an empty constraint map passes, an absent one fails. These tests must precede the
    // dereferences below.
    if (!m_sense) return Err(LibraryError(IE::missing_field("sense")));
    if (!m_objective) return Err(LibraryError(IE::missing_field("objective")));
    if (!m_decision_variables) return Err(LibraryError(IE::missing_field("decision_variables")));
    if (!m_constraints) return Err(LibraryError(IE::missing_field("constraints")));
    const DecisionVariableMap& vars = *m_decision_variables;
    const ConstraintMap& constraints = *m_constraints;

    // The checks further down look entries up by key, so a key has to agree with the id stored in
    // its value. Key 3 holding a variable with id 5 is reported as the pair 3 and 5.
    for (const auto& [key, var] : vars)
        if (key != var.id) return Err(LibraryError(IE::mismatch(V::InconsistentDecisionVariableID, key.value, var.id.value)));
    for (const auto& [key, c] : constraints)
        if (key != c.id) return Err(LibraryError(IE::mismatch(V::InconsistentConstraintID, key.value, c.id.value)));
    for (const auto& [key, r] : m_removed_constraints)
        if (key != r.constraint.id)
            return Err(LibraryError(IE::mismatch(V::InconsistentRemovedConstraintID, key.value, r.constraint.id.value)));

    auto undefined = [](VariableID id) { return Err(LibraryError(IE::with_id(V::UndefinedVariableID, id.value))); };
    // The objective is searched before the constraints, so an undefined variable 9 in the
    // objective is reported ahead of an undefined variable 2 in a constraint.
    if (auto id = first_undefined(*m_objective, vars)) return undefined(*id);
    for (const auto& [key, c] : constraints)
        if (auto id = first_undefined(c.function, vars)) return undefined(*id);
    for (const auto& [key, r] : m_removed_constraints)
        if (auto id = first_undefined(r.constraint.function, vars)) return undefined(*id);
    // Both tests of a named function run before the next entry is looked at, so an undefined
    // variable in function 1 is reported ahead of a mismatched key 2.
    for (const auto& [key, nf] : m_named_functions) {
        if (key != nf.id) return Err(LibraryError(IE::mismatch(V::InconsistentNamedFunctionID, key.value, nf.id.value)));
        if (auto id = first_undefined(nf.function, vars)) return undefined(*id);
    }

    for (const auto& [key, r] : m_removed_constraints)
        if (constraints.contains(key)) return Err(LibraryError(IE::with_id(V::OverlappingConstraintID, key.value)));
    for (const auto& [key, f] : m_decision_variable_dependency)
        if (!vars.contains(key)) return Err(LibraryError(IE::with_id(V::UndefinedDependentVariableID, key.value)));

    // Fixed and dependent variables. Nothing to check in the common case where
    // no variable is either.
    absl::btree_map<VariableID, bool> fixed;
    // Serves as an ordered set: the mapped `true` is not read, but the ascending keys are what
    // `smallest_in` needs.
    for (const auto& [key, var] : vars)
        if (var.substituted_value) fixed.emplace(key, true);
    if (!fixed.empty() || !m_decision_variable_dependency.empty()) {
        // Collects ids from the objective and the active constraints only. Removed constraints and
        // named functions may therefore still mention fixed or dependent variables.
        FlatHashSet<uint64_t> used;
        auto use = [&](VariableID id) { used.insert(id.value); };
        m_objective->for_each_id(use);
        for (const auto& [key, c] : constraints) c.function.for_each_id(use);
        // Dependent variables are tested before fixed ones. If fixed variable 2 and dependent
        // variable 7 are both used, the error names 7; a used variable that is both fixed and
        // dependent is also reported as a used dependent one.
        if (auto id = smallest_in(m_decision_variable_dependency, used))
            return Err(LibraryError(IE::with_id(V::DependentVariableUsed, id->value)));
        if (auto id = smallest_in(fixed, used)) return Err(LibraryError(IE::with_id(V::FixedVariableUsed, id->value)));
        // The dependency keys are copied because `smallest_in` tests membership in a hash set of
        // raw numbers.
        FlatHashSet<uint64_t> dependent;
        for (const auto& [key, f] : m_decision_variable_dependency) dependent.insert(key.value);
        if (auto id = smallest_in(fixed, dependent))
            return Err(LibraryError(IE::with_id(V::FixedAndDependentVariable, id->value)));
    }

    // Hints are turned into their v1 form and read back against this instance's maps, so the
    // reader's checks apply to them too. The scope is built from the builder's maps, so this must
    // happen before they are moved from.
    auto hints = ConstraintHints::from_v1(ConstraintHints::to_v1(std::move(m_constraint_hints)),
                                          HintScope{vars, constraints, m_removed_constraints});
    if (!hints.ok()) return Err(LibraryError(std::move(hints).error()));

    // From here on `vars` and `constraints` refer to maps that are being moved from, so a new
    // check belongs above this point.
    Instance out;
    out.sense = *m_sense;
    out.objective = std::move(*m_objective);
    out.decision_variables = std::move(*m_decision_variables);
    out.constraints = std::move(*m_constraints);
    out.removed_constraints = std::move(m_removed_constraints);
    out.named_functions = std::move(m_named_functions);
    out.decision_variable_dependency = std::move(m_decision_variable_dependency);
    out.constraint_hints = std::move(hints).value();
    out.parameters = std::move(m_parameters);
    out.description = std::move(m_description);
    return out;
}

Result<void, LibraryError> Instance::add_constraint_hints(ConstraintHints hints) {
    // The two loops below run before the general reading of the hints, so a reference to a removed
    // constraint gets its own message, for example one containing (id=ConstraintID(4)).
    const char* tail = ". Constraint hints can only reference active constraints.";
    for (const OneHot& h : hints.one_hot_constraints)
        if (removed_constraints.contains(h.constraint_id))
            return Err(LibraryError("OneHot hint references removed constraint (id=" + h.constraint_id.debug() + ")" +
                                    tail));
    for (const Sos1& h : hints.sos1_constraints) {
        if (removed_constraints.contains(h.binary_constraint_id))
            return Err(LibraryError("Sos1 hint references removed constraint (binary_constraint_id=" +
                                    h.binary_constraint_id.debug() + ")" + tail));
        for (ConstraintID id : h.big_m_constraint_ids)
            if (removed_constraints.contains(id))
                return Err(LibraryError("Sos1 hint references removed constraint in big_m_constraint_ids (id=" +
                                        id.debug() + ")" + tail));
    }
    auto read = ConstraintHints::from_v1(ConstraintHints::to_v1(std::move(hints)),
                                         HintScope{decision_variables, constraints, removed_constraints});
    if (!read.ok()) return Err(LibraryError(std::move(read).error()));
    // The member is assigned only once reading has succeeded, which keeps the old hints intact on
    // each error return. The new hints replace the old set; they are not merged with it.
    constraint_hints = std::move(read).value();
    return {};
}

}  // namespace tovelin::vesk
