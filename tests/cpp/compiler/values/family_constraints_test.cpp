// Instance constraints of a comparison family: normal form, ids, subscripts, parameters, first error.
#include "compiler/values/family_constraints.h"

#include <gtest/gtest.h>

#include "vesk/function.h"

namespace tovelin::compiler::family_constraints_test {
namespace {

using model::Number;
using model::ParameterValue;

// The description comes last here, unlike in FamilyElement, so that most callers can leave it out.
FamilyElement element(std::vector<ParameterValue> bound, FunctionTerm lhs, FunctionTerm rhs, ast::ConstraintSense sense,
                      std::optional<std::string> description = std::nullopt) {
    return FamilyElement{std::move(bound), std::move(description), std::move(lhs), std::move(rhs), sense};
}
ParameterValue integer(int64_t v) { return ParameterValue{Number::integer(v)}; }

TEST(FamilyConstraints, OneConstraintPerElement) {
    // x[i] >= 1 over i in 0..3, x[i] being the variable 100 + i.
    std::vector<FamilyElementId> ids;
    std::vector<FamilyElement> elements;
    for (int64_t i = 0; i < 3; ++i) {
        // Ids and elements are parallel lists: the id at a place, with its subscripts, belongs to
        // the element at the same place.
        ids.push_back({vesk::ConstraintID(10 + i), {i}});
        elements.push_back(element({integer(i)}, FunctionTerm::variable(100 + i), FunctionTerm::constant(Number::integer(1)),
                                   ast::ConstraintSense::GreaterThanEq, i == 1 ? std::optional<std::string>("second") : std::nullopt));
    }
    auto r = build_family_constraints("cover", std::move(ids), std::move(elements));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    for (int64_t i = 0; i < 3; ++i) {
        const vesk::Constraint& c = (*r)[i];
        EXPECT_EQ(c.id, vesk::ConstraintID(10 + i));
        EXPECT_EQ(c.equality, vesk::Equality::LessThanOrEqualToZero);
        // The result knows no "greater or equal", so the sides are swapped: x100 >= 1 becomes 1 -
        // x100 <= 0, printed as "-x100 + 1".
        EXPECT_EQ(c.function.text(), "-x" + std::to_string(100 + i) + " + 1");
        EXPECT_EQ(c.name, std::optional<std::string>("cover"));
        EXPECT_EQ(c.subscripts, std::vector<int64_t>{i});
        // The key numbers the bound value by its place in the element, and the value is its text.
        // With one bound value per element the key is "forall.0" throughout.
        EXPECT_EQ(c.parameters, (std::map<std::string, std::string>{{"forall.0", std::to_string(i)}}));
    }
    EXPECT_EQ((*r)[1].description, std::optional<std::string>("second"));
    EXPECT_EQ((*r)[0].description, std::nullopt);
}

TEST(FamilyConstraints, EquationsParametersAndPairing) {
    auto eq = build_family_constraint(
        "balance", {vesk::ConstraintID(4), {}},
        element({}, FunctionTerm::variable(1), FunctionTerm::variable(2), ast::ConstraintSense::Equal));
    ASSERT_TRUE(eq);
    EXPECT_EQ(eq->equality, vesk::Equality::EqualToZero);
    // An equation keeps its sides in order, left minus right, and is compared with zero.
    EXPECT_EQ(eq->function.text(), "x1 - x2");
    EXPECT_TRUE(eq->parameters.empty());

    // The subscripts {1, 2} differ from the bound values 1 and "a" on purpose: the parameters must
    // come from the bound values.
    auto two = build_family_constraint(
        "pairs", {vesk::ConstraintID(5), {1, 2}},
        element({integer(1), ParameterValue{std::string("a")}}, FunctionTerm::variable(1),
                FunctionTerm::constant(Number::floating(2.5)), ast::ConstraintSense::LessThanEq));
    ASSERT_TRUE(two);
    // A string value is written with its quotes, so the text "a" and a number stay distinguishable
    // among the parameters.
    EXPECT_EQ(two->parameters, (std::map<std::string, std::string>{{"forall.0", "1"}, {"forall.1", "\"a\""}}));
    // With <= the right side is subtracted from the left, so x1 <= 2.5 becomes x1 - 2.5 <= 0.
    EXPECT_EQ(two->function.text(), "x1 - 2.5");

    // An element without an id is dropped.
    std::vector<FamilyElement> elements;
    elements.push_back(element({}, FunctionTerm::variable(1), FunctionTerm::variable(2), ast::ConstraintSense::Equal));
    elements.push_back(element({}, FunctionTerm::variable(3), FunctionTerm::variable(4), ast::ConstraintSense::Equal));
    // There is one id for two elements; the surplus element shortens the result and is not an
    // error.
    auto paired = build_family_constraints("f", {{vesk::ConstraintID(1), {}}}, std::move(elements));
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->size(), 1u);
}

TEST(FamilyConstraints, AFailingElementEndsTheFamily) {
    std::vector<FamilyElement> elements;
    elements.push_back(element({integer(0)}, FunctionTerm::variable(1), FunctionTerm::constant(Number::integer(1)),
                               ast::ConstraintSense::LessThanEq));
    // The first element lowers well and the second does not, since the sine of a variable is no
    // polynomial. The call then returns the error in place of the list, so the constraint of the
    // first element is not handed out either.
    elements.push_back(element({integer(1)},
                               FunctionTerm::Unary{ast::UnaryNumericOp::Sin,
                                                   std::make_shared<const FunctionTerm>(FunctionTerm::variable(2))},
                               FunctionTerm::constant(Number::integer(1)), ast::ConstraintSense::LessThanEq));
    auto r = build_family_constraints("f", {{vesk::ConstraintID(1), {0}}, {vesk::ConstraintID(2), {1}}}, std::move(elements));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error().message(),
              "Could not convert value from an expression containing decision variables to a constant coefficient");
    EXPECT_EQ(r.error().error().variant_name(), "ConversionError");
}

