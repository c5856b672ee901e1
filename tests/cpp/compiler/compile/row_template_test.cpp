// Constraint families compiled through row templates give the bytes and errors of the evaluator's road.
#include "compiler/eval/row_template.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "compiler/compile/compiler.h"
#include "compiler/compile/family_rows.h"
#include "compiler/compile/value_source.h"
#include "compiler/eval/eval.h"
#include "compiler/values/declaration_producers.h"
#include "compiler/values/family_constraints.h"
#include "compiler/values/value_conversions.h"
#include "model/problem/constraint_builder.h"
#include "support/tree_builders.h"

namespace tovelin::compiler::row_template_test {
namespace {

using namespace ::tovelin::trees;
using ast::BinaryNumericOp;
using ast::ComparisonOp;
using model::Number;
using model::PrimitiveValue;

// Lower and upper bound of x and y in declarations(), so both arrays are unbounded and the models
// differ through their data, fixed values, domains and bodies.
constexpr double kInf = std::numeric_limits<double>::infinity();

//! Templates on or off for one scope.
class TemplatesSwitched {
public:
    // The initializer list runs before the body, so m_was holds the setting found on entry and not
    // the new one. Switches may nest, as scopes end in reverse order and each puts back what it
    // found.
    explicit TemplatesSwitched(bool on) : m_was(row_templates_enabled()) { set_row_templates_enabled(on); }
    // Restoring here covers the early returns as well: compiled() leaves by several paths when a
    // compile fails, and a setting left behind would change the road taken by later tests in the
    // same process.
    ~TemplatesSwitched() { set_row_templates_enabled(m_was); }

private:
    bool m_was;
};

// Built anew at each call, so each axis of A, x and y has its own length expression. The natural
// type agrees with the scalar kind that declarations() gives to N.
auto nat_n() { return typed_var("N", t_nat()); }

//! N, the N x N float array A and the variables x (N x N) and y (N).
model::Problem declarations() {
    // N is added before the arrays whose shapes refer to it. Each caller gets its own problem, so
    // families and objectives added by one case do not show up in the next.
    model::Problem p("rows", model::ProblemSense::Minimize);
    // N is an array of zero dimensions, thus a single number, and has no shape list. A below has
    // two dimensions and one length expression for each.
    model::Placeholder count{
        Symbol("N"),
        model::PlaceholderRepr{model::PlaceholderRepr::Array{ast::located(uint64_t{0}), std::nullopt, false}},
        model::PlaceholderDType{model::PlaceholderDType::Scalar{ast::ScalarKind::Natural}},
        {},
        {}};
    model::Placeholder a{Symbol("A"),
                         model::PlaceholderRepr{model::PlaceholderRepr::Array{
                             ast::located(uint64_t{2}), std::vector<std::optional<TExprBox>>{nat_n(), nat_n()}, false}},
                         model::PlaceholderDType{model::PlaceholderDType::Scalar{ast::ScalarKind::Float}},
                         {},
                         {}};
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value, which a function
    // returning a problem cannot do.
    EXPECT_TRUE(p.ns.add_placeholder(ast::located(std::move(count))).ok());
    EXPECT_TRUE(p.ns.add_placeholder(ast::located(std::move(a))).ok());
    auto variable = [&](const char* name, std::vector<TExprBox> shape) {
        model::DecisionVariable v{Symbol(name),
                                  model::DecisionVarRepr{model::DecisionVarRepr::Array{{std::move(shape), {}}}},
                                  model::DecisionVarKind::Continuous,
                                  {model::DecisionVarBound::Kind::Scalar, typed_float(-kInf)},
                                  {model::DecisionVarBound::Kind::Scalar, typed_float(kInf)},
                                  {},
                                  {}};
        EXPECT_TRUE(p.ns.add_decision_variable(ast::located(std::move(v))).ok());
    };
    std::vector<TExprBox> xs;
    xs.push_back(nat_n());
    xs.push_back(nat_n());
    variable("x", std::move(xs));
    std::vector<TExprBox> ys;
    ys.push_back(nat_n());
    variable("y", std::move(ys));
    return p;
}

//! N and A; A as an array of values, or as an array of numbers (`numbers`).
InstanceData data_for(uint64_t n, const std::vector<double>& a, bool numbers = false) {
    // `a` must hold n * n values, nine for n = 3, in the order both array forms share; the same
    // list with the same shape {n, n} is what makes the two kinds of data comparable cell by cell.
    std::vector<PrimitiveValue> cells;
    for (double v : a) cells.push_back(PrimitiveValue{Number::floating(v)});
    InstanceData data;
    // Wraps a value the way the compiler takes instance data: shared, constant and under its
    // placeholder's name. N and A must both be present, as the shapes of the variables need N and
    // the bodies read A.
    auto put = [&](const char* name, model::PlaceholderValue v) {
        data.emplace(Symbol(name), InstanceDataEntry{std::make_shared<const ConvertedInstanceValue>(std::move(v)), {}});
    };
    put("N", model::PlaceholderValue{PrimitiveValue{Number::integer(static_cast<int64_t>(n))}});
    if (numbers) {
        put("A", model::PlaceholderValue{std::make_shared<const model::NumberArray>(model::NumberArray::floats({n, n}, a))});
    } else {
        put("A", model::PlaceholderValue{std::make_shared<const NdArray<PrimitiveValue>>(
                     NdArray<PrimitiveValue>::from_data({n, n}, std::move(cells)))});
    }
    return data;
}

// A failed ASSERT leaves only this helper, not the test that called it. Tests whose models come
// from here therefore look at HasFatalFailure() before compiling, or they would go on with a
// family missing.
void add_family(model::Problem& p, const std::string& name, UExprBox domain, UExprBox body,
                std::optional<std::string> description = std::nullopt) {
    // The family is built against the problem's own namespace, so what the domain and body name
    // (N, A, x, y) has to be declared in `p` beforehand. Domain and body are handed over without
    // being moved.
    auto c = model::make_constraint_family(p.ns, name, domain, body, std::move(description));
    ASSERT_TRUE(c.ok()) << name << ": " << c.error().error().message();
    ASSERT_TRUE(p.add_constraint(ast::located(std::move(c).value()), {}).ok());
}

//! The bytes, or the error text, of compiling the problem with templates on
//! or off; bytes written as they are assembled must be those of encoding the
//! finished instance.
std::string compiled(const model::Problem& p, const InstanceData& data, const FixedVariables& fixed, bool prune,
                     bool templates) {
    // Held until the function returns, so building the compiler, writing the bytes and assembling
    // the instance all run under one setting.
    TemplatesSwitched on(templates);
    // A failure here gives the message alone, while a failure during evaluation below also gives
    // its number of call frames. Comparing two results of this function thus compares at which of
    // the two stages a model failed, too.
    auto compiler = Compiler::from_problem(p, data, fixed);
    if (!compiler.ok()) return "error: " + compiler.error().error().message();
    auto bytes = compiler->eval_problem_bytes(p, {}, prune, nullptr);
    if (!bytes.ok()) {
        // The depth of the call stack is part of the text, so a road that reports the right
        // message from a different nesting does not pass as equal.
        return "error: " + bytes.error().error().message() + " / frames " +
               std::to_string(bytes.error().call_stack().size());
    }
    // This is the second evaluation by the same compiler, whose constraint names are defined by
    // now. The comparison below therefore also needs ids to stay the same from one evaluation to
    // the next.
    auto instance = compiler->eval_problem(p, {}, prune, nullptr);
    EXPECT_TRUE(instance.ok());
    if (instance.ok()) {
        EXPECT_TRUE(*bytes == encode_instance(std::move(instance).value()));
    }
    // The bytes are binary and may hold zeros; building the string from iterators keeps them.
    // Callers tell the two outcomes apart by the prefix "error: ".
    return std::string(bytes->begin(), bytes->end());
}

//! A random model: one to three families over a product, a range, a
//! filtered range or labels; bodies of data and literal coefficients (zeros among
//! them) times subscripted variables, repeated terms, products of two
//! variables, constants from indices and data, subscripts that can leave the
//! array; sometimes a description or a fixed variable.
struct RandomModel {
    model::Problem problem;
    InstanceData data;
    InstanceData numbers;  //!< the same data, A as an array of numbers
    // Empty in about four models of five; otherwise it fixes the single element y[0] at 1.5.
    FixedVariables fixed;
    bool prune;
};

// All choices come from the one generator passed in, so an added or reordered draw changes each
// later model of a test. The counts checked at the end of the tests depend on that sequence and
// need another look after such a change.
RandomModel random_model(std::mt19937& rng) {
    // A number from 0 to n - 1; n must be positive, since the remainder by zero is undefined.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    RandomModel m{declarations(), {}, {}, {}, pick(2) == 1};
    // From 1 to 4. At n = 1 the product has one element, (i + 1) % N is 0, and x[i, j + 1] is
    // outside the array for that element.
    const uint64_t n = 1 + static_cast<uint64_t>(pick(4));
    std::vector<double> a(n * n);
    // 0.0 and 1e-20 make terms that the lowering drops, and 1.0 lets terms cancel exactly. 0.1 and
    // 0.2 have no exact binary form, so a different order of arithmetic can show up in the bytes.
    const double cells[] = {0.0, 1.0, -2.5, 0.1, 3.0, 1e-20, 0.2};
    for (double& v : a) v = cells[pick(7)];
    m.data = data_for(n, a);
    m.numbers = data_for(n, a, true);
    // Index 0 exists for each n drawn above, so the fixed element is always within y.
    if (pick(5) == 0) {
        FixedValues::Map values;
        values.emplace(KeyTuple{int64_t{0}}, 1.5);
        m.fixed.emplace(Symbol("y"), FixedValues{std::move(values)});
    }
    const int families = 1 + pick(3);
    for (int f = 0; f < families; ++f) {
        // 0 is the product N x N, 1 the range, 2 the range filtered to even numbers and 3 the two
        // labels. The choice decides the domain, the parameters of the lambda and what i and j
        // stand for, and the three must agree.
        const int domain_kind = pick(4);
        // i and j: the pair's parts over a product, both the one element of a
        // range, fixed indices over labels.
        auto i = [&] { return domain_kind == 0 ? bvar(0, 0) : domain_kind == 3 ? lit(0) : bvar(0); };
        // Over labels i is 0 and j is n - 1, so both rows have the same body and x[i, j + 1] is
        // outside the array in both. Over a range i equals j, so x[i, j] runs along the diagonal.
        auto j = [&] { return domain_kind == 0 ? bvar(0, 1) : domain_kind == 3 ? lit(static_cast<int64_t>(n) - 1) : bvar(0); };
        auto coefficient = [&]() -> UExprBox {
            switch (pick(5)) {
                // Integers from -2 to 2; the next case gives floats from -1.0 to 1.0 in steps of
                // 0.5. Zero is among both, so a term can vanish by its literal as well as by a
                // cell of A.
                case 0: return lit(pick(5) - 2);
                case 1: return flit(0.5 * (pick(5) - 2));
                case 2: return sub(var("A"), {i(), j()});
                case 3: return sub(var("A"), {j(), i()});
                default: return flit(0.1);
            }
        };
        auto variable = [&]() -> UExprBox {
            switch (pick(6)) {
                case 0: return sub(var("x"), {i(), j()});
                case 1: return sub(var("x"), {j(), i()});
                case 2: return sub(var("y"), {i()});
                case 3: return sub(var("y"), {j()});
                // Leaves x when j is the last index: for n = 3, j = 2 asks for column 3. Models
                // with this subscript are a source of the error texts that the tests compare.
                case 4: return sub(var("x"), {i(), add(j(), lit(1))});
                // The remainder wraps the index, so it never leaves y: for n = 3, i = 2 reads y[0]
                // and i = 1 reads y[2].
                default: return sub(var("y"), {binop(BinaryNumericOp::Rem, add(i(), lit(1)), var("N"))});
            }
        };
        // Two of the six draws fall to the default, so a coefficient times a variable is the
        // commonest term. Case 1 gives rows that are not linear, and case 2 a constant that
        // changes from element to element.
        auto term = [&]() -> UExprBox {
            switch (pick(6)) {
                case 0: return variable();
                case 1: return binop(BinaryNumericOp::Mul, variable(), variable());
                case 2: return add(i(), lit(1));
                case 3: return neg(binop(BinaryNumericOp::Mul, coefficient(), variable()));
                default: return binop(BinaryNumericOp::Mul, coefficient(), variable());
            }
        };
        // The left side has a variable, so that every body types as a constraint.
        UExprBox lhs = pick(2) ? variable() : binop(BinaryNumericOp::Mul, coefficient(), variable());
        // Adds or subtracts none to three terms. Few distinct variables are at hand, so terms
        // often repeat and then merge or cancel.
        for (int t = pick(4); t > 0; --t) {
            lhs = binop(pick(2) ? BinaryNumericOp::Add : BinaryNumericOp::Sub, std::move(lhs), term());
        }
        // Variables may stand on the right side too, and there they merge with or cancel those on
        // the left when the row is lowered as a difference.
        UExprBox rhs = pick(2) ? term() : coefficient();
        const ComparisonOp ops[] = {ComparisonOp::Leq, ComparisonOp::Geq, ComparisonOp::Eql};
        UExprBox body = cmp(ops[pick(3)], std::move(lhs), std::move(rhs));
        UExprBox range = range_to(var("N"));
        UExprBox domain;
        switch (domain_kind) {
            case 0: domain = to_stream(tuple({var("N"), var("N")})); break;
            case 1: domain = std::move(range); break;
            // Two string elements. The body is still a lambda of one parameter, but i and j are
            // literals here, so it never reads the label.
            case 3: domain = list({slit("a"), slit("b")}); break;
            default:
                // Keeps the even indices: 0 and 2 for N = 4, only 0 for N = 1. The bound variable
                // in the predicate belongs to the filter's own lambda and not to the family's.
                domain = filter(lam("k", cmp(ComparisonOp::Eql, binop(BinaryNumericOp::Rem, bvar(0), lit(2)), lit(0))),
                                std::move(range));
        }
        // Names differ by the family's number, so no family here redefines another. The product
        // needs the lambda of two parameters, because its i and j are written as parts of a pair;
        // the other domains bind a single element.
        add_family(m.problem, "c" + std::to_string(f), std::move(domain),
                   domain_kind == 0 ? lam2("i", "j", std::move(body)) : lam("i", std::move(body)),
                   pick(3) == 0 ? std::optional<std::string>("family " + std::to_string(f)) : std::nullopt);
    }
    return m;
}

TEST(RowTemplates, RandomFamiliesGiveTheEvaluatorsBytesAndErrors) {
    std::mt19937 rng(46);
    int compiled_ok = 0, failed = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        RandomModel m = random_model(rng);
        if (HasFatalFailure()) return;
        // The two compiles differ in the switch alone: same problem, data, fixed values and
        // pruning. Any difference in the strings therefore comes from the template road.
        const std::string general = compiled(m.problem, m.data, m.fixed, m.prune, false);
        const std::string templated = compiled(m.problem, m.data, m.fixed, m.prune, true);
        // The first byte where they part, rather than two large byte strings.
        const auto parted = std::mismatch(templated.begin(), templated.end(), general.begin(), general.end());
        // Asserts on the result of ==, as ASSERT_EQ would print both operands. rfind with position
        // 0 is a test for a prefix: an error text is printed whole, while of compiled bytes only
        // the sizes and the position are shown.
        ASSERT_TRUE(templated == general) << "sizes " << templated.size() << " and " << general.size() << ", parted at byte "
                                          << (parted.first - templated.begin()) << "; "
                                          << general.substr(0, general.rfind("error: ", 0) == 0 ? general.size() : 0);
        (general.rfind("error: ", 0) == 0 ? failed : compiled_ok) += 1;
    }
    // Both roads are exercised: models that compile and models that fail.
    EXPECT_GT(compiled_ok, 100);
    // Without a lower bound on both counts, a change to random_model could leave a single outcome
    // and the comparison would still pass while testing half as much.
    EXPECT_GT(failed, 10);
}

TEST(RowTemplates, DataGivenAsAnArrayOfNumbersGivesTheSameBytesAndErrors) {
    // Templates read such data in place; the evaluator through its elements.
    {
        // Checks first that A reaches the compiler's value source as an array of numbers. If it
        // were turned into an array of values on the way, the loop below would compare one form
        // with itself.
        model::Problem p = declarations();
        auto compiler = Compiler::from_problem(p, data_for(2, {1, 2, 3, 4}, true), {});
        ASSERT_TRUE(compiler.ok());
        auto a = compiler->value_source()->free_variable_value(Symbol("A"));
        ASSERT_TRUE(a.ok() && a->get_if<EvalValue::Tensor>() != nullptr);
        EXPECT_NE(number_array(a->get_if<EvalValue::Tensor>()->array), nullptr);
    }
    std::mt19937 rng(4646);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        RandomModel m = random_model(rng);
        if (HasFatalFailure()) return;
        // The reference is the array of values with templates on. Both settings of the array of
        // numbers are held against it, so templates and evaluator are also compared with each
        // other on that form.
        const std::string values = compiled(m.problem, m.data, m.fixed, m.prune, true);
        for (bool templates : {true, false}) {
            ASSERT_EQ(compiled(m.problem, m.numbers, m.fixed, m.prune, templates), values) << "templates " << templates;
        }
    }
}

