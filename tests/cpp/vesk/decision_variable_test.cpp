/*
 * Exercises the two steps that lead to a decision variable: a pair of limits becomes a Bound, and
 * the Bound is then fitted to the variable's kind. Each step returns either a value or an error
 * object, so the tests check which of the two they hold before reading it. A substituted value is
 * compared with the fitted bound, within a tolerance of 1e-6 that is passed explicitly. Most cases
 * sit in tables whose rows give the input and the expected outcome, and the error texts are
 * compared word for word.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "vesk/decision_variable.h"

namespace tovelin::vesk::decision_variable_test {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The order of the checks shows where an input breaks two rules. (inf, NaN) has a forbidden lower
// limit too, yet it is reported as NotANumber because NaN is tested first; infinities come next
// and the comparison of the limits last.
TEST(Bound, CreateChecksInOrder) {
    using V = BoundError::Variant;
    struct Case {
        double lower, upper;
        std::optional<V> error;
        // Holds the error's text when error is set, and otherwise the text of the accepted bound.
        std::string text;
    };
    // Equal finite limits are accepted, so [1, 1] is a valid bound, but equal infinities are not.
    // In the printed form a finite end gets a square bracket and an infinite one a round bracket,
    // as in (-inf, 5].
    const Case cases[] = {
        {kNaN, 1, V::NotANumber, "lower(NaN) or upper(1) never be NAN"},
        {0, kNaN, V::NotANumber, "lower(0) or upper(NaN) never be NAN"},
        {kInf, kNaN, V::NotANumber, "lower(inf) or upper(NaN) never be NAN"},
        {kInf, kInf, V::InvalidInfinity, "lower(inf) = +inf or upper(inf) = -inf is not allowed"},
        {-kInf, -kInf, V::InvalidInfinity, "lower(-inf) = +inf or upper(-inf) = -inf is not allowed"},
        {2, 1, V::UpperSmallerThanLower, "Lower is larger than Upper: lower(2) > upper(1)"},
        {1, 1, std::nullopt, "[1, 1]"},
        {-kInf, kInf, std::nullopt, "(-inf, inf)"},
        {-kInf, 5, std::nullopt, "(-inf, 5]"},
        {0.5, kInf, std::nullopt, "[0.5, inf)"},
    };
    for (const auto& c : cases) {
        auto r = Bound::create(c.lower, c.upper);
        if (c.error) {
            // An assertion, not an expectation, because error() is read on the next line and is
            // meaningful just for a failed result.
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().variant, *c.error);
            EXPECT_EQ(r.error().text(), c.text);
        } else {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r->text(), c.text);
        }
    }
    EXPECT_EQ(Bound::of_binary().debug(), "Bound[0, 1]");
    EXPECT_EQ(Bound::unbounded().text(), "(-inf, inf)");
}

// Whole-number kinds shrink the bound inwards: the lower limit is rounded up and the upper one
// down, so [0.3, 2.7] becomes [1, 2]. Continuous kinds keep their limits as declared.
TEST(DecisionVariable, BoundIsNormalisedByKind) {
    struct Case {
        Kind kind;
        double lower, upper;
        std::optional<Bound> expected;  // nullopt: BoundInconsistentToKind
    };
    // Builds the expected bound without the checks of Bound::create and wraps it, so that a row
    // can hold std::nullopt for a refusal instead.
    auto b = [](double l, double u) { return std::optional<Bound>(Bound::unchecked(l, u)); };
    // [0.2, 0.8] rounds to 1 and 0, which leaves nothing: Integer refuses it and SemiInteger falls
    // back to [0, 0]. Binary also cuts the bound to [0, 1], so (-inf, inf) is accepted and [2, 3]
    // is not. The tolerance matters for a lower limit of 0.0000005: it lies within 1e-6 of 0 and
    // becomes 0, where plain rounding up would give 1.
    const Case cases[] = {
        {Kind::Integer, 0.3, 2.7, b(1, 2)},
        {Kind::Integer, 0.9999999, 2.0000001, b(1, 2)},
        {Kind::Integer, -0.5, 0.5, b(0, 0)},
        {Kind::Integer, -kInf, 3.5, b(-kInf, 3)},
        {Kind::Integer, 0.2, 0.8, std::nullopt},
        {Kind::SemiInteger, 0.2, 0.8, b(0, 0)},
        {Kind::SemiInteger, 1.5, 4.2, b(2, 4)},
        {Kind::Binary, 0, 1, b(0, 1)},
        {Kind::Binary, -kInf, kInf, b(0, 1)},
        {Kind::Binary, 2, 3, std::nullopt},
        {Kind::Binary, -1, -0.5, std::nullopt},
        {Kind::Binary, 1, 1, b(1, 1)},
        {Kind::Binary, 0, 0, b(0, 0)},
        {Kind::Binary, 0.0000005, 1, b(0, 1)},
        {Kind::Binary, 0, 0.5, b(0, 0)},
        {Kind::Binary, 0.5, 1, b(1, 1)},
        // No whole number inside: refused like an integer variable would be.
        {Kind::Binary, 0.5, 0.6, std::nullopt},
        {Kind::Continuous, -kInf, 2.5, b(-kInf, 2.5)},
        {Kind::SemiContinuous, 0.5, 0.6, b(0.5, 0.6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(kind_name(c.kind)) + " " + Bound::unchecked(c.lower, c.upper).text());
        // The created Bound is dereferenced at once, so each row needs limits that Bound::create
        // accepts; refusals in this table come from the kind alone.
        auto r = DecisionVariable::create(VariableID(3), c.kind, *Bound::create(c.lower, c.upper), std::nullopt, ATol(1e-6));
        if (!c.expected) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().variant, DecisionVariableError::Variant::BoundInconsistentToKind);
            // The error reports the bound as declared, not the rounded limits that turned out to
            // be empty.
            EXPECT_EQ(r.error().bound, Bound::unchecked(c.lower, c.upper));
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->bound, *c.expected);
        // Rounding -0.5 up gives -0.0, which compares equal to 0, so the bound comparison above
        // cannot notice it. The sign bit is checked separately to require a positive zero.
        if (r->bound.lower() == 0) {
            EXPECT_FALSE(std::signbit(r->bound.lower()));
        }
        EXPECT_EQ(r->id, VariableID(3));
        EXPECT_EQ(r->kind, c.kind);
        EXPECT_FALSE(r->name.has_value());
    }
}

TEST(DecisionVariable, ErrorTexts) {
    auto bad = DecisionVariable::create(VariableID(3), Kind::Integer, *Bound::create(0.2, 0.8), std::nullopt, ATol(1e-6));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "Bound for ID=3 is inconsistent to kind: kind=Integer, bound=[0.2, 0.8]");
    EXPECT_EQ(bad.error().debug(),
              "BoundInconsistentToKind { id: VariableID(3), kind: Integer, bound: Bound[0.2, 0.8] }");

    // 2.5 lies inside [0, 5] but is not a whole number, so it is the kind that makes this value
    // inconsistent.
    auto fixed = DecisionVariable::create(VariableID(1), Kind::Integer, *Bound::create(0, 5), 2.5, ATol(1e-6));
    ASSERT_FALSE(fixed.ok());
    EXPECT_EQ(fixed.error().text(),
              "Substituted value for ID=1 is inconsistent: kind=Integer, bound=[0, 5], substituted_value=2.5, "
              "atol=ATol(1e-6)");
    EXPECT_EQ(fixed.error().debug(),
              "SubstitutedValueInconsistent { id: VariableID(1), kind: Integer, bound: Bound[0, 5], "
              "substituted_value: 2.5, atol: ATol(1e-6) }");

    // Built by hand, without going through create. The tolerance is not assigned, so the 1e-6 in
    // the expected text comes from a default.
    DecisionVariableError overwrite{DecisionVariableError::Variant::SubstitutedValueOverwrite, VariableID(2)};
    overwrite.previous_value = 1;
    overwrite.value = 2;
    EXPECT_EQ(overwrite.text(), "Substituted value for ID=2 cannot be overwritten: previous=1, new=2, atol=ATol(1e-6)");
    DecisionVariableError empty{DecisionVariableError::Variant::EmptyBoundIntersection, VariableID(2)};
    empty.bound = Bound::unchecked(0, 1);
    empty.new_bound = Bound::unchecked(2, 3);
    EXPECT_EQ(empty.text(), "Empty bound intersection for ID=2: existing bound=[0, 1], new bound=[2, 3]");
}

// Both the limits and the whole-number rule allow for the tolerance. 5.0000005 passes for [0, 5]
// because it is 5e-7 past the limit, and -0.000002 fails because it is 2e-6 below. NaN is refused,
// and so is 0 for a semi-continuous variable bounded by [1, 5].
TEST(DecisionVariable, SubstitutedValueIsCheckedAgainstNormalisedBound) {
    struct Case {
        Kind kind;
        double lower, upper, value;
        bool accepted;
    };
    const Case cases[] = {
        {Kind::Integer, 0, 5, 2.0000005, true},
        {Kind::Integer, 0, 5, 2.5, false},
        {Kind::Integer, 0, 5, 5.0000005, true},
        {Kind::Integer, 0, 5, -0.000002, false},
        {Kind::Integer, 0, 5, kNaN, false},
        {Kind::SemiContinuous, 1, 5, 0, false},
        {Kind::Continuous, 0, 5, 2.5, true},
        {Kind::Binary, 0, 1, 1, true},
        // The normalised bound [1, 2] decides, not the declared [0.5, 2.5].
        {Kind::Integer, 0.5, 2.5, 0.9, false},
    };
    for (const auto& c : cases) {
        auto r = DecisionVariable::create(VariableID(1), c.kind, *Bound::create(c.lower, c.upper), c.value, ATol(1e-6));
        EXPECT_EQ(r.ok(), c.accepted) << kind_name(c.kind) << " " << c.value;
        if (r.ok()) {
            // An accepted value is stored exactly as given: 2.0000005 is not rounded to 2.
            EXPECT_EQ(r->substituted_value, c.value);
        } else {
            EXPECT_EQ(r.error().variant, DecisionVariableError::Variant::SubstitutedValueInconsistent);
        }
    }
}

}  // namespace
}  // namespace tovelin::vesk::decision_variable_test
