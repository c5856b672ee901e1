// Small builders for instance tests.
#pragma once

#include <initializer_list>

#include "vesk/instance.h"

namespace tovelin::vesk::testing {

inline Function var(uint64_t id, double k = 1.0) {
    Linear m;
    // The result is dereferenced without a check, so k must be a value that try_from accepts:
    // zero, an infinity or NaN would leave no coefficient to read.
    m.add_term(LinearKey::variable(VariableID(id)), *Coefficient::try_from(k));
    return m;
}

inline DecisionVariable binary(uint64_t id, std::optional<double> fixed = std::nullopt) {
    return *DecisionVariable::create(VariableID(id), Kind::Binary, Bound::of_binary(), fixed, ATol(1e-6));
}

inline DecisionVariableMap variables(std::initializer_list<uint64_t> ids) {
    DecisionVariableMap out;
    // Key and value id come from the same number, so maps made here pass the key checks; tests
    // that need a mismatch fill a map by hand.
    for (uint64_t id : ids) out.emplace(VariableID(id), binary(id));
    return out;
}

inline Constraint constraint(uint64_t id, Function f = Function()) {
    Constraint c;
    c.id = ConstraintID(id);
    c.function = std::move(f);
    return c;
}

inline ConstraintMap constraints(std::initializer_list<uint64_t> ids) {
    ConstraintMap out;
    for (uint64_t id : ids) out.emplace(ConstraintID(id), constraint(id));
    return out;
}

// Sets the four required fields and leaves named functions out, so a test can chain further
// setters before build.
inline InstanceBuilder ready_builder(DecisionVariableMap vars, ConstraintMap cons, Function objective = Function()) {
    return InstanceBuilder()
        .sense(Sense::Minimize)
        .objective(std::move(objective))
        .decision_variables(std::move(vars))
        .constraints(std::move(cons));
}

}  // namespace tovelin::vesk::testing