TEST(RowTemplates, TakeAffineBodiesAndLeaveOthersToTheEvaluator) {
    model::Problem p = declarations();
    // Wraps a left side into (i, j) -> lhs >= i + 1. The left side must address the pair through
    // bvar(0, 0) and bvar(0, 1), as this lambda is its only binder.
    auto body = [](UExprBox lhs) { return lam2("i", "j", cmp(ComparisonOp::Geq, std::move(lhs), add(bvar(0, 0), lit(1)))); };
    struct Case {
        const char* label;
        UExprBox body;
        bool templated;
    };
    std::vector<Case> cases;
    cases.push_back({"x[i, j] - y[j] >= i + 1",
                     body(binop(BinaryNumericOp::Sub, sub(var("x"), {bvar(0, 0), bvar(0, 1)}), sub(var("y"), {bvar(0, 1)}))),
                     true});
    cases.push_back({"A[i, j] * x[i, j] >= i + 1",
                     body(binop(BinaryNumericOp::Mul, sub(var("A"), {bvar(0, 0), bvar(0, 1)}),
                                sub(var("x"), {bvar(0, 0), bvar(0, 1)}))),
                     true});
    // A product over an array inside the body is left to the evaluator.
    cases.push_back({"prod(y) >= i + 1", body(fold(ast::OverloadedFoldOp::Prod, var("y"))), false});
    auto compiler = Compiler::from_problem(p, data_for(2, {1, 2, 3, 4}), {});
    ASSERT_TRUE(compiler.ok()) << compiler.error().error().message();
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto family = model::make_constraint_family(p.ns, "c", to_stream(tuple({var("N"), var("N")})), c.body, std::nullopt);
        ASSERT_TRUE(family.ok()) << family.error().error().message();
        // Evaluating the family's body alone gives a function value, since the body is a lambda.
        // Its payload is what RowTemplate::compile takes, and no element of the domain has been
        // visited yet.
        auto lam_value = lower_and_eval_expr(compiler->value_source(), *family->family()->body);
        ASSERT_TRUE(lam_value.ok());
        const auto* lam_payload = lam_value->get_if<EvalValue::Lam>();
        ASSERT_NE(lam_payload, nullptr);
        auto row = RowTemplate::compile(lam_payload->lambda);
        EXPECT_EQ(row.has_value(), c.templated);
        if (!row) continue;
        // An element inside the arrays runs; one outside them is handed back.
        auto element = [](int64_t a, int64_t b) {
            std::vector<EvalValue> items;
            items.push_back(EvalValue::integer(a));
            items.push_back(EvalValue::integer(b));
            return EvalValue(EvalValue::Tuple{std::move(items)});
        };
        // With N = 2 the indices are 0 and 1, so (1, 0) is inside both arrays. The result is still
        // a comparison of two sides, not a lowered row.
        auto value = row->run(element(1, 0));
        ASSERT_TRUE(value.has_value());
        EXPECT_NE(value->get_if<EvalValue::Comparison>(), nullptr);
        // i = 2 is outside x. The template answers with no value instead of an error, which leaves
        // it to the caller to run the evaluator and report the failure.
        EXPECT_FALSE(row->run(element(2, 0)).has_value());
    }
}

