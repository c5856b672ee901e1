/*
 * Checks that shape dimensions are typed as naturals, that infinite and NaN bounds are refused on
 * the wrong side, and that a decision variable is built from its arguments or refused with the
 * right error. Tuple-typed placeholders cover the case where one dimension expression stands for
 * several axes. The bound check is first run alone on ready-made typed bounds and then again
 * through the building of a whole variable. Several inputs hold two mistakes, which fixes the
 * order in which errors are reported.
 */
#include "model/parameters/shape_and_bounds.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ast/print.h"
#include "support/tree_builders.h"
#include "typing/typed_node.h"

namespace tovelin::model::shape_and_bounds_test {
namespace {

using namespace ::tovelin::trees;
using ast::ScalarKind;

Namespace declarations() {
    Namespace ns;
    auto add = [&](const char* n, PlaceholderDType d) {
        EXPECT_TRUE(ns.add_placeholder(ast::located(Placeholder{
                                           Symbol(n), PlaceholderRepr{PlaceholderRepr::Array{ast::located<uint64_t>(0), {}, false}},
                                           std::move(d), {}, {}}))
                        .ok());
    };
    auto s = [](ScalarKind k) { return PlaceholderDType{PlaceholderDType::Scalar{k}}; };
    add("N", s(ScalarKind::Natural));
    add("F", s(ScalarKind::Float));
    // The tuples differ in what their components allow: S has two that can serve as lengths, T has
    // a float in second place, and E has no components.
    add("S", PlaceholderDType{PlaceholderDType::Tuple{{s(ScalarKind::Binary), s(ScalarKind::Natural)}}});
    add("T", PlaceholderDType{PlaceholderDType::Tuple{{s(ScalarKind::Binary), s(ScalarKind::Float)}}});
    add("E", PlaceholderDType{PlaceholderDType::Tuple{}});
    return ns;
}

TEST(ShapeSpec, TypeCheck) {
    Namespace ns = declarations();
    // A recognisable location for the shape as a whole, used below to see which nodes inherit it.
    ast::SourceSpan whole = ast::SourceSpan::real({"m.py", {4, 10}, {4, 20}});
    auto shape = [&](std::vector<UExprBox> dims) { return ShapeSpec<ast::UntypedPhase>{std::move(dims), whole}; };

    // No dimensions is a valid shape, that of a scalar, and it keeps its source location.
    auto none = type_check_shape(ns, shape({}));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->inner.empty());
    EXPECT_EQ(none->source_span, whole);

    auto one = type_check_shape(ns, shape({var("N")}));
    ASSERT_EQ(one->inner.size(), 1u);
    EXPECT_EQ(ast::to_string(one->inner[0]), "N");

    // One tuple-typed dimension is spread into one axis per component, here `S[0]` and `S[1]`. The
    // binary component is accepted as a length and keeps its own type. The projections are not
    // written in the source, so they take the location of the whole shape.
    auto unpacked = type_check_shape(ns, shape({var("S")}));
    ASSERT_TRUE(unpacked.ok());
    ASSERT_EQ(unpacked->inner.size(), 2u);
    EXPECT_EQ(ast::to_string(unpacked->inner[1]), "S[1]");
    EXPECT_EQ(ast::to_string(typing::type_annotation(unpacked->inner[0]->inner)), "binary");
    EXPECT_EQ(unpacked->inner[1]->source_span, whole);
    // Spreading the empty tuple gives zero axes, which is accepted just like an empty shape.
    EXPECT_TRUE(type_check_shape(ns, shape({var("E")}))->inner.empty());

    struct Case {
        std::vector<UExprBox> dims;
        const char* code;
        const char* message;
    };
    // A lone dimension may be a natural or a tuple, so its error asks for `a tensor shape`. With
    // two dimensions each has to be a natural, and the message says so. In the third row F fails
    // before the unbound name after it is reached.
    const Case cases[] = {
        {{var("T")}, "E-TE0004",
         "Could not match actual type `Tuple[binary, float]` with expected `a tensor shape` on an expression `T`"},
        {{var("F")}, "E-TE0004", "Could not match actual type `float` with expected `a tensor shape` on an expression `F`"},
        {{var("F"), var("nowhere")}, "E-TE0004",
         "Could not match actual type `float` with expected `natural` on an expression `F`"},
        {{var("nowhere")}, "E-TE0005", "Unbound variable `nowhere`.\n\nPossible fix: define it in the problem before using it."},
    };
    for (const Case& c : cases) {
        auto r = type_check_shape(ns, shape(c.dims));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().error().code().text(), c.code);
        if (c.message) {
            EXPECT_EQ(r.error().error().message(), c.message);
        }
    }
}

