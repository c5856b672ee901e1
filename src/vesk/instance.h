// vesk/instance.h - the optimisation instance and the builder that validates it.
//
// An Instance is made only by InstanceBuilder::build, which runs its checks in a
// fixed order and reports the first failure; every instance that exists keeps
// the invariants those checks establish (ids match their keys, functions use
// only defined variables, fixed and dependent variables stay out of the
// objective and the active constraints, hints name active constraints).
#pragma once

#include <optional>

#include "common/result.h"
#include "vesk/constraint_hints.h"
#include "vesk/function.h"
#include "vesk/instance_parts.h"
#include "vesk/library_error.h"
#include "vesk/v1/messages.h"

namespace tovelin::vesk {

class InstanceBuilder;

class Instance {
public:
    Sense sense = Sense::Minimize;
    Function objective;
    DecisionVariableMap decision_variables;
    ConstraintMap constraints;
    RemovedConstraintMap removed_constraints;
    NamedFunctionMap named_functions;
    DependencyMap decision_variable_dependency;
    ConstraintHints constraint_hints;
    std::optional<v1::Parameters> parameters;
    //! Carried unread; the owner may replace it.
    std::optional<v1::InstanceDescription> description;

    //! Replaces the hints after checking them against the instance. Hints that
    //! name a removed constraint are refused; on failure nothing changes.
    Result<void, LibraryError> add_constraint_hints(ConstraintHints hints);

private:
    friend class InstanceBuilder;
    Instance() = default;
};

class InstanceBuilder {
public:
    InstanceBuilder() = default;

    // Each setter replaces its field and passes the builder on.
    InstanceBuilder sense(Sense v) && {
        m_sense = v;
        return std::move(*this);
    }
    InstanceBuilder objective(Function v) && {
        m_objective = std::move(v);
        return std::move(*this);
    }
    InstanceBuilder decision_variables(DecisionVariableMap v) && {
        m_decision_variables = std::move(v);
        return std::move(*this);
    }
    InstanceBuilder constraints(ConstraintMap v) && {
        m_constraints = std::move(v);
        return std::move(*this);
    }
    InstanceBuilder named_functions(NamedFunctionMap v) && {
        m_named_functions = std::move(v);
        return std::move(*this);
    }

    //! Checks every part against the others and assembles the instance.
    Result<Instance, LibraryError> build() &&;

private:
    std::optional<Sense> m_sense;
    std::optional<Function> m_objective;
    std::optional<DecisionVariableMap> m_decision_variables;
    std::optional<ConstraintMap> m_constraints;
    NamedFunctionMap m_named_functions;
    RemovedConstraintMap m_removed_constraints;
    DependencyMap m_decision_variable_dependency;
    ConstraintHints m_constraint_hints;
    std::optional<v1::Parameters> m_parameters;
    std::optional<v1::InstanceDescription> m_description;
};

}  // namespace tovelin::vesk