//! One element of the N x N product.
EvalValue pair_element(int64_t a, int64_t b) {
    // The pair has the form in which an element of the product reaches a lambda of two parameters:
    // one tuple, not two arguments.
    std::vector<EvalValue> items;
    items.push_back(EvalValue::integer(a));
    items.push_back(EvalValue::integer(b));
    return EvalValue(EvalValue::Tuple{std::move(items)});
}

//! Two rows hold the same function in the same order, bit for bit.
bool same_row(const LinearRow& a, const LinearRow& b) {
    // Comparing bit patterns is stricter than ==: 0.0 and -0.0 count as different, and so do two
    // constants that differ in the last bit because their sums were taken in another order.
    if (a.kind() != b.kind() || std::bit_cast<uint64_t>(a.constant()) != std::bit_cast<uint64_t>(b.constant())) return false;
    if (a.terms().size() != b.terms().size()) return false;
    for (size_t k = 0; k < a.terms().size(); ++k) {
        // Terms are compared by position, so the same terms in another order make the rows differ.
        if (!(a.terms()[k].first == b.terms()[k].first) ||
            std::bit_cast<uint64_t>(a.terms()[k].second.value()) != std::bit_cast<uint64_t>(b.terms()[k].second.value())) {
            return false;
        }
    }
    return true;
}

