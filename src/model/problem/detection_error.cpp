// model/problem/detection_error.cpp - catalogue row and accessors of detection errors.
#include "model/problem/detection_error.h"

#include <string>
#include <string_view>
#include <utility>

namespace tovelin::detection {

// Defines the error message type of constraint detection and the conversions into it. A message
// holds either its own variant, whose code and text come from the registered CE row, or a whole
// engine or modelling error. The two functions at the end wrap such errors, and only the modelling
// one has frames to carry over.
TOVELIN_DEFINE_SPECIAL_MEMBERS(ConstraintDetectionErrorMessage)

ConstraintDetectionErrorMessage::ConstraintDetectionErrorMessage(ConstraintOutOfDomain e) : error(std::move(e)) {}
ConstraintDetectionErrorMessage::ConstraintDetectionErrorMessage(engine::ZarnicConversionError e)
    : error(std::move(e)) {}
// The modelling message is stored in a BoxedError, so visitors such as wrapped_name must match the
// box, not the bare message.
ConstraintDetectionErrorMessage::ConstraintDetectionErrorMessage(model::ModelErrorMessage e)
    : error(BoxedError<model::ModelErrorMessage>(std::move(e))) {}

namespace {

constexpr auto kRows =
    TOVELIN_ERROR_ROWS("CE", "ConstraintDetectionErrorMessage", TOVELIN_CONSTRAINT_DETECTION_ERRORS);
TOVELIN_REGISTER_ERROR_ROWS(kRows);

struct FieldValues {
    ErrorFieldValues operator()(const ConstraintDetectionErrorMessage::ConstraintOutOfDomain& v) const {
        // The values must follow the row's field order, "name" then "subs".
        return {v.name, v.subs};
    }
};

std::string_view wrapped_name(const engine::ZarnicConversionError&) { return "ZarnicError"; }
std::string_view wrapped_name(const BoxedError<model::ModelErrorMessage>&) { return "ModelError"; }

}  // namespace

TOVELIN_DEFINE_ERROR_ACCESSORS(ConstraintDetectionErrorMessage, kRows, FieldValues)

ConstraintDetectionError detection_error_from_conversion(engine::ZarnicConversionError error) {
    return ConstraintDetectionError(ConstraintDetectionErrorMessage(std::move(error)));
}

ConstraintDetectionError detection_error_from_model(model::ModelError error) {
    ConstraintDetectionError out(ConstraintDetectionErrorMessage(error.error()));
    // Frames are pushed in the order they are read, which keeps the innermost first.
    for (const model::ModelFrame& frame : error.call_stack())
        out.push_frame(DetectionCallstackItem::ModelItem{frame});
    return out;
}

}  // namespace tovelin::detection
