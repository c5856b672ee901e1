// The scalar kind of a comparison operand's type, or the non-scalar operand error.
#include "model/problem/comparison_operand_kind.h"

#include <gtest/gtest.h>

#include "support/tree_builders.h"

namespace tovelin::model::comparison_operand_kind_test {
namespace {

using namespace ::tovelin::trees;

// The kind comes from the type alone: stage plays no part, since a dynamic float and a static
// binary each give their own kind, and a range of naturals counts as `Natural` with its bound of 5
// left out of the answer.
TEST(ComparisonOperandKind, ScalarsAndRanges) {
    struct Case {
        TType type;
        ScalarKind kind;
    };
    const std::vector<Case> cases = {
        {t_scalar(Stage::Dynamic, ScalarKind::Float), ScalarKind::Float},
        {t_scalar(Stage::Static, ScalarKind::Binary), ScalarKind::Binary},
        {TType(TType::RangeNat{typed_int(5)}), ScalarKind::Natural},
    };
    for (const auto& c : cases) {
        auto r = comparison_operand_scalar_kind(c.type);
        // Stops the test on an error result, because the next line dereferences `r`.
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.kind);
    }
}

// The function sees one operand, so the error names that type as both `lhs` and `rhs`.
TEST(ComparisonOperandKind, OtherTypesAreNotScalar) {
    struct Case {
        TType type;
        std::string text;
    };
    const std::vector<Case> cases = {
        {t_bool(), "bool"},
        {TType(TType::Tuple{{ast::type_box(t_nat()), ast::type_box(t_dyn())}}), "Tuple[natural, float!]"},
    };
    for (const auto& c : cases) {
        auto r = comparison_operand_scalar_kind(c.type);
        ASSERT_FALSE(r);
        // `std::get` throws when another alternative is held, so this line also checks which
        // conversion error came back.
        const auto& e = std::get<ast::ConversionError::InvalidLogicalOperationInvolvingDecisionVariable>(r.error().error);
        EXPECT_EQ(e.op, "comparison");
        EXPECT_EQ(e.lhs, c.text);
        EXPECT_EQ(e.rhs, c.text);
        EXPECT_EQ(r.error().message(), "Invalid comparison involving an operand of type `" + c.text +
                                           "`.\n\nComparison operands in this position must be scalar values.");
        EXPECT_EQ(r.error().code().text(), "E-TE0507");
    }
}

}  // namespace
}  // namespace tovelin::model::comparison_operand_kind_test