//! How a body's elements went: lowered in register form, left to the
//! values' road, or failing there (an index outside the arrays, say).
struct RowCounts {
    // Counted before the rows are compared, so a mismatch shows as a failed expectation and not as
    // a lower count.
    int registered = 0;
    int left = 0;
    int failed = 0;
};

//! Runs the family body over every element of N x N (and one beyond) both
//! ways: in register form into one row, and through the template's values or
//! the lambda, lowered as the assembly lowers a comparison, into another.
//! Where the register form takes an element the two rows must be equal term
//! for term, with the same equality.
RowCounts rows_both_ways(const Compiler& compiler, model::Problem& p, UExprBox body, int64_t n) {
    // Returns early, with counts that may be zero, when the family or its lambda cannot be built.
    // Those failures are reported by EXPECT, so a caller that wants to stop has to ask
    // HasFailure().
    RowCounts counts;
    auto family = model::make_constraint_family(p.ns, "c", to_stream(tuple({var("N"), var("N")})), body, std::nullopt);
    EXPECT_TRUE(family.ok()) << family.error().error().message();
    if (!family.ok()) return counts;
    // The direction of the comparison is read once from the typed family and given to both roads,
    // as neither lowering could otherwise agree on which side is subtracted from which.
    const ast::ConstraintSense sense = model::family_sense(family->family()->body).inner;
    auto lam_value = lower_and_eval_expr(compiler.value_source(), *family->family()->body);
    EXPECT_TRUE(lam_value.ok());
    if (!lam_value.ok()) return counts;
    const auto* lam_payload = lam_value->get_if<EvalValue::Lam>();
    EXPECT_NE(lam_payload, nullptr);
    if (lam_payload == nullptr) return counts;
    auto row_template = RowTemplate::compile(lam_payload->lambda);
    if (!row_template) {
        // Without a template no element is run, and all of them count as left, those outside the
        // arrays included: 16 for n = 3.
        counts.left = static_cast<int>((n + 1) * (n + 1));
        return counts;
    }
    FamilyRow registered, general;  // reused across elements, as the assembly reuses its row
    // Both indices run up to n itself, one past the last valid one. For n = 3 that is 16 pairs, 9
    // of them inside the arrays and 7 outside.
    for (int64_t a = 0; a <= n; ++a) {
        for (int64_t b = 0; b <= n; ++b) {
            SCOPED_TRACE(std::to_string(a) + ", " + std::to_string(b));
            // False means that the register form did not take this element. The contents of
            // `registered` are then not looked at.
            const bool lowered = row_template->run_row(pair_element(a, b), sense, registered);
            std::optional<EvalValue> value = row_template->run(pair_element(a, b));
            // When the template hands the element back, the lambda itself is called, and it yields
            // either the comparison or the error. The template's refusal alone therefore never
            // counts as a failure.
            EvalValue comparison = value ? std::move(*value) : lam_payload->lambda.fn->call(pair_element(a, b));
            auto cmp_value = into_comparison(std::move(comparison));
            // Both stay empty unless the comparison and its two sides all convert. An error
            // anywhere on the way thus ends as "not built", whichever step it came from.
            std::optional<FunctionTerm> l, r;
            if (cmp_value.ok()) {
                auto lt = into_function_term(*cmp_value->lhs);
                auto rt = into_function_term(*cmp_value->rhs);
                if (lt.ok() && rt.ok()) {
                    l = std::move(lt).value();
                    r = std::move(rt).value();
                }
            }
            // The test of `l` comes first, so neither side is read when a conversion failed. Both
            // terms are moved into the lowering and must not be used afterwards.
            const bool built = l && build_family_row(sense, std::move(*l), std::move(*r), {}, general).ok();
            if (!lowered) {
                (built ? counts.left : counts.failed) += 1;
                continue;
            }
            counts.registered += 1;
            // The register form may refuse an element, but it must not accept one that the values'
            // road rejects: an index error would then be lost and a row written in its place.
            EXPECT_TRUE(built);
            if (!built) continue;
            // general.linear is the row only when is_linear is set. For a product of variables,
            // for instance, the row holds the full function elsewhere, and comparing the flat
            // buffers would say nothing.
            EXPECT_TRUE(general.is_linear);
            EXPECT_EQ(registered.equality, general.equality);
            EXPECT_TRUE(same_row(registered.linear, general.linear))
                << registered.linear.to_function().text() << " / " << general.linear.to_function().text();
        }
    }
    return counts;
}

