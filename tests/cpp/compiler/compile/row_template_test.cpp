// Constraint families compiled through row templates give the bytes and errors of the evaluator's road.
#include "compiler/compile/row_template.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "compiler/compile/compiler.h"
#include "compiler/eval/eval.h"
#include "model/problem/constraint_builder.h"
#include "support/tree_builders.h"

namespace tovelin::compiler::row_template_test {
namespace {

using namespace ::tovelin::trees;
using ast::BinaryNumericOp;
using ast::ComparisonOp;
using model::Number;
using model::PrimitiveValue;

constexpr double kInf = std::numeric_limits<double>::infinity();

//! Templates on or off for one scope.
class TemplatesSwitched {
public:
    explicit TemplatesSwitched(bool on) : m_was(row_templates_enabled()) { set_row_templates_enabled(on); }
    ~TemplatesSwitched() { set_row_templates_enabled(m_was); }

private:
    bool m_was;
};

auto nat_n() { return typed_var("N", t_nat()); }

//! N, the N x N float array A and the variables x (N x N) and y (N).
model::Problem declarations() {
    model::Problem p("rows", model::ProblemSense::Minimize);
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

InstanceData data_for(uint64_t n, const std::vector<double>& a) {
    std::vector<PrimitiveValue> cells;
    for (double v : a) cells.push_back(PrimitiveValue{Number::floating(v)});
    InstanceData data;
    auto put = [&](const char* name, model::PlaceholderValue v) {
        data.emplace(Symbol(name), InstanceDataEntry{std::make_shared<const ConvertedInstanceValue>(std::move(v)), {}});
    };
    put("N", model::PlaceholderValue{PrimitiveValue{Number::integer(static_cast<int64_t>(n))}});
    put("A", model::PlaceholderValue{std::make_shared<const NdArray<PrimitiveValue>>(
                 NdArray<PrimitiveValue>::from_data({n, n}, std::move(cells)))});
    return data;
}

void add_family(model::Problem& p, const std::string& name, UExprBox domain, UExprBox body,
                std::optional<std::string> description = std::nullopt) {
    auto c = model::make_constraint_family(p.ns, name, domain, body, std::move(description));
    ASSERT_TRUE(c.ok()) << name << ": " << c.error().error().message();
    ASSERT_TRUE(p.add_constraint(ast::located(std::move(c).value()), {}).ok());
}

//! The bytes, or the error text, of compiling the problem with templates on
//! or off; bytes written as they are assembled must be those of encoding the
//! finished instance.
std::string compiled(const model::Problem& p, const InstanceData& data, const FixedVariables& fixed, bool prune,
                     bool templates) {
    TemplatesSwitched on(templates);
    auto compiler = Compiler::from_problem(p, data, fixed);
    if (!compiler.ok()) return "error: " + compiler.error().error().message();
    auto bytes = compiler->eval_problem_bytes(p, {}, prune, nullptr);
    if (!bytes.ok()) {
        return "error: " + bytes.error().error().message() + " / frames " +
               std::to_string(bytes.error().call_stack().size());
    }
    auto instance = compiler->eval_problem(p, {}, prune, nullptr);
    EXPECT_TRUE(instance.ok());
    if (instance.ok()) EXPECT_TRUE(*bytes == encode_instance(std::move(instance).value()));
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
    FixedVariables fixed;
    bool prune;
};

RandomModel random_model(std::mt19937& rng) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    RandomModel m{declarations(), {}, {}, pick(2) == 1};
    const uint64_t n = 1 + static_cast<uint64_t>(pick(4));
    std::vector<double> a(n * n);
    const double cells[] = {0.0, 1.0, -2.5, 0.1, 3.0, 1e-20, 0.2};
    for (double& v : a) v = cells[pick(7)];
    m.data = data_for(n, a);
    if (pick(5) == 0) {
        FixedValues::Map values;
        values.emplace(KeyTuple{int64_t{0}}, 1.5);
        m.fixed.emplace(Symbol("y"), FixedValues{std::move(values)});
    }
    const int families = 1 + pick(3);
    for (int f = 0; f < families; ++f) {
        const int domain_kind = pick(4);
        // i and j: the pair's parts over a product, both the one element of a
        // range, fixed indices over labels.
        auto i = [&] { return domain_kind == 0 ? bvar(0, 0) : domain_kind == 3 ? lit(0) : bvar(0); };
        auto j = [&] { return domain_kind == 0 ? bvar(0, 1) : domain_kind == 3 ? lit(static_cast<int64_t>(n) - 1) : bvar(0); };
        auto coefficient = [&]() -> UExprBox {
            switch (pick(5)) {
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
                case 4: return sub(var("x"), {i(), add(j(), lit(1))});
                default: return sub(var("y"), {binop(BinaryNumericOp::Rem, add(i(), lit(1)), var("N"))});
            }
        };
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
        for (int t = pick(4); t > 0; --t) {
            lhs = binop(pick(2) ? BinaryNumericOp::Add : BinaryNumericOp::Sub, std::move(lhs), term());
        }
        UExprBox rhs = pick(2) ? term() : coefficient();
        const ComparisonOp ops[] = {ComparisonOp::Leq, ComparisonOp::Geq, ComparisonOp::Eql};
        UExprBox body = cmp(ops[pick(3)], std::move(lhs), std::move(rhs));
        UExprBox range = range_to(var("N"));
        UExprBox domain;
        switch (domain_kind) {
            case 0: domain = to_stream(tuple({var("N"), var("N")})); break;
            case 1: domain = std::move(range); break;
            case 3: domain = list({slit("a"), slit("b")}); break;
            default:
                domain = filter(lam("k", cmp(ComparisonOp::Eql, binop(BinaryNumericOp::Rem, bvar(0), lit(2)), lit(0))),
                                std::move(range));
        }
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
        const std::string general = compiled(m.problem, m.data, m.fixed, m.prune, false);
        const std::string templated = compiled(m.problem, m.data, m.fixed, m.prune, true);
        // The first byte where they part, rather than two large byte strings.
        const auto parted = std::mismatch(templated.begin(), templated.end(), general.begin(), general.end());
        ASSERT_TRUE(templated == general) << "sizes " << templated.size() << " and " << general.size() << ", parted at byte "
                                          << (parted.first - templated.begin()) << "; "
                                          << general.substr(0, general.rfind("error: ", 0) == 0 ? general.size() : 0);
        (general.rfind("error: ", 0) == 0 ? failed : compiled_ok) += 1;
    }
    // Both roads are exercised: models that compile and models that fail.
    EXPECT_GT(compiled_ok, 100);
    EXPECT_GT(failed, 10);
}

TEST(RowTemplates, TakeAffineBodiesAndLeaveOthersToTheEvaluator) {
    model::Problem p = declarations();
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
    // A fold inside the body is left to the evaluator.
    cases.push_back({"sum(y) >= i + 1", body(fold(ast::OverloadedFoldOp::Sum, var("y"))), false});
    auto compiler = Compiler::from_problem(p, data_for(2, {1, 2, 3, 4}), {});
    ASSERT_TRUE(compiler.ok()) << compiler.error().error().message();
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto family = model::make_constraint_family(p.ns, "c", to_stream(tuple({var("N"), var("N")})), c.body, std::nullopt);
        ASSERT_TRUE(family.ok()) << family.error().error().message();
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
        auto value = row->run(element(1, 0));
        ASSERT_TRUE(value.has_value());
        EXPECT_NE(value->get_if<EvalValue::Comparison>(), nullptr);
        EXPECT_FALSE(row->run(element(2, 0)).has_value());
    }
}

}  // namespace
}  // namespace tovelin::compiler::row_template_test
