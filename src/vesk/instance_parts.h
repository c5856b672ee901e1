// vesk/instance_parts.h - constraints, named functions and removed constraints,
// and the ordered maps an instance keeps them in.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <absl/container/btree_map.h>

#include "vesk/decision_variable.h"
#include "vesk/function.h"
#include "vesk/ids.h"

namespace tovelin::vesk {

// The instance defaults to Minimize, but the builder still demands that a sense be set explicitly.
enum class Sense : uint8_t { Minimize, Maximize };
// The right-hand side is zero in both cases, so a bound is folded into the function: x <= 4 is
// held as x - 4 with LessThanOrEqualToZero, and x >= 4 as 4 - x.
enum class Equality : uint8_t { EqualToZero, LessThanOrEqualToZero };

struct Constraint {
    // Must equal the key of the map entry that holds the constraint; building an instance fails
    // otherwise.
    ConstraintID id;
    Equality equality = Equality::EqualToZero;
    Function function;
    std::optional<std::string> name;
    std::vector<int64_t> subscripts;
    std::map<std::string, std::string> parameters;
    std::optional<std::string> description;
};

struct NamedFunction {
    NamedFunctionID id;
    // May use fixed or dependent variables; building requires only that they are defined.
    Function function;
    std::optional<std::string> name;
    std::vector<int64_t> subscripts;
    std::map<std::string, std::string> parameters;
    std::optional<std::string> description;
};

struct RemovedConstraint {
    // Kept whole, with its own id, which must match the map key and must not also be the key of an
    // active constraint.
    Constraint constraint;
    std::string removed_reason;
    std::map<std::string, std::string> removed_reason_parameters;
};

// Ordered maps iterate in ascending id order.
using DecisionVariableMap = absl::btree_map<VariableID, DecisionVariable>;
using ConstraintMap = absl::btree_map<ConstraintID, Constraint>;
using RemovedConstraintMap = absl::btree_map<ConstraintID, RemovedConstraint>;
using NamedFunctionMap = absl::btree_map<NamedFunctionID, NamedFunction>;
using DependencyMap = absl::btree_map<VariableID, Function>;

}  // namespace tovelin::vesk