TEST(RowTemplates, RegisterFormRowsAreTheLoweredComparisons) {
    model::Problem p = declarations();
    const int64_t n = 3;
    // The values include 0 and 1e-20, so A[i, j] * y[j] loses its term on some elements, and
    // dividing by A[i, j] meets a zero divisor, which is why that case is not expected to be
    // registered throughout.
    auto compiler = Compiler::from_problem(p, data_for(3, {1, 0, -2.5, 0.1, 3, 1e-20, 0.2, 2, 4}), {});
    ASSERT_TRUE(compiler.ok()) << compiler.error().error().message();
    using Op = BinaryNumericOp;
    auto i = [] { return bvar(0, 0); };
    auto j = [] { return bvar(0, 1); };
    auto x = [&] { return sub(var("x"), {i(), j()}); };
    auto y = [&] { return sub(var("y"), {j()}); };
    auto a = [&] { return sub(var("A"), {i(), j()}); };
    auto body = [](ComparisonOp op, UExprBox lhs, UExprBox rhs) { return lam2("i", "j", cmp(op, std::move(lhs), std::move(rhs))); };
    struct Case {
        const char* label;
        UExprBox body;
        bool registered;  // every element inside the arrays is lowered in register form
    };
    std::vector<Case> cases;
    cases.push_back({"x[i, j] - y[j] >= i + 1", body(ComparisonOp::Geq, binop(Op::Sub, x(), y()), add(i(), lit(1))), true});
    cases.push_back({"x[i, j] + y[j] >= 0", body(ComparisonOp::Geq, add(x(), y()), lit(0)), true});
    cases.push_back({"2 * x[i, j] + A[i, j] * y[j] <= 3",
                     body(ComparisonOp::Leq, add(binop(Op::Mul, lit(2), x()), binop(Op::Mul, a(), y())), lit(3)), true});
    cases.push_back({"-x[i, j] == 1", body(ComparisonOp::Eql, neg(x()), lit(1)), true});
    cases.push_back({"x[i, j] / 2 <= A[i, j]", body(ComparisonOp::Leq, binop(Op::Div, x(), lit(2)), a()), true});
    cases.push_back({"x[i, j] / A[i, j] <= 1 (a zero divisor on some elements)",
                     body(ComparisonOp::Leq, binop(Op::Div, x(), a()), lit(1)), false});
    cases.push_back({"2 * (x[i, j] - y[j]) >= 1", body(ComparisonOp::Geq, binop(Op::Mul, lit(2), binop(Op::Sub, x(), y())), lit(1)), true});
    cases.push_back({"(x[i, j] + y[j]) * 0.5 - y[i] <= 0",
                     body(ComparisonOp::Leq, binop(Op::Sub, binop(Op::Mul, add(x(), y()), flit(0.5)), sub(var("y"), {i()})), lit(0)),
                     true});
    // x[i, j] cancels and leaves y[j] - y[i]: for i = 0, j = 1 that is y[1] - y[0], and on the
    // diagonal these two cancel as well, so the row ends up with no terms at all.
    cases.push_back({"x[i, j] + y[j] - x[i, j] == y[i] (terms removed and moved)",
                     body(ComparisonOp::Eql, binop(Op::Sub, add(x(), y()), x()), sub(var("y"), {i()})), true});
    // Only y[i] survives. Since >= is lowered as the right side minus the left, its coefficient in
    // the row is -1.
    cases.push_back({"0 * x[i, j] + 1e-20 * y[j] + y[i] >= 0 (zero factors)",
                     body(ComparisonOp::Geq, add(add(binop(Op::Mul, lit(0), x()), binop(Op::Mul, flit(1e-20), y())), sub(var("y"), {i()})),
                          lit(0)),
                     true});
    // Both products multiply 0.1 by 3, which does not give exactly 0.3 in floating point. same_row
    // compares bits, so a road that folded the factors differently could be told apart.
    cases.push_back({"x[i, j] * 0.1 * 3 + 0.1 * (y[j] * 3) >= A[j, i] (constants folded from the left)",
                     body(ComparisonOp::Geq,
                          add(binop(Op::Mul, binop(Op::Mul, x(), flit(0.1)), lit(3)), binop(Op::Mul, flit(0.1), binop(Op::Mul, y(), lit(3)))),
                          sub(var("A"), {j(), i()})),
                     true});
    // Grouping three float factors as (0.1 * 3) * 0.7 or as 0.1 * (3 * 0.7) can change the last
    // bit. This body is therefore expected not to be taken in register form on all elements.
    cases.push_back({"0.1 * (x[i, j] * 3 * 0.7) <= 1 (right factors kept in order)",
                     body(ComparisonOp::Leq, binop(Op::Mul, flit(0.1), binop(Op::Mul, binop(Op::Mul, x(), lit(3)), flit(0.7))), lit(1)),
                     false});
    // For i = 1, j = 2 and N = 3 the row is x[1, 2] + y[2] - 1: the constants 2 and -3 meet, and
    // (1 + 1) % 3 picks y[2]. For i = 0 the factor is zero and x drops out.
    cases.push_back({"i * x[i, j] + j <= N - y[(i + 1) % N]",
                     body(ComparisonOp::Leq, add(binop(Op::Mul, i(), x()), j()),
                          binop(Op::Sub, var("N"), sub(var("y"), {binop(Op::Rem, add(i(), lit(1)), var("N"))}))),
                     true});
    cases.push_back({"-(x[i, j] + y[j]) / 4 - -y[i] == A[i, j] * 2",
                     body(ComparisonOp::Eql, binop(Op::Sub, binop(Op::Div, neg(add(x(), y())), lit(4)), neg(sub(var("y"), {i()}))),
                          binop(Op::Mul, a(), lit(2))),
                     true});
    // j = 2 reads column 3 of x, so at most six of the nine elements inside the grid can be
    // registered.
    cases.push_back({"x[i, j + 1] >= 0 (an index outside the array on the last column)",
                     body(ComparisonOp::Geq, sub(var("x"), {i(), add(j(), lit(1))}), lit(0)), false});
    cases.push_back({"x[i, j] * y[j] >= 0 (a product of variables)", body(ComparisonOp::Geq, binop(Op::Mul, x(), y()), lit(0)), false});
    cases.push_back({"(x[i, j] - y[j]) + y[i] >= 0 (a sum holding a difference)",
                     body(ComparisonOp::Geq, add(binop(Op::Sub, x(), y()), sub(var("y"), {i()})), lit(0)), true});
    // Adds up to 2 * y[i] + y[j] - 1, and to 3 * y[i] - 1 on the diagonal. The terms of x and one
    // of y[j] are merged and taken out again on the way, which tests the order that such removals
    // leave behind.
    cases.push_back({"y[i] + 2 * y[j] + (x[i, j] - y[j]) + (y[i] - x[i, j]) - 1 == 0 (a sum taking differences one after another)",
                     body(ComparisonOp::Eql,
                          binop(Op::Sub,
                                add(add(add(sub(var("y"), {i()}), binop(Op::Mul, lit(2), y())), binop(Op::Sub, x(), y())),
                                    binop(Op::Sub, sub(var("y"), {i()}), x())),
                                lit(1)),
                          lit(0)),
                     true});
    cases.push_back({"x[i, j] + (y[j] - y[i] + x[i, j]) <= 0 (a sum whose right side is a sum holding a difference)",
                     body(ComparisonOp::Leq, add(x(), add(binop(Op::Sub, y(), sub(var("y"), {i()})), x())), lit(0)), false});
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A body without a template has no failed elements, as all are counted as left. The check
        // on `failed` below thus also demands that each of these bodies has a template, even those
        // not registered throughout.
        const RowCounts counts = rows_both_ways(*compiler, p, std::move(c.body), n);
        // The elements inside the arrays: all in register form, or some left to the values' road.
        if (c.registered) {
            EXPECT_EQ(counts.registered, n * n);
        } else {
            // Asks only that some element inside the arrays was not registered; whether it was
            // left or failed differs from case to case.
            EXPECT_LT(counts.registered, n * n);
        }
        // Elements beyond the arrays fail on the values' road, never in register form.
        EXPECT_GT(counts.failed, 0);
    }
}

