// Codes, messages and frames of the detection errors.
#include "model/problem/detection_error.h"

#include <gtest/gtest.h>

namespace tovelin::detection::detection_error_test {
namespace {

using Message = ConstraintDetectionErrorMessage;

// A detection error can hold its own message, an engine error or a model error, and the table has
// one row of each. The wrapped ones answer differently: the engine error reports the inner name
// `ZarnicError`, while the model error reports the wrapper's name `ModelError` but keeps its own
// code, text and exception kind.
TEST(DetectionError, CodesMessagesAndNames) {
    struct Case {
        Message error;
        const char* code;
        const char* variant;
        const char* message;
        bool internal;
        ExceptionKind kind;
    };
    // The internal flag is separate from the exception kind: the first two rows are both internal
    // yet raise different kinds, and the invalid bound is not internal because it comes from the
    // model's own input.
    const Case cases[] = {
        {Message(Message::ConstraintOutOfDomain{"cap", "(3, \"a\")"}), "E-CE0400", "ConstraintOutOfDomain",
         "Internal error: the subscript `(3, \"a\")` for constraint `cap` is out of domain.", true,
         ExceptionKind::ModelingError},
        {Message(engine::ZarnicConversionError(engine::ZarnicConversionError::ZarnicError{"boom"})), "E-IE0005",
         "ZarnicError", "Internal error: the e-graph engine failed during constraint detection.\n\nboom", true,
         ExceptionKind::CompileError},
        {Message(model::ModelErrorMessage(model::ModelErrorMessage::InvalidNonFiniteBound{Symbol("x"), "lower", "NaN"})),
         "E-MD0009", "ModelError",
         "The lower bound of decision variable `x` is `NaN`, which is not a valid lower bound.\n\n`NaN` is never a "
         "valid bound. `+inf` is only valid as an upper bound and `-inf` is only valid as a lower bound.\n\nPossible "
         "fix: use a finite lower bound.",
         false, ExceptionKind::BuiltinValueError},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.code().text(), c.code);
        EXPECT_EQ(c.error.variant_name(), c.variant);
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.is_internal(), c.internal) << c.variant;
        EXPECT_EQ(c.error.exception_kind(), c.kind) << c.variant;
    }
    EXPECT_EQ(cases[0].error.title(), "Constraint hint subscript out of domain");
}

// Converting a model error must keep its code and wrap each of its frames without reordering them.
TEST(DetectionError, ModelFramesBecomeModelItemsInOrder) {
    ast::SourceSpan at = ast::SourceSpan::real({"m.py", {3, 0}, {3, 8}});
    model::ModelError source = model::model_error(model::ModelErrorMessage::NestedConstraintNotSupported{});
    source.push_frame(model::ModelFrame{model::ModelFrame::AddConstraint{"a", at}});
    // This frame has no location, and it must still survive the conversion.
    source.push_frame(model::ModelFrame{model::ModelFrame::AddConstraint{"b", {}}});
    ConstraintDetectionError e = detection_error_from_model(std::move(source));
    EXPECT_EQ(e.error().code().text(), "E-MD0003");
    // A fatal check, so that a wrong frame count ends the test before the frames are unpacked.
    ASSERT_EQ(e.call_stack().size(), 2u);
    std::vector<std::string> names;
    for (const DetectionCallstackItem& f : e.call_stack()) {
        // Two layers are opened here: the detection item holds a model frame, and that frame in
        // turn holds the `AddConstraint` with the name.
        const auto* item = std::get_if<DetectionCallstackItem::ModelItem>(&f.frame);
        ASSERT_NE(item, nullptr);
        names.push_back(std::get<model::ModelFrame::AddConstraint>(item->item.item).name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    // An engine error brings no frames along, so the detection error starts with an empty call
    // stack.
    EXPECT_TRUE(detection_error_from_conversion(engine::ZarnicConversionError::NothingOnNonOptional{})
                    .call_stack()
                    .empty());
}

}  // namespace
}  // namespace tovelin::detection::detection_error_test
