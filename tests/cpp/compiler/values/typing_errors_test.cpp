// Type errors carried into compiler errors: the message unchanged, every typing frame kept in order.
#include "compiler/values/typing_errors.h"

#include <gtest/gtest.h>

namespace tovelin::compiler::typing_errors_test {
namespace {

// Frames are pushed in table order, so a test can compare call stacks index by index. The table
// has three terms and the loop doesn't clamp, so n must be at most 3.
typing::TypeError unbound_with_frames(size_t n) {
    typing::TypeError e(typing::TypeErrorMessage(typing::te::UnboundVariable{Symbol("q"), {}}));
    static const char* const kTerms[] = {"a", "b + 1", "c[0]"};
    for (size_t i = 0; i < n; ++i) e.push_frame(typing::TypeFrame(typing::frame::CheckTerm{kTerms[i], "natural", {}}));
    return e;
}

TEST(TypingErrors, MessageAndFramesCarriedOver) {
    // Zero frames shows that the conversion adds none of its own. Three frames can show a reversed
    // order, which one frame can't.
    for (size_t n : {0u, 1u, 3u}) {
        typing::TypeError source = unbound_with_frames(n);
        CompilerError e = from_type_error(source);
        ASSERT_TRUE(std::holds_alternative<typing::TypeErrorMessage>(e.error().error));
        EXPECT_EQ(e.error().variant_name(), "TypeError");
        EXPECT_EQ(e.error().message(), source.error().message());
        EXPECT_EQ(e.error().code().text(), source.error().code().text());
        // The assertion ends the test on a size mismatch, so the loop below never indexes past the
        // converted stack.
        ASSERT_EQ(e.call_stack().size(), n);
        for (size_t i = 0; i < n; ++i) {
            const auto* typing = std::get_if<model::CompilerFrame::Typing>(&e.call_stack()[i].item);
            ASSERT_NE(typing, nullptr);
            EXPECT_EQ(typing->frame.text(), source.call_stack()[i].text());
        }
    }
}

}  // namespace
}  // namespace tovelin::compiler::typing_errors_test