TEST(RowTemplates, RandomRegisterFormRowsAreTheLoweredComparisons) {
    model::Problem p = declarations();
    const int64_t n = 3;
    auto compiler = Compiler::from_problem(p, data_for(3, {1, 0, -2.5, 0.1, 3, 1e-20, 0.2, 2, 4}), {});
    ASSERT_TRUE(compiler.ok()) << compiler.error().error().message();
    std::mt19937 rng(4646);
    auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<uint32_t>(k)); };
    using Op = BinaryNumericOp;
    // Either part of the pair, drawn afresh for each subscript, so x is also read on its diagonal
    // and transposed, which makes repeated terms likely.
    auto index = [&]() -> UExprBox { return pick(2) ? bvar(0, 0) : bvar(0, 1); };
    auto leaf = [&]() -> UExprBox {
        switch (pick(7)) {
            case 0: return lit(pick(5) - 2);
            // Quarters from -1.0 to 1.0, which are exact in binary; 0.1 and the like come in
            // through A.
            case 1: return flit(0.25 * (pick(9) - 4));
            case 2: return sub(var("A"), {index(), index()});
            case 3: return index();
            case 4: return sub(var("y"), {index()});
            default: return sub(var("x"), {index(), index()});
        }
    };
    // Sums, differences, products, quotients and negations, a few levels deep:
    // linear bodies and others (products of variables, division by a variable).
    std::function<UExprBox(int)> term = [&](int depth) -> UExprBox {
        // One draw in four ends a branch early, and depth 0 always does, so the recursion stops.
        // Each level at most doubles the leaves: 16 for depth 4.
        if (depth == 0 || pick(4) == 0) return leaf();
        switch (pick(6)) {
            case 0: return binop(Op::Sub, term(depth - 1), term(depth - 1));
            case 1: return neg(term(depth - 1));
            case 2: return binop(Op::Mul, term(depth - 1), term(depth - 1));
            // Two divisors in three are plain leaves. That keeps many quotients linear, while a
            // zero or a variable as divisor still occurs.
            case 3: return binop(Op::Div, term(depth - 1), pick(3) ? leaf() : term(depth - 1));
            default: return add(term(depth - 1), term(depth - 1));
        }
    };
    const ComparisonOp ops[] = {ComparisonOp::Leq, ComparisonOp::Geq, ComparisonOp::Eql};
    RowCounts total;
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(round);
        // The left side holds a variable, so that every body types as a constraint.
        UExprBox lhs = binop(pick(2) ? Op::Add : Op::Sub, sub(var("x"), {index(), index()}), term(4));
        const RowCounts counts = rows_both_ways(*compiler, p, lam2("i", "j", cmp(ops[pick(3)], std::move(lhs), term(3))), n);
        // HasFailure and not HasFatalFailure, because rows_both_ways reports through EXPECT, which
        // is not fatal. The test stops at the first body that differs, with its round in the
        // trace.
        if (HasFailure()) return;
        total.registered += counts.registered;
        total.left += counts.left;
        total.failed += counts.failed;
    }
    // All three ways are taken often (sums holding differences run in
    // register form, so fewer bodies are left to the values' road).
    EXPECT_GT(total.registered, 1000);
    // 600 bodies over 16 elements make 9600 in all. At most 7 * 600 = 4200 lie outside the grid,
    // so more than 5000 failures means that elements inside it fail as well, for example on a zero
    // divisor.
    EXPECT_GT(total.left, 500);
    EXPECT_GT(total.failed, 5000);
}

