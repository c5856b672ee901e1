// vesk/decision_variable.h - decision variables of the exchange library.
//
// DecisionVariable::create normalises the bound to the variable's kind under an
// absolute tolerance (integral kinds round their ends inward) and checks a
// substituted (fixed) value against the normalised bound.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "vesk/atol.h"
#include "vesk/bound.h"
#include "vesk/ids.h"

namespace tovelin::vesk {

struct DecisionVariableError {
    enum class Variant : uint8_t {
        BoundInconsistentToKind,
        SubstitutedValueOverwrite,
        SubstitutedValueInconsistent,
        EmptyBoundIntersection,
    };
    Variant variant;
    VariableID id;
    Kind kind = Kind::Continuous;                   // BoundInconsistentToKind, SubstitutedValueInconsistent
    Bound bound = Bound::of_binary();               // BoundInconsistentToKind, SubstitutedValueInconsistent; existing bound
    Bound new_bound = Bound::of_binary();           // EmptyBoundIntersection
    double previous_value = 0.0;                    // SubstitutedValueOverwrite
    double value = 0.0;                             // new_value or substituted_value
    ATol atol = ATol(ATol::kFallback);              // SubstitutedValueOverwrite, SubstitutedValueInconsistent

    std::string text() const;
    std::string debug() const;
};

struct DecisionVariable {
    VariableID id;
    Kind kind = Kind::Continuous;
    Bound bound = Bound::unbounded();
    std::optional<double> substituted_value;
    std::optional<std::string> name;
    std::vector<int64_t> subscripts;
    std::map<std::string, std::string> parameters;
    std::optional<std::string> description;

    //! A variable without name, description, subscripts or parameters. Fails
    //! with BoundInconsistentToKind (carrying `bound` as given) when the kind
    //! leaves no value in the bound, and with SubstitutedValueInconsistent
    //! (carrying the normalised bound) when `substituted_value` is outside it
    //! or not integral for an integral kind.
    static Result<DecisionVariable, DecisionVariableError> create(VariableID id, Kind kind, Bound bound,
                                                                  std::optional<double> substituted_value, ATol atol);
    //! The bound `create` gives the variable, with its checks, for callers
    //! that write the variable's record without building it.
    static Result<Bound, DecisionVariableError> checked_bound(VariableID id, Kind kind, Bound bound,
                                                              std::optional<double> substituted_value, ATol atol);
};

}  // namespace tovelin::vesk
