/*
 * Checks how compiler frames describe themselves and how a list of them becomes the call stack
 * shown with an error. Each frame offers a text and a location, and frames from constraint
 * detection and instance generation are nested inside the compiler's own frame type. `frame_spans`
 * gathers the locations that are real, and `call_stack_text` joins the frames into readable lines.
 */
#include "model/problem/frames.h"

#include <gtest/gtest.h>

#include "model/problem/problem.h"
#include "support/tree_builders.h"
#include "typing/typed_node.h"

namespace tovelin::model::frames_test {
namespace {

using namespace ::tovelin::trees;
using F = CompilerFrame;

TEST(Frames, TextsAndSpans) {
    ast::SourceSpan at = ast::SourceSpan::real({"m.py", {3, 0}, {3, 8}});
    struct Case {
        F frame;
        const char* text;
        bool has_span;
    };
    // Nested frames pass the inner text through: the model's `AddConstraint`, two layers down,
    // still reads as adding constraint `c`. A name is printed raw, so the quote in `c"1` stays
    // unescaped.
    const Case cases[] = {
        {F{F::EvalExpr{"x + 1", at}}, "evaluating expression `x + 1`", true},
        {F{F::EvalBool{typed_var("b", TType(TType::Bool{}), at)}}, "evaluating expression `b` as boolean", true},
        {F{F::CheckPlaceholderValue{Symbol("N"), {}}}, "checking if `N` can be a placeholder value", false},
        {F{F::EvalConstraintHints{1, at}}, "evaluating 1 constraint hint(s)", true},
        {F{F::EvalConstraintHints{3, at}}, "evaluating 3 constraint hint(s)", true},
        {F{F::EvalConstraintHint{HintKind::OneHot, at}}, "evaluating detected `one-hot` constraint hint", true},
        {F{F::EvalConstraintHint{HintKind::Sos1, at}}, "evaluating detected `SOS1` constraint hint", true},
        {F{F::CreateCompiler{at}}, "creating compiler", true},
        {F{ConstraintDetectionFrame{ConstraintDetectionFrame::RegisterConstraint{"c\"1", at}}},
         "registering constraint `c\"1`", true},
        {F{ConstraintDetectionFrame{ConstraintDetectionFrame::ModelItem{
             ModelFrame{ModelFrame::AddConstraint{"c", at}}}}},
         "adding constraint `c`", true},
        {F{InstanceGenerationFrame{InstanceGenerationFrame::GenerateTotalDict{}}}, "generating total dictionary value", false},
        {F{InstanceGenerationFrame{InstanceGenerationFrame::GenerateElement{
             ast::PlaceholderDType{ast::PlaceholderDType::Scalar{ast::ScalarKind::Natural}}}}},
         "generating value of type `natural`", false},
        {F::eval_problem(ast::located(Problem("p", ProblemSense::Minimize), at)),
         "evaluating problem `Problem(name=\"p\", sense=MINIMIZE, objective=0, constraints=[])`", true},
    };
    std::vector<F> frames;
    for (const Case& c : cases) {
        EXPECT_EQ(c.frame.text(), c.text);
        // A frame built with an empty span, or with no span at all, reports a location that is not
        // real.
        EXPECT_EQ(c.frame.loc().is_real(), c.has_span) << c.text;
        frames.push_back(c.frame);
    }
    size_t real = 0;
    // Each `true` adds 1. Three of the 13 rows have no span, so `frame_spans` must return 10
    // entries, leaving those frames out.
    for (const Case& c : cases) real += c.has_span;
    EXPECT_EQ(frame_spans(frames).size(), real);
}

// Frames are stored innermost first, so the text walks the vector backwards and the compiler's
// creation comes before the expression. The stored columns 0 to 8 print as 1-9, each raised by
// one, and a frame without a location gets no "defined at" line.
TEST(Frames, CallStackTextRunsOutermostFirst) {
    ast::SourceSpan at = ast::SourceSpan::real({"m.py", {3, 0}, {3, 8}});
    std::vector<F> frames{F{F::EvalExpr{"x", at}}, F{F::CreateCompiler{{}}}};
    EXPECT_EQ(call_stack_text(frames, "\n"),
              "    while creating compiler,\n    while evaluating expression `x`,\n"
              "        defined at File \"m.py\", line 3, col 1-9");
}

}  // namespace
}  // namespace tovelin::model::frames_test