TEST(RowTemplates, SumsRunInRegisterFormAsTheirTermsLower) {
    using Op = BinaryNumericOp;
    using Fold = ast::OverloadedFoldOp;
    // Sums the body over 0 ... N - 1, with the index bound by a lambda of one parameter. The body
    // must be written for that binder, where bvar(0) is i.
    auto over_n = [](UExprBox body) { return fold(Fold::Sum, map(lam("i", std::move(body)), to_stream(var("N")))); };
    auto i = [] { return bvar(0); };
    auto y = [](UExprBox at) { return sub(var("y"), {std::move(at)}); };
    auto x_ii = [&] { return sub(var("x"), {i(), i()}); };
    struct Case {
        const char* label;
        UExprBox objective;
        bool registered;
    };
    std::vector<Case> cases;
    cases.push_back({"sum(N, i: y[i])", over_n(y(i())), true});
    cases.push_back({"sum(N, i: A[i, i] * x[i, i])", over_n(binop(Op::Mul, sub(var("A"), {i(), i()}), x_ii())), true});
    cases.push_back({"sum(N, i: sum(N, j: 2 * x[i, j] + y[j]))",
                     over_n(fold(Fold::Sum, map(lam("j", add(binop(Op::Mul, lit(2), sub(var("x"), {bvar(1), bvar(0)})), y(bvar(0)))),
                                                to_stream(var("N"))))),
                     true});
    // Two binders are open here, counted from the inside: bvar(0) is j and bvar(1) is i. The
    // helper i() above is bvar(0), so inside the inner lambda it would mean j.
    auto x_ij = [] { return sub(var("x"), {bvar(1), bvar(0)}); };
    auto over_n_n = [&](UExprBox body) { return over_n(fold(Fold::Sum, map(lam("j", std::move(body)), to_stream(var("N"))))); };
    cases.push_back({"sum(N, i: sum(N, j: 2 * x[i, j])) (a nest of ranges)", over_n_n(binop(Op::Mul, lit(2), x_ij())), true});
    cases.push_back({"sum(N, i: sum(N, j: x[i, j] * 0.5 + 0 * x[i, j])) (a nest with a zero term)",
                     over_n_n(add(binop(Op::Mul, x_ij(), flit(0.5)), binop(Op::Mul, lit(0), x_ij()))), true});
    // Both terms name the same variable and merge into 2.5 * y[i], so the row has one term for
    // each i and not two.
    cases.push_back({"sum(N, i: y[i] * 0.5 + 2 * y[i]) (one array twice)",
                     over_n(add(binop(Op::Mul, y(i()), flit(0.5)), binop(Op::Mul, lit(2), y(i())))), true});
    cases.push_back({"sum(y)", fold(Fold::Sum, var("y")), true});
    cases.push_back({"sum(A * x)", fold(Fold::Sum, binop(Op::Mul, var("A"), var("x"))), true});
    // For N = 3 this is 0.5 * (y[0] + y[1] + y[2]) + 3. The subtracted sum has only zero factors
    // and must leave no terms behind.
    cases.push_back({"sum(y * 0.5) + 3 - sum(N, i: 0 * y[i])",
                     binop(Op::Sub, add(fold(Fold::Sum, binop(Op::Mul, var("y"), flit(0.5))), lit(3)),
                           over_n(binop(Op::Mul, lit(0), y(i())))),
                     true});
    // For N = 3 the filter keeps 0 and 2, so the row is 2 * y[0] + 2 * y[2].
    cases.push_back({"sum(filter(k: k % 2 == 0, range(N)), i: y[i] + y[i])",
                     fold(Fold::Sum, map(lam("i", add(y(i()), y(i()))),
                                         to_stream(filter(lam("k", cmp(ComparisonOp::Eql, binop(Op::Rem, bvar(0), lit(2)), lit(0))),
                                                          range_to(var("N")))))),
                     true});
    // No variable occurs, so the row has a constant and no terms. Whether such a result counts as
    // a number is held against the evaluator's term further down.
    cases.push_back({"sum(N, i: A[i, i]) (numbers only)", over_n(sub(var("A"), {i(), i()})), true});
    cases.push_back({"sum(N, i: x[i, i] - y[i]) (a sum of differences)", over_n(binop(Op::Sub, x_ii(), y(i()))), true});
    cases.push_back({"sum(N, i: y[i]) + sum(N, i: 2 * y[i] - x[i, i]) (a sum taking over a sum of differences)",
                     add(over_n(y(i())), over_n(binop(Op::Sub, binop(Op::Mul, lit(2), y(i())), x_ii()))), false});
    cases.push_back({"sum(N, i: y[i] * y[i]) (products of variables)", over_n(binop(Op::Mul, y(i()), y(i()))), false});
    cases.push_back({"sum(N, i: y[0] * 2 + y[i]) (a part read by no bound variable, kept shared by the evaluator)",
                     over_n(add(binop(Op::Mul, y(lit(0)), lit(2)), y(i()))), false});
    cases.push_back({"prod(N, i: y[i])", fold(Fold::Prod, map(lam("i", y(i())), to_stream(var("N")))), false});
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        model::Problem p = declarations();
        // Each case has a problem of its own, because the objective is added to it and a
        // constraint follows later; a shared one would pile up the cases.
        ASSERT_TRUE(p.add_to_objective(c.objective).ok());
        const InstanceData data = data_for(3, {1, 0, -2.5, 0.1, 3, 1e-20, 0.2, 2, 4});
        auto compiler = Compiler::from_problem(p, data, {});
        ASSERT_TRUE(compiler.ok()) << compiler.error().error().message();
        LinearRow registered;
        bool number = false;
        auto into = eval_function_into(*compiler, p.objective, registered, number);
        ASSERT_TRUE(into.ok()) << into.error().error().message();
        // A successful result that holds no value means the function was written straight into
        // `registered`; a value in it means that this road was not taken. Failure to evaluate is a
        // third outcome, ruled out just above.
        EXPECT_EQ(!into->has_value(), c.registered);
        if (!into->has_value()) {
            // The row is the term's own lowering, term for term and bit for bit.
            auto term = eval_as_function(*compiler, p.objective);
            ASSERT_TRUE(term.ok());
            LinearRow general;
            LinearRowLowering lowering;
            ASSERT_TRUE(lowering.function(*term, general));
            EXPECT_TRUE(same_row(registered, general)) << registered.to_function().text() << " / " << general.to_function().text();
            // The flag has to be set exactly when the evaluator's term is a plain constant,
            // because the flat row alone does not tell a number from a function without terms.
            EXPECT_EQ(number, term->get_if<FunctionTerm::Constant>() != nullptr);
        }
        // The whole instance, and as a single constraint against a number, alike both ways
        // (and with A as an array of numbers).
        const InstanceData numbers = data_for(3, {1, 0, -2.5, 0.1, 3, 1e-20, 0.2, 2, 4}, true);
        // The reference stays the same for each comparison: A as values, templates off. Data form
        // and templates are thus both checked against the evaluator's road.
        EXPECT_EQ(compiled(p, data, {}, false, true), compiled(p, data, {}, false, false));
        EXPECT_EQ(compiled(p, numbers, {}, false, true), compiled(p, data, {}, false, false));
        // The same expression again, now as the left side of a constraint <= 1. It is added after
        // the objective was compared, so the compiles that follow hold both the objective and the
        // constraint.
        auto single = model::make_constraint(
            p.ns, ast::Comparison<ast::UntypedPhase>{ast::located(ComparisonOp::Leq), c.objective, lit(1), {}}, "c", std::nullopt);
        ASSERT_TRUE(single.ok()) << single.error().error().message();
        ASSERT_TRUE(p.add_constraint(ast::located(std::move(single).value()), {}).ok());
        EXPECT_EQ(compiled(p, data, {}, false, true), compiled(p, data, {}, false, false));
        EXPECT_EQ(compiled(p, numbers, {}, false, true), compiled(p, data, {}, false, false));
    }
}

//! Families cut into parts of a few elements, run on up to `threads` threads, for one scope.
class PartsSwitched {
public:
    // Saves the complete settings before replacing them, so the part sizes come back along with
    // the thread count. Parts of two elements make even a 2 x 2 grid fall into several.
    explicit PartsSwitched(size_t threads) : m_was(family_part_settings()) {
        set_family_part_settings(FamilyPartSettings{threads, 2, 1});
    }
    ~PartsSwitched() { set_family_part_settings(m_was); }

private:
    FamilyPartSettings m_was;
};

