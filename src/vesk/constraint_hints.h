// vesk/constraint_hints.h - one-hot and SOS1 structures among an instance's constraints.
//
// Hints in memory hold validated sets, each an ascending array of ids; their v1
// form holds plain lists that may repeat ids or name ids the instance does not
// know. Reading v1 hints against an instance's maps is what validates them.
#pragma once

#include <vector>

#include "common/result.h"
#include "vesk/id_set.h"
#include "vesk/instance_parts.h"
#include "vesk/parse_error.h"
#include "vesk/v1/messages.h"

namespace tovelin::vesk {

//! Read access to the maps that hints are checked against.
struct HintScope {
    const DecisionVariableMap& decision_variables;
    const ConstraintMap& constraints;
    const RemovedConstraintMap& removed_constraints;
};

struct OneHot {
    ConstraintID constraint_id;
    IdSet<VariableID> decision_variables;

    static Result<OneHot, ParseError> from_v1(v1::OneHot hint, const HintScope& scope);
    friend bool operator==(const OneHot&, const OneHot&) = default;
};

struct Sos1 {
    ConstraintID binary_constraint_id;
    IdSet<ConstraintID> big_m_constraint_ids;
    IdSet<VariableID> decision_variables;

    static Result<Sos1, ParseError> from_v1(v1::Sos1 hint, const HintScope& scope);
    friend bool operator==(const Sos1&, const Sos1&) = default;
};

struct ConstraintHints {
    std::vector<OneHot> one_hot_constraints;
    std::vector<Sos1> sos1_constraints;

    //! The v1 form; sets are written in ascending order, each its own array moved over.
    static v1::ConstraintHints to_v1(ConstraintHints hints);
    //! Appends to `out` the bytes of the v1 form's encoding, read where the hints are.
    void encode_v1(v1::Bytes& out) const;
    //! Reads every one-hot hint, then every SOS1 hint, stopping at the first
    //! failure; then drops the hints that name a removed constraint.
    static Result<ConstraintHints, ParseError> from_v1(v1::ConstraintHints hints, const HintScope& scope);

    friend bool operator==(const ConstraintHints&, const ConstraintHints&) = default;
};

}  // namespace tovelin::vesk
