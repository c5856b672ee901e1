/*
 * Checks how a Problem collects constraints under their names and grows its objective one term at
 * a time. Small builders make typed constraints and variables; the tests hand them to
 * add_constraint or to the objective calls, then read back the printed text, the constraint map,
 * or the error with its code, message and call stack. Names used in an objective have to be
 * declared in the problem's namespace first, and a refused call is expected to leave the stored
 * state as it was.
 */
#include "model/problem/problem.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ast/print.h"
#include "support/tree_builders.h"
#include "typing/typed_node.h"

namespace tovelin::model::problem_test {
namespace {

using namespace ::tovelin::trees;
using ast::ComparisonOp;

// Columns are counted from zero here and printed one higher, so 0 and 4 appear as "col 1-5" in the
// conflict messages.
ast::SourceSpan at(uint64_t line) { return ast::SourceSpan::real({"m.py", {line, 0}, {line, 4}}); }

// `line` sets where the constraint is said to be defined. Leaving it at 1 gives repeated
// definitions equal spans; passing 3 and 5 lets a message tell the two apart.
ast::Located<Constraint> simple(const char* name, ConstraintSense s, TExprBox l, TExprBox r, uint64_t line = 1) {
    Constraint c{name, SimpleComparison{ast::located(s), std::move(l), std::move(r), {ComparisonShape::Scalar{}}}, {}};
    return ast::located(std::move(c), at(line));
}

TType stream_of(TType element) { return TType(TType::Stream{ast::type_box(std::move(element))}); }

//! A family over `count` indices: `x[...] <= bound` for each element of S.
ast::Located<Constraint> family(const char* name, uint64_t count, int64_t bound) {
    // One index binds a bare natural, whereas two bind Tuple[natural, natural]. The stream S below
    // is given the same element type, so domain and lambda parameter agree.
    TType element = t_nat();
    if (count > 1) {
        TType::Tuple t;
        for (uint64_t i = 0; i < count; ++i) t.components.push_back(ast::type_box(t_nat()));
        element = TType(std::move(t));
    }
    // The first bound variable is the one compared, whatever `count` is, so families with equal
    // counts differ in nothing but name and bound.
    auto body = typed_lambda(count, element, typed_compare(ComparisonOp::Leq, typed_bvar(0, t_nat()), typed_int(bound)));
    return ast::located(Constraint{name, ComparisonFamily{typed_var("S", stream_of(element)), body}, {}}, at(2));
}

TEST(Problem, TextListsConstraintsByName) {
    Problem p("a \"b\"\n", ProblemSense::Maximize);
    // Quotes and the newline in the name come out escaped, and an empty set of constraints prints
    // as [] while a filled one prints as a map in braces.
    EXPECT_EQ(p.text(), "Problem(name=\"a \\\"b\\\"\\n\", sense=MAXIMIZE, objective=0, constraints=[])");
    auto x = typed_var("x", t_dyn());
    for (const char* n : {"b", "a", "ab"}) ASSERT_TRUE(p.add_constraint(simple(n, ConstraintSense::LessThanEq, x, typed_int(1)), {}).ok());
    // An identical definition under a used name is accepted and stored again, so `a` must list two
    // entries. The names went in as b, a, ab but are expected back in sorted order: a, ab, b.
    ASSERT_TRUE(p.add_constraint(simple("a", ConstraintSense::LessThanEq, x, typed_int(1)), {}).ok());
    const std::string c = "Constraint(name=\"NAME\", sense=LESS_THAN_EQUAL, left=x, right=1)";
    auto with_name = [&](const char* n) {
        std::string s = c;
        s.replace(s.find("NAME"), 4, n);
        return s;
    };
    EXPECT_EQ(p.text(), "Problem(name=\"a \\\"b\\\"\\n\", sense=MAXIMIZE, objective=0, constraints={a: [" +
                            with_name("a") + "," + with_name("a") + ",],ab: [" + with_name("ab") + ",],b: [" +
                            with_name("b") + ",],})");
}

TEST(Problem, AddConstraintKeepsOrRefuses) {
    auto x = typed_var("x", t_dyn());
    struct Case {
        const char* what;
        std::vector<ast::Located<Constraint>> added;  // the last one is the one tested
        std::optional<uint32_t> code;
    };
    // Simple constraints must match in sense and sides. Two families need to agree in their number
    // of indices, so bounds 1 and 7 pass together. Mixing the two forms is a conflict in either
    // order.
    const Case cases[] = {
        {"identical simple", {simple("c", ConstraintSense::LessThanEq, x, typed_int(1)),
                              simple("c", ConstraintSense::LessThanEq, x, typed_int(1))}, std::nullopt},
        {"other bound", {simple("c", ConstraintSense::LessThanEq, x, typed_int(1)),
                         simple("c", ConstraintSense::LessThanEq, x, typed_int(2))}, 5},
        {"other sense", {simple("c", ConstraintSense::LessThanEq, x, typed_int(1)),
                         simple("c", ConstraintSense::GreaterThanEq, x, typed_int(1))}, 5},
        {"families of one arity", {family("c", 2, 1), family("c", 2, 7)}, std::nullopt},
        {"families of two arities", {family("c", 2, 1), family("c", 1, 1)}, 6},
        {"family then simple", {family("c", 1, 1), simple("c", ConstraintSense::LessThanEq, x, typed_int(1))}, 5},
        {"simple then family", {simple("c", ConstraintSense::LessThanEq, x, typed_int(1)), family("c", 1, 1)}, 5},
        {"compared with the first", {simple("c", ConstraintSense::LessThanEq, x, typed_int(1)),
                                     simple("c", ConstraintSense::LessThanEq, x, typed_int(1)),
                                     simple("c", ConstraintSense::LessThanEq, x, typed_int(2))}, 5},
    };
    for (const Case& c : cases) {
        Problem p("p", ProblemSense::Minimize);
        for (size_t i = 0; i + 1 < c.added.size(); ++i) ASSERT_TRUE(p.add_constraint(c.added[i], {}).ok()) << c.what;
        auto r = p.add_constraint(c.added.back(), at(9));
        size_t stored = p.constraint_map["c"].size();
        if (!c.code) {
            EXPECT_TRUE(r.ok()) << c.what;
            EXPECT_EQ(stored, c.added.size()) << c.what;
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().error().code().text(), "E-MD000" + std::to_string(*c.code)) << c.what;
        EXPECT_EQ(stored, c.added.size() - 1) << c.what;
        ASSERT_EQ(r.error().call_stack().size(), 1u);
        EXPECT_EQ(r.error().call_stack()[0].text(), "adding constraint `c`");
        EXPECT_EQ(r.error().call_stack()[0].span(), at(9));
    }
}

TEST(Problem, ConflictMessagesShowBothDefinitions) {
    Problem p("p", ProblemSense::Minimize);
    auto x = typed_var("x", t_dyn());
    ASSERT_TRUE(p.add_constraint(simple("c", ConstraintSense::LessThanEq, x, typed_int(1), 3), {}).ok());
    // Three different lines keep the spans apart: the message must show 3 and 5, the places of
    // definition, and not the call's own 6.
    auto r = p.add_constraint(simple("c", ConstraintSense::LessThanEq, x, typed_int(2), 5), at(6));
    EXPECT_EQ(r.error().error().message(),
              "Constraint `c` has a conflicting definition.\n\n"
              "  existing: Constraint(name=\"c\", sense=LESS_THAN_EQUAL, left=x, right=1)\n"
              "      defined at: File \"m.py\", line 3, col 1-5\n"
              "  new: Constraint(name=\"c\", sense=LESS_THAN_EQUAL, left=x, right=2)\n"
              "      defined at: File \"m.py\", line 5, col 1-5\n\n"
              "Possible fix: use a unique name or make the definitions identical.");

    Problem q("q", ProblemSense::Minimize);
    ASSERT_TRUE(q.add_constraint(family("f", 2, 1), {}).ok());
    auto d = q.add_constraint(family("f", 1, 1), {});
    EXPECT_EQ(d.error().error().message(),
              "Constraint `f` is defined again with a different number of subscripts.\n\n"
              "The existing definition uses 2 subscript(s), but the new one uses 1.\n\n"
              "Possible fix: give every definition of `f` the same number of subscripts, or use a different "
              "constraint name.");
}

TEST(Problem, ConstantNumbers) {
    EXPECT_EQ(*expect_constant_number(typed_int(3)->inner), 3.0);
    EXPECT_EQ(*expect_constant_number(typed_float(2.5)->inner), 2.5);
    // NaN compares unequal to itself, so EXPECT_EQ would fail even on the right result.
    EXPECT_TRUE(std::isnan(*expect_constant_number(typed_float(NAN)->inner)));
    EXPECT_EQ(expect_constant_number(typed_str("s")->inner).error().message(),
              "Could not convert value from string to literal floating number");
    EXPECT_EQ(expect_constant_number(typed_add(typed_var("x", t_dyn()), typed_int(1), t_dyn())->inner).error().message(),
              "Could not convert value from a non-literal expression to a constant number");
}

// An empty shape gives a scalar variable; {3} gives a vector of three, which the objective
// refuses. Both bounds are typed literals, 0 and 1.
DecisionVariable scalar_var(const char* n, std::vector<TExprBox> shape = {}) {
    return DecisionVariable{Symbol(n), DecisionVarRepr{DecisionVarRepr::Array{{std::move(shape), {}}}},
                            DecisionVarKind::Continuous, {DecisionVarBound::Kind::Scalar, typed_float(0)},
                            {DecisionVarBound::Kind::Scalar, typed_float(1)}, {}, {}};
}

std::string objective_text(const Problem& p) { return ast::to_string(p.objective); }

TEST(Problem, ObjectiveUpdates) {
    Problem p("p", ProblemSense::Minimize);
    ASSERT_TRUE(p.ns.add_decision_variable(ast::located(scalar_var("x"))).ok());
    ASSERT_TRUE(p.ns.add_decision_variable(ast::located(scalar_var("y"))).ok());
    ASSERT_TRUE(p.ns.add_decision_variable(ast::located(scalar_var("t", {typed_int(3)}))).ok());

    // The objective starts at 0, and the first term takes its place: the text is "x", not "0 + x".
    ASSERT_TRUE(p.add_to_objective(var("x")).ok());
    EXPECT_EQ(objective_text(p), "x");
    ASSERT_TRUE(p.add_to_objective(var("y")).ok());
    EXPECT_EQ(objective_text(p), "x + y");
    // Subtracting a floating negative zero adds no term, while adding the integer 0 below does
    // append "+ 0".
    ASSERT_TRUE(p.subtract_from_objective(flit(-0.0)).ok());
    EXPECT_EQ(objective_text(p), "x + y");
    ASSERT_TRUE(p.add_to_objective(lit(0)).ok());
    EXPECT_EQ(objective_text(p), "x + y + 0");

    // Failures leave the objective as it was.
    auto undefined = p.add_to_objective(var("zz"));
    ASSERT_FALSE(undefined.ok());
    EXPECT_EQ(undefined.error().error().code().text(), "E-MD0100");
    EXPECT_EQ(objective_text(p), "x + y + 0");
    auto tensor = p.add_to_objective(var("t"));
    ASSERT_FALSE(tensor.ok());
    EXPECT_EQ(tensor.error().error().code().text(), "E-TE0004");
    EXPECT_EQ(objective_text(p), "x + y + 0");

    Problem q("q", ProblemSense::Minimize);
    ASSERT_TRUE(q.ns.add_decision_variable(ast::located(scalar_var("x"))).ok());
    // Subtracting from the initial zero gives a negated term and not "0 - x"; the next subtraction
    // builds on that.
    ASSERT_TRUE(q.subtract_from_objective(var("x")).ok());
    EXPECT_EQ(objective_text(q), "- x");
    ASSERT_TRUE(q.subtract_from_objective(var("x")).ok());
    EXPECT_EQ(objective_text(q), "- x - x");
}

TEST(Problem, UndefinedNamesReportTheSmallestHandle) {
    Problem p("p", ProblemSense::Minimize);
    // Creation order matters: the name interned first gets the smaller handle. The tuple lists the
    // two the other way round, so reporting by position would name the second and fail.
    Symbol first("undefined_first_interned");
    Symbol second("undefined_second_interned");
    auto sum = ast::box(UExpr(UExpr::Tuple{{var("undefined_second_interned"), var("undefined_first_interned")}, {}}));
    auto r = p.add_to_objective(sum);
    ASSERT_FALSE(r.ok());
    const auto& ns_err = std::get<NamespaceError>(r.error().error().error);
    EXPECT_EQ(std::get<NamespaceError::UndefinedParameter>(ns_err.error).name, first);
    EXPECT_TRUE(is_zero_literal(p.objective->inner));
}

}  // namespace
}  // namespace tovelin::model::problem_test