TEST(FamilyConstraints, RowParametersComeInKeyOrder) {
    // Beyond ten bound values "forall.10" sorts before "forall.2", as in the constraint's map.
    std::vector<ParameterValue> bound;
    // The values start at 100, so a value tells its place in the element: 110 belongs to
    // "forall.10".
    for (int64_t i = 0; i < 12; ++i) bound.push_back(integer(100 + i));
    FamilyRow row;
    // The row is filled in place and the return value says whether that worked, which lets one row
    // object serve many elements.
    ASSERT_TRUE(build_family_row(ast::ConstraintSense::LessThanEq, FunctionTerm::variable(1),
                                 FunctionTerm::constant(Number::integer(0)), bound, row));
    std::vector<std::pair<std::string, std::string>> expected;
    // Keys compare as text, so "forall.10" and "forall.11" follow "forall.1". Each value must move
    // with its key: after 101 come 110 and 111, then 102.
    for (int k : {0, 1, 10, 11, 2, 3, 4, 5, 6, 7, 8, 9}) expected.emplace_back("forall." + std::to_string(k), std::to_string(100 + k));
    EXPECT_EQ(row.parameters, expected);
    EXPECT_EQ(row.equality, vesk::Equality::LessThanOrEqualToZero);
    // A reused row keeps nothing of the element before.
    ASSERT_TRUE(build_family_row(ast::ConstraintSense::Equal, FunctionTerm::variable(1), FunctionTerm::variable(2),
                                 std::span<const ParameterValue>(bound.data(), 1), row));
    // The span covers one of the twelve values, so one parameter must remain from a row that held
    // twelve before.
    EXPECT_EQ(row.parameters, (std::vector<std::pair<std::string, std::string>>{{"forall.0", "100"}}));
    EXPECT_EQ(row.whole_function().text(), "x1 - x2");
    // The equality was LessThanOrEqualToZero after the first call, so it too has to be written
    // anew for each element.
    EXPECT_EQ(row.equality, vesk::Equality::EqualToZero);
}

}  // namespace
}  // namespace tovelin::compiler::family_constraints_test
