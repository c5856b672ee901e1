// engine_rules/conversion/detection_to_term.h - model expressions as terms of
// constraint detection.
//
// Detection converts user expressions (constraint sides, bounds, definitions)
// into terms of its own extension. A part of an expression held in several
// places is converted at each of them, so an expression built by doubling
// (x = x + x, repeated) would grow exponentially. An expression whose
// written-out tree has more than kDetectionNodeBudget nodes is measured (in
// time linear in its distinct nodes) and refused with DetectionTermTooLarge
// before anything is converted, and the caller leaves it out of the analysis;
// the engine's work grows with the written-out size of what it is given.
// Only terms of at most 64 nodes have their types recorded in the table.
#pragma once

#include <cstdint>
#include <exception>

#include "ast/constraint_sense.h"
#include "engine_rules/conversion/to_term.h"
#include "engine_rules/terms/math_ops.h"

namespace tovelin::engine {

using DetectionTypeTable = TypeTable<ConstraintDetection>;

//! The most expression nodes one detection conversion converts.
inline constexpr uint64_t kDetectionNodeBudget = uint64_t{1} << 14;

//! Thrown by a detection conversion past kDetectionNodeBudget nodes.
class DetectionTermTooLarge : public std::exception {
public:
    const char* what() const noexcept override { return "expression too large for constraint detection"; }
};

//! Turns off (or back on) the type tables' reuse of what recording a type
//! took, so that every node's type is joined and converted as it is met (a
//! test compares the two); returns the previous setting.
bool set_type_recordings_kept(bool on);

TOVELIN_TYPE_TABLE_EXTERN(ConstraintDetection)
TOVELIN_TO_TERM_EXTERN(ast::TypedPhase, ConstraintDetection)
TOVELIN_COMPREHENSION_EXTERN(ConstraintDetection)

}  // namespace tovelin::engine
