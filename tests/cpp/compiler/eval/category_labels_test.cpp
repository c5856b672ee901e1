// Category label sets as streams and counts.
#include "compiler/eval/category_labels.h"

#include "eval_env.h"

namespace tovelin::compiler::category_labels_test {
namespace {

using namespace testing;

TEST(CategoryLabels, LabelsInOrderAndTheirCount) {
    auto src = source();
    // Integer and text labels are mixed, so the expected order can only come from the order given
    // here, not from sorting by type.
    src->labels["Color"] = {model::PrimitiveKey{int64_t{1}}, model::PrimitiveKey{std::string("a")},
                            model::PrimitiveKey{int64_t{2}}};
    EvalResult stream = eval_expr(labels("Color"), src);
    ASSERT_TRUE(stream.ok()) << outcome_text(stream);
    EXPECT_EQ(element_texts(stream.value()),
              (std::vector<std::string>{"1", "String(\"a\")", "2"}));
    EXPECT_EQ(outcome_text(eval_expr(label_count("Color"), src)), "Constant(Integer(3))");

    // A label set that is defined but empty counts 0; only a name that is absent is an error.
    src->labels["Size"] = {};
    EXPECT_EQ(outcome_text(eval_expr(label_count("Size"), src)), "Constant(Integer(0))");
}

TEST(CategoryLabels, UndefinedLabelSet) {
    auto src = source();
    src->labels["Color"] = {model::PrimitiveKey{int64_t{1}}};
    // The tuple around the count adds a second frame to the error, after the one for the count
    // itself.
    EvalResult r = eval_expr(tuple({label_count("Size")}), src);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().error().message(), "Undefined category label `Size`; available category labels: [Color]");
    EXPECT_EQ(frame_texts(r.error()).size(), 2u);
    // With no label sets at all, the list of available ones prints as empty brackets.
    EXPECT_EQ(outcome_text(eval_expr(labels("Color"), source())),
              "error: Undefined category label `Color`; available category labels: []");
}

}  // namespace
}  // namespace tovelin::compiler::category_labels_test
