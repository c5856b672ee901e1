// The record notation used in internal diagnostics.
#include <gtest/gtest.h>

#include "ast/debug_form.h"
#include "support/tree_builders.h"

namespace tovelin::ast::testing::debug_form_test {

using namespace ::tovelin::trees;
namespace {

// Spans are written as part of the text here, so any change to the notation or to the line and
// column numbers fails the match.
TEST(DebugForm, RecordNotation) {
    EXPECT_EQ(debug_string(SourceSpan()), "NoSrcSpan");
    EXPECT_EQ(debug_string(SourceSpan::real({"m.py", {3, 0}, {4, 7}})),
              "Real(RealSrcSpan { filename: \"m.py\", start: SrcLoc { line: 3, column: 0 }, end: SrcLoc { line: 4, "
              "column: 7 } })");
    // Absent optionals print as None and an empty list as [], so no field is left out of a record
    // even when it holds nothing.
    EXPECT_EQ(debug_string(LaTeXMetadata{}), "LaTeXMetadata { custom_latex: None, set_style: None, subscript_styles: [] }");
    EXPECT_EQ(debug_string(var("x")->inner), "FVar { name: \"x\", ext: LaTeXMetadata { custom_latex: None, set_style: "
                                            "None, subscript_styles: [] } }");
    // Dereferencing the box gives the located node, so the text opens with the Located wrapper;
    // the variable above was printed through inner and has none.
    std::string add_text = debug_string(*add(var("x"), lit(2)));
    EXPECT_TRUE(add_text.starts_with(
        "Located { inner: OverloadedBinaryNumeric { op: Located { inner: Add, src_span: NoSrcSpan }, lhs: "))
        << add_text;
    EXPECT_NE(add_text.find("Integer { value: Located { inner: 2, src_span: NoSrcSpan }"), std::string::npos);
    EXPECT_NE(debug_string(*dict({{slit("k"), lit(1)}})).find("entries: Dict({Located { inner: Literal"),
              std::string::npos);
    EXPECT_EQ(debug_string(pvar(0, "i").inner),
              "BVar { var_offset: 0, name_hint: Some(Located { inner: IrrelevantName(\"i\"), src_span: NoSrcSpan }), "
              "ext: LaTeXMetadata { custom_latex: None, set_style: None, subscript_styles: [] } }");
    EXPECT_EQ(debug_string(u_scalar(Stage::Dynamic, ScalarKind::Integer)->inner), "Scalar { mode: Dynamic, kind: Integer }");
}

TEST(DebugForm, DeepTreesAreCutOff) {
    UExprBox e = var("x");
    // Each pass makes the previous tree the left operand, so the variable ends up 100000 levels
    // down the lhs fields.
    for (int i = 0; i < 100000; ++i) e = add(e, lit(1));
    std::string text = debug_string(e->inner);
    // The outermost record is still written in full notation, starting at the operator because
    // inner skips the Located wrapper. On failure only the first 200 characters are shown.
    EXPECT_TRUE(text.starts_with("OverloadedBinaryNumeric { op: Located { inner: Add, src_span: NoSrcSpan }, lhs: "))
        << text.substr(0, 200);
    EXPECT_NE(text.find("..."), std::string::npos);
    // The walk stops at the cut-off: the variable at the bottom is never reached.
    EXPECT_EQ(text.find("\"x\""), std::string::npos);
    // Records opened above the cut-off are still closed.
    EXPECT_TRUE(text.ends_with("} }")) << text.substr(text.size() - 200);
}

}  // namespace
}  // namespace tovelin::ast::testing::debug_form_test
