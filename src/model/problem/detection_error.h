// model/problem/detection_error.h - the errors of constraint detection (CE 400).
//
// Kept with the model's frames, which detection's frames are, so that the
// compiler's errors can hold a detection error without linking detection.
//
// Detection fails when the rule engine refuses a declaration, a rule or a run
// (ZarnicError, the engine's own error whole), when the model's facts cannot be
// built (ModelError, the modelling error whole; its frames move onto the
// detection error's call stack), or, once hints are resolved against the
// compiled constraints, when a hint names a subscript its constraint does not
// have (ConstraintOutOfDomain, never raised by the driver itself).
#pragma once

#include <string>
#include <utility>

#include "common/boxed_error.h"
#include "common/error_family.h"
#include "common/special_members.h"
#include "common/with_call_stack.h"
#include "ast/zarnic_conversion_error.h"
#include "model/problem/errors.h"
#include "model/problem/frames.h"

namespace tovelin::detection {

// X(variant, number, (field names), message template, title, internal, exception kind)
#define TOVELIN_CONSTRAINT_DETECTION_ERRORS(X)                                                                   \
    X(ConstraintOutOfDomain, 400, ("name", "subs"),                                                              \
      "Internal error: the subscript `{subs}` for constraint `{name}` is out of domain.",                        \
      "Constraint hint subscript out of domain", true, ModelingError)

struct ConstraintDetectionErrorMessage {
    //! A hint's subscripts (their text) that the named constraint does not define.
    struct ConstraintOutOfDomain {
        std::string name;
        std::string subs;
    };

    //! Own variant first, then the engine's error and the modelling error, whole.
    TOVELIN_ERROR_VARIANT(TOVELIN_CONSTRAINT_DETECTION_ERRORS, engine::ZarnicConversionError,
                          BoxedError<model::ModelErrorMessage>)
    error;

    ConstraintDetectionErrorMessage(ConstraintOutOfDomain e);
    ConstraintDetectionErrorMessage(engine::ZarnicConversionError e);
    ConstraintDetectionErrorMessage(model::ModelErrorMessage e);
    TOVELIN_DECLARE_SPECIAL_MEMBERS(ConstraintDetectionErrorMessage);

    //! CE 400 for ConstraintOutOfDomain; a wrapped error shows its own code and
    //! message and is raised as its own family raises it. Variant names of the
    //! wrapped errors: "ZarnicError", "ModelError".
    TOVELIN_ERROR_ACCESSORS;
};

//! A frame of a detection error: the constraint being registered, or a frame of
//! a modelling error that detection passed on.
using DetectionCallstackItem = model::ConstraintDetectionFrame;

//! A detection error with its frames, innermost first.
using ConstraintDetectionError = WithCallStack<ConstraintDetectionErrorMessage, DetectionCallstackItem>;

//! The engine's error (or a failed term conversion) with an empty call stack.
ConstraintDetectionError detection_error_from_conversion(engine::ZarnicConversionError error);

//! A modelling error as a detection error: its message whole, each of its
//! frames as a ModelItem frame, in the same order.
ConstraintDetectionError detection_error_from_model(model::ModelError error);

}  // namespace tovelin::detection