TEST(DecisionVariable, FiniteBounds) {
    Symbol x("x");
    struct Case {
        DecisionVarBound bound;
        bool is_upper;
        const char* value;  // nullptr when accepted
    };
    // An infinity passes on its own side: `-inf` below, `+inf` above. The last two rows pass
    // because the check reads literal numbers in scalar bounds: the value of `lb` is not known
    // here, and a tensor bound is let through even when it holds NaN.
    const Case cases[] = {
        {{DecisionVarBound::Kind::Scalar, typed_float(-INFINITY)}, false, nullptr},
        {{DecisionVarBound::Kind::Scalar, typed_float(INFINITY)}, true, nullptr},
        {{DecisionVarBound::Kind::Scalar, typed_float(INFINITY)}, false, "+inf"},
        {{DecisionVarBound::Kind::Scalar, typed_float(-INFINITY)}, true, "-inf"},
        {{DecisionVarBound::Kind::Scalar, typed_float(NAN)}, true, "NaN"},
        {{DecisionVarBound::Kind::Scalar, typed_var("lb", t_dyn())}, false, nullptr},
        {{DecisionVarBound::Kind::Tensor, typed_float(NAN)}, false, nullptr},
    };
    for (const Case& c : cases) {
        // The word goes into the message and the flag decides which infinity is allowed, so the
        // two arguments have to agree.
        auto r = check_bound_finite(c.bound, x, c.is_upper ? "upper" : "lower", c.is_upper);
        EXPECT_EQ(r.ok(), c.value == nullptr);
        if (!c.value) continue;
        std::string word = c.is_upper ? "upper" : "lower";
        EXPECT_EQ(r.error().message(),
                  "The " + word + " bound of decision variable `x` is `" + c.value + "`, which is not a valid " + word +
                      " bound.\n\n`NaN` is never a valid bound. `+inf` is only valid as an upper bound and `-inf` is "
                      "only valid as a lower bound.\n\nPossible fix: use a finite " + word + " bound.");
        EXPECT_EQ(r.error().code().text(), "E-MD0009");
    }
}

TEST(DecisionVariable, Building) {
    Namespace ns = declarations();
    // The shape has no axes, yet giving it at all conflicts with the keys. Both bounds use an
    // undeclared name, so the expected message also shows that the conflict is found before the
    // bounds are checked.
    DecisionVariableArgs both{"x", DecisionVarKind::Binary,
                              TotalKeySpec{TotalKeySpec::Type{KeyTypeSpec<TotalKeyType>{
                                  KeyTypeSpec<TotalKeyType>::Prim{TotalKeyType{TotalKeyType::RangeNat{typed_var("N", t_nat())}}}}}},
                              ShapeSpec<ast::TypedPhase>{}, var("undeclared"), var("undeclared"), {}, {}};
    auto conflict = make_decision_variable(ns, both);
    ASSERT_FALSE(conflict.ok());
    EXPECT_EQ(conflict.error().error().message(),
              "Conflicting decision variable parameters for `x`.\n\nCannot specify both `dict_keys` and `shape`.");

    // Both bounds are infinite on the wrong side, and the lower one is the one reported.
    DecisionVariableArgs lower_first{"y", DecisionVarKind::Continuous, {}, {}, flit(INFINITY), flit(-INFINITY), {}, {}};
    auto r = make_decision_variable(ns, lower_first);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().error().message().find("The lower bound of decision variable `y` is `+inf`"), std::string::npos);

    DecisionVariableArgs ok{"z", DecisionVarKind::Integer, {}, {}, lit(0), var("N"), "d", {}};
    auto z = make_decision_variable(ns, ok);
    ASSERT_TRUE(z.ok());
    // A scalar variable prints an empty `shape=`, and the text ends in a comma and a space before
    // the closing parenthesis; the comparison is exact.
    EXPECT_EQ(format_decision_variable(*z),
              "DecisionVariable(name=z, kind=INTEGER, shape=, lower_bound=0, upper_bound=N, description=d, )");
}

}  // namespace
}  // namespace tovelin::model::shape_and_bounds_test