// Templates are on, and the part settings enclose the whole compile. With threads = 1 this gives
// the reference that the runs on several threads are held against.
std::string compiled_in_parts(const model::Problem& p, const InstanceData& data, const FixedVariables& fixed, bool prune,
                              size_t threads) {
    PartsSwitched parts(threads);
    return compiled(p, data, fixed, prune, true);
}

TEST(FamilyParts, RandomFamiliesGiveTheOneThreadBytesAndErrors) {
    // Families over products and ranges whose bodies read only variable
    // arrays run in parts of two elements; a subscript leaving the array
    // stops a part, and the one-thread road reports it.
    std::mt19937 rng(4646);
    // Counts the models whose one-thread compile succeeds, so that the test cannot pass on error
    // texts alone.
    int parted = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        RandomModel m = random_model(rng);
        if (HasFatalFailure()) return;
        const std::string alone = compiled_in_parts(m.problem, m.data, m.fixed, m.prune, 1);
        for (size_t threads : {2, 4}) {
            const std::string in_parts = compiled_in_parts(m.problem, m.data, m.fixed, m.prune, threads);
            const auto at = std::mismatch(in_parts.begin(), in_parts.end(), alone.begin(), alone.end());
            ASSERT_TRUE(in_parts == alone) << threads << " threads: sizes " << in_parts.size() << " and " << alone.size()
                                           << ", parted at byte " << (at.first - in_parts.begin()) << "; "
                                           << alone.substr(0, alone.rfind("error: ", 0) == 0 ? alone.size() : 0);
        }
        parted += alone.rfind("error: ", 0) != 0;
    }
    EXPECT_GT(parted, 100);
}

//! The grid family `name`: lhs <= i, over N x N.
void add_grid_family(model::Problem& p, const std::string& name, UExprBox lhs) {
    // The left side must address i and j as parts of the pair, bvar(0, 0) and bvar(0, 1). The
    // right side is i, so rows differ in their constant as well.
    add_family(p, name, to_stream(tuple({var("N"), var("N")})), lam2("i", "j", cmp(ComparisonOp::Leq, std::move(lhs), bvar(0, 0))));
}

//! x[i, j] + y[at]
UExprBox x_plus_y(UExprBox at) { return add(sub(var("x"), {bvar(0, 0), bvar(0, 1)}), sub(var("y"), {std::move(at)})); }

TEST(FamilyParts, PartsStopWhereTheTemplateLeavesAndResume) {
    struct Case {
        const char* label;
        std::function<UExprBox()> lhs;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"x[i, j] + y[j]", [] { return x_plus_y(bvar(0, 1)); }, false},
        {"x[i, j] + y[(i * j) % N]",
         [] { return x_plus_y(binop(BinaryNumericOp::Rem, binop(BinaryNumericOp::Mul, bvar(0, 0), bvar(0, 1)), var("N"))); },
         false},
        // Outside y from i + j = 12 on: a part stops there, the one-thread road reports it.
        {"x[i, j] + y[i + j - 5]", [] { return x_plus_y(binop(BinaryNumericOp::Sub, add(bvar(0, 0), bvar(0, 1)), lit(5))); },
         true},
        // A float rounded leaves the register form (for i < 3, where (j + 1) ** (i - 3)
        // is a float); the evaluator takes those elements, the parts resume after each.
        {"floor((j + 1) ** (i - 3)) * x[i, j] + y[j]",
         [] {
             // For i = 5, j = 1 the power is 2 ** 2 = 4. For i = 0, j = 1 it is 2 ** -3 = 0.125,
             // which floors to 0, so x drops out and only y[j] remains.
             UExprBox power =
                 binop(BinaryNumericOp::Pow, add(bvar(0, 1), lit(1)), binop(BinaryNumericOp::Sub, bvar(0, 0), lit(3)));
             return add(binop(BinaryNumericOp::Mul, unary(ast::UnaryNumericOp::Floor, std::move(power)),
                              sub(var("x"), {bvar(0, 0), bvar(0, 1)})),
                        sub(var("y"), {bvar(0, 1)}));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        model::Problem p = declarations();
        add_grid_family(p, "grid", c.lhs());
        if (HasFatalFailure()) return;
        // A 7 x 7 grid has 49 elements, so parts of two leave a single element over at the end.
        // The cells of A are all 1, and no body here reads them.
        const InstanceData data = data_for(7, std::vector<double>(49, 1.0));
        const std::string alone = compiled_in_parts(p, data, {}, false, 1);
        // Checks the outcome of the one-thread run before using it as the reference; two equal
        // error texts would otherwise pass for a case that is meant to compile.
        EXPECT_EQ(alone.rfind("error: ", 0) == 0, c.fails) << alone.substr(0, 200);
        EXPECT_EQ(compiled_in_parts(p, data, {}, false, 4), alone);
        // Templates off: the evaluator's road gives the same.
        EXPECT_EQ(compiled(p, data, {}, false, false), alone);
    }
}

TEST(FamilyParts, ANameDefinedAgainKeepsItsIdsAndLastBodies) {
    // The second family of one name is its first's definition again: its rows
    // take the first one's ids and replace their records, which were written whole.
    model::Problem p = declarations();
    // Both definitions of "grid" have the same body, x[i, j] + y[j] <= i, while "other" reads y[i]
    // and stands behind the repeated name.
    add_grid_family(p, "grid", x_plus_y(bvar(0, 1)));
    add_grid_family(p, "grid", x_plus_y(bvar(0, 1)));
    add_grid_family(p, "other", x_plus_y(bvar(0, 0)));
    const InstanceData data = data_for(5, std::vector<double>(25, 1.0));
    for (size_t threads : {1, 4}) {
        SCOPED_TRACE(threads);
        // Covers the compile through compiled() and the two direct evaluations below, so all three
        // run with the same thread count.
        PartsSwitched parts(threads);
        const std::string once = compiled(p, data, {}, false, true);
        ASSERT_NE(once.rfind("error: ", 0), 0u) << once;
        // A compiler that has defined every name already writes no record whole.
        auto compiler = Compiler::from_problem(p, data, {});
        ASSERT_TRUE(compiler.ok());
        auto first = compiler->eval_problem_bytes(p, {}, false, nullptr);
        // Here each name is already known to the compiler from the first evaluation. Equality with
        // `once`, which came from a fresh compiler, shows that neither the ids nor the contents of
        // the rows depend on how often the problem was evaluated.
        auto again = compiler->eval_problem_bytes(p, {}, false, nullptr);
        ASSERT_TRUE(first.ok() && again.ok());
        EXPECT_EQ(std::string(first->begin(), first->end()), once);
        EXPECT_EQ(std::string(again->begin(), again->end()), once);
    }
}

}  // namespace
}  // namespace tovelin::compiler::row_template_test
