// Detection over whole problems: the hints of small models, the options, the
// errors with their frames and the run report.
#include "constraint_detection/detect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "constraint_detection/constraint_sources.h"
#include "constraint_detection/model_analysis.h"
#include "engine_rules/conversion/detection_to_term.h"
#include "model/problem/constraint_builder.h"
#include "support/tree_builders.h"

namespace tovelin::detection::detect_test {
namespace {

using namespace ::tovelin::trees;
using ast::ComparisonOp;
using engine::ConstraintDomain;
using engine::ConstraintHint;
using engine::ConstraintInstances;
using engine::ConstraintSources;
using engine::DetectionExpr;
using engine::DetectionExprBox;
using engine::HintKind;
using engine::Variables;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a decision variable whose one lower and one upper bound hold for all its entries. Empty
// dims give a scalar, and {2, 2} gives a matrix.
model::DecisionVariable variable(const char* name, std::vector<int64_t> dims, model::DecisionVarKind kind,
                                 double lower, double upper) {
    std::vector<TExprBox> shape;
    for (int64_t d : dims) shape.push_back(typed_int(d));
    return model::DecisionVariable{Symbol(name),
                                   model::DecisionVarRepr{model::DecisionVarRepr::Array{{std::move(shape), {}}}},
                                   kind,
                                   {model::DecisionVarBound::Kind::Scalar, typed_float(lower)},
                                   {model::DecisionVarBound::Kind::Scalar, typed_float(upper)},
                                   {},
                                   {}};
}

//! A problem with the binary vector x of length n.
model::Problem binaries(int64_t n) {
    model::Problem p("p", model::ProblemSense::Minimize);
    // EXPECT is used because ASSERT needs a function returning void, and this one returns the
    // problem.
    EXPECT_TRUE(p.ns.add_decision_variable(ast::located(variable("x", {n}, model::DecisionVarKind::Binary, 0, 1))).ok());
    return p;
}

// Builds the constraint lhs op rhs against the problem's namespace and adds it under `name`.
// Variables used in lhs and rhs are declared before this is called. A failed ASSERT leaves this
// helper alone; the calling test goes on.
void add_single(model::Problem& p, const std::string& name, ComparisonOp op, UExprBox lhs, UExprBox rhs,
                ast::SourceSpan at = {}) {
    auto c = model::make_constraint(p.ns, ast::Comparison<ast::UntypedPhase>{ast::located(op), lhs, rhs, {}}, name,
                                    std::nullopt);
    ASSERT_TRUE(c.ok()) << name << ": " << c.error().error().message();
    ASSERT_TRUE(p.add_constraint(ast::located(std::move(c).value(), at), {}).ok());
}

// Adds one constraint for each element of `domain`. `body` is a lambda from an element to a
// comparison, and inside it bvar(0) is that element.
void add_family(model::Problem& p, const std::string& name, UExprBox domain, UExprBox body) {
    auto c = model::make_constraint_family(p.ns, name, domain, body, std::nullopt);
    ASSERT_TRUE(c.ok()) << name << ": " << c.error().error().message();
    ASSERT_TRUE(p.add_constraint(ast::located(std::move(c).value()), {}).ok());
}

UExprBox x_at(UExprBox i) { return sub(var("x"), {std::move(i)}); }
//! x[0] + x[1] + ... + x[n-1], written out.
UExprBox explicit_sum(int64_t n) {
    // The sum nests to the left, as (x[0] + x[1]) + x[2] for n = 3. It starts from x[0], so n must
    // be at least 1.
    UExprBox s = x_at(lit(0));
    for (int64_t i = 1; i < n; ++i) s = add(s, x_at(lit(i)));
    return s;
}

// ---- hints as text -----------------------------------------------------------------------------

//! A term as a subscript reads: numbers, names, tuples; anything else "?".
std::string term_text(const DetectionExprBox& t) {
    if (const auto* s = t->get_if<DetectionExpr::Scalar>()) {
        std::ostringstream out;
        out << s->value.value;
        return out.str();
    }
    if (const auto* f = t->get_if<DetectionExpr::FVar>()) return std::string(f->name.str());
    if (const auto* v = t->get_if<DetectionExpr::Var>()) return std::string(v->var.name.str());
    return "?";
}

// Joins the terms with commas inside brackets, so the subscripts 0 and 1 read `[0,1]`. An empty
// list reads `[]`, which is why callers that may hold an unsubscripted variable test for that
// first.
std::string subscripts_text(const std::vector<DetectionExprBox>& subs) {
    std::string out;
    for (const DetectionExprBox& s : subs) out += (out.empty() ? "" : ",") + term_text(s);
    return "[" + out + "]";
}

// Names the constraints behind a hint, separated by spaces. An instantiated source shows its
// subscripts and a whole family shows `[*]`, as in `rows[*]`; other domains leave the bare name.
// The domain's own expression isn't printed, so a filtered family looks like an unfiltered one.
std::string sources_text(const ConstraintSources& sources) {
    std::string out;
    for (const engine::ConstraintSource& s : sources) {
        out += (out.empty() ? "" : " ") + s.name;
        if (const auto* i = std::get_if<ConstraintDomain::Instantiated>(&s.domain.node)) {
            out += subscripts_text(i->subscripts);
        } else if (std::holds_alternative<ConstraintDomain::Family>(s.domain.node)) {
            out += "[*]";
        }
    }
    return out;
}

// Walks the union tree left before right, so the text keeps the order in which the detection
// joined the variables, and the tests pin that order. A family is put in braces and a stream gets
// a trailing `*`. std::get throws if the node is none of the four.
std::string variables_text(const Variables& v) {
    if (const auto* var = std::get_if<Variables::Var>(&v.node)) {
        return std::string(var->var.str()) + (var->subs.empty() ? "" : subscripts_text(var->subs));
    }
    if (const auto* u = std::get_if<Variables::Union>(&v.node)) {
        return variables_text(*u->left) + " " + variables_text(*u->right);
    }
    if (const auto* f = std::get_if<Variables::Family>(&v.node)) return "{" + variables_text(*f->body) + "}";
    return std::string(std::get<Variables::Stream>(v.node).body.str()) + "*";
}

// Mirrors variables_text for the big-M constraints. Any other alternative gives an empty text,
// which leaves two spaces between `/` and `:` in hints such as `SOS1 atmost /  : x[2] x[1] x[0]`.
std::string instances_text(const ConstraintInstances& c) {
    if (const auto* i = std::get_if<ConstraintInstances::Instance>(&c.node)) {
        return i->instance.name + (i->instance.subscripts.empty() ? "" : subscripts_text(i->instance.subscripts));
    }
    if (const auto* u = std::get_if<ConstraintInstances::Union>(&c.node)) {
        return instances_text(*u->left) + " " + instances_text(*u->right);
    }
    if (const auto* f = std::get_if<ConstraintInstances::Family>(&c.node)) return "{" + instances_text(*f->body) + "}";
    return "";
}

//! "one-hot <sources> : <variables>" or "SOS1 <sources> / <big-M> : <variables>".
std::string hint_text(const ConstraintHint& h) {
    // The two kinds keep their parts in different fields: a one-hot hint has its sources and its
    // sum, an SOS1 hint adds the big-M constraints between them.
    if (const auto* one_hot = std::get_if<ConstraintHint::OneHot>(&h.node)) {
        return "one-hot " + sources_text(one_hot->sources) + " : " + variables_text(one_hot->binary_sum);
    }
    const auto& sos1 = std::get<ConstraintHint::Sos1>(h.node);
    return "SOS1 " + sources_text(sos1.binary_var_source) + " / " + instances_text(sos1.big_m_source) + " : " +
           variables_text(sos1.variables);
}

// The defaults, 10 iterations and both hint kinds, suit most tests here; a case that studies a
// limit passes its own values.
engine::ConstraintDetectionOptions options(std::optional<uint64_t> max_iter = 10,
                                           std::vector<HintKind> kinds = {HintKind::OneHot, HintKind::Sos1}) {
    engine::ConstraintDetectionOptions o;
    o.max_iter = max_iter;
    for (HintKind k : kinds) o.hints.insert(k);
    return o;
}

// Runs the detection and drains its hints into texts, in the order they come. A failed detection
// is recorded as a test failure and returns an empty list, so a case that expects no hints can't
// pass because of an error.
std::vector<std::string> hints(const model::Problem& p, const engine::ConstraintDetectionOptions& o = options()) {
    auto detected = detect_constraint_hints(p, o);
    EXPECT_TRUE(detected.ok()) << (detected.ok() ? "" : detected.error().error().message());
    std::vector<std::string> out;
    // The result must not be read when it holds an error, and the loop below would do so.
    if (!detected.ok()) return out;
    while (auto h = detected->next()) out.push_back(hint_text(*h));
    return out;
}

TEST(DetectConstraintHints, NoConstraintsNoHints) {
    // The first problem has a variable but no constraint, the second has neither.
    EXPECT_EQ(hints(binaries(3)), std::vector<std::string>{});
    EXPECT_EQ(hints(model::Problem("empty", model::ProblemSense::Maximize)), std::vector<std::string>{});
}

TEST(DetectConstraintHints, ExplicitSumEqualToOneIsOneHot) {
    model::Problem p = binaries(3);
    // The sum is written x[0], x[1], x[2] and the hint lists it in reverse. The comparison is on
    // the exact text, so a change in the extraction order shows up here.
    add_single(p, "pick", ComparisonOp::Eql, explicit_sum(3), lit(1));
    EXPECT_EQ(hints(p), std::vector<std::string>{"one-hot pick : x[2] x[1] x[0]"});
}

}  // namespace
}  // namespace tovelin::detection::detect_test

namespace tovelin::detection::detect_test {
namespace {

// One row of the table below. `build` extends a problem that already has the binary vector x of
// length 3, and `hints` gives the expected texts in order.
struct HintCase {
    const char* what;
    std::function<void(model::Problem&)> build;
    engine::ConstraintDetectionOptions options;
    std::vector<std::string> hints;
};

TEST(DetectConstraintHints, HintsOfSmallModels) {
    auto eq1 = [](const char* name, UExprBox lhs) {
        // The copy capture matters: the returned builder runs after eq1 has returned, when its
        // parameters no longer exist.
        return [=](model::Problem& p) { add_single(p, name, ComparisonOp::Eql, lhs, lit(1)); };
    };
    // x is a 2 x 2 binary matrix in the family cases.
    auto matrix = [](model::Problem& p) {
        ASSERT_TRUE(
            p.ns.add_decision_variable(ast::located(variable("y", {2, 2}, model::DecisionVarKind::Binary, 0, 1))).ok());
    };
    auto y_at = [](UExprBox i, UExprBox j) { return sub(var("y"), {std::move(i), std::move(j)}); };
    // The sense of the comparison decides the kind: a sum of binaries equal to 1 gives a one-hot
    // hint, and the same sum at most 1 gives an SOS1 hint. A coefficient of 0.5 on one term, as in
    // x[0] + 0.5 * x[1] == 1, gives neither.
    const HintCase cases[] = {
        {"x[0] + x[1] + x[2] == 1", eq1("pick", explicit_sum(3)), options(), {"one-hot pick : x[2] x[1] x[0]"}},
        {"x[0] + x[1] + x[2] <= 1",
         [](model::Problem& p) { add_single(p, "atmost", ComparisonOp::Leq, explicit_sum(3), lit(1)); }, options(),
         {"SOS1 atmost /  : x[2] x[1] x[0]"}},
        {"mixed coefficients", eq1("mixed", add(x_at(lit(0)), binop(ast::BinaryNumericOp::Mul, flit(0.5), x_at(lit(1))))),
         options(), {}},
        {"a family over range(2)",
         [&](model::Problem& p) {
             matrix(p);
             // For i in 0 and 1 this states y[i,0] + y[i,1] == 1. The family is detected as a
             // whole, so there is one hint with the symbol i in its subscripts and not one for
             // each row.
             add_family(p, "rows", range_to(lit(2)),
                        lam("i", cmp(ComparisonOp::Eql, add(y_at(bvar(0), lit(0)), y_at(bvar(0), lit(1))), lit(1))));
         },
         options(), {"one-hot rows[*] : y[i,1] y[i,0]"}},
        {"a filtered family",
         [&](model::Problem& p) {
             matrix(p);
             // The filter keeps the i with i != 1, so of 0 and 1 only 0 remains.
             add_family(p, "some", filter(lam("i", cmp(ComparisonOp::Neq, bvar(0), lit(1))), range_to(lit(2))),
                        lam("i", cmp(ComparisonOp::Eql, add(y_at(bvar(0), lit(0)), y_at(bvar(0), lit(1))), lit(1))));
         },
         options(), {"one-hot some[*] : y[i,1] y[i,0]"}},
        {"a family of rows with big-M families at its members",
         [&](model::Problem& p) {
             // rows: u[i] + v[i] <= 1; mu, mv: zu[k] <= 10 u[k], zv[k] <= 10 v[k], all over the length 2 of the
             // vectors (a range would be another term than the length their bounds know).
             for (const char* b : {"u", "v"}) {
                 // Each pass declares a binary vector and its continuous partner: u with zu, then
                 // v with zv. The partner's upper bound of 10 equals the factor in the families
                 // added below.
                 ASSERT_TRUE(
                     p.ns.add_decision_variable(ast::located(variable(b, {2}, model::DecisionVarKind::Binary, 0, 1))).ok());
                 ASSERT_TRUE(p.ns.add_decision_variable(ast::located(variable(
                                                            (std::string("z") + b).c_str(), {2},
                                                            model::DecisionVarKind::Continuous, 0, 10)))
                                 .ok());
             }
             add_family(p, "rows", lit(2),
                        lam("i", cmp(ComparisonOp::Leq, add(sub(var("u"), {bvar(0)}), sub(var("v"), {bvar(0)})), lit(1))));
             for (const char* b : {"u", "v"}) {
                 const std::string bounded = std::string("z") + b;
                 // Adds mu and mv, whose members bound zu[k] by 10 * u[k] and zv[k] by 10 * v[k].
                 // Two hints are expected: one over the binaries alone, and one that carries the
                 // same exclusivity over to zu and zv and names both families.
                 add_family(p, std::string("m") + b, lit(2),
                            lam("k", cmp(ComparisonOp::Leq, sub(var(bounded), {bvar(0)}),
                                         binop(ast::BinaryNumericOp::Mul, lit(10), sub(var(b), {bvar(0)})))));
             }
         },
         options(), {"SOS1 rows[*] /  : v[i] u[i]", "SOS1 rows[*] / mv[i] mu[i] : zv[i] zu[i]"}},
        {"two constraints, max_hints 1",
         [&](model::Problem& p) {
             // Both constraints are one-hot on their own. With max_hints at 1 the hint of `a` is
             // returned and that of `b` is not.
             eq1("a", explicit_sum(2))(p);
             add_single(p, "b", ComparisonOp::Eql, add(x_at(lit(1)), x_at(lit(2))), lit(1));
         },
         [] {
             auto o = options();
             o.max_hints = 1;
             return o;
         }(),
         {"one-hot a : x[1] x[0]"}},
        {"max_hints 0", eq1("pick", explicit_sum(3)),
         [] {
             auto o = options();
             // Zero is a limit like any other and yields an empty list; it doesn't mean unlimited.
             o.max_hints = 0;
             return o;
         }(),
         {}},
        {"max_iter 0", eq1("pick", explicit_sum(3)), options(0), {}},
        {"no hint kinds", eq1("pick", explicit_sum(3)), options(10, {}), {}},
        {"only SOS1 asked for", eq1("pick", explicit_sum(3)), options(10, {HintKind::Sos1}), {}},
    };
    for (const HintCase& c : cases) {
        // A new problem for each row keeps the variables and constraints of one case out of the
        // next.
        model::Problem p = binaries(3);
        c.build(p);
        EXPECT_EQ(hints(p, c.options), c.hints) << c.what;
    }
}

// The constraints and the types of their parts load as one batch whose terms
// are stored once each; written out, every term in full at each of its
// places, the batch must fill the engine alike: the same rows, in the same
// order, with the same ids, before the schedule and after it.
TEST(DetectConstraintHints, StoredTermsLoadTheRowsOfTheActionsWrittenOut) {
    using ModelBuild = std::function<void(model::Problem&)>;
    // Returns a builder that owns copies of its operands, because the table stores it and runs it
    // later.
    auto single = [](const char* name, ComparisonOp op, UExprBox lhs, UExprBox rhs) -> ModelBuild {
        return [=](model::Problem& p) { add_single(p, name, op, lhs, rhs); };
    };
    auto scaled = [](double c, int64_t i) { return binop(ast::BinaryNumericOp::Mul, flit(c), x_at(lit(i))); };
    // `count` constraints added one by one, each a sum of one to three parts
    // (entries of x, of an integer matrix y and of a continuous vector z, some
    // scaled) compared with an integer or a float.
    auto one_by_one = [&](uint64_t seed, int count) -> ModelBuild {
        return [=](model::Problem& p) {
            ASSERT_TRUE(
                p.ns.add_decision_variable(ast::located(variable("y", {3, 2}, model::DecisionVarKind::Integer, 0, 4))).ok());
            ASSERT_TRUE(
                p.ns.add_decision_variable(ast::located(variable("z", {3}, model::DecisionVarKind::Continuous, -1, 1)))
                    .ok());
            // The standard fixes the output sequence of mt19937_64 for a given seed but not that
            // of its distributions, so numbers are drawn by a plain remainder.
            std::mt19937_64 draw(seed);
            // Gives a number from 0 to n - 1, so n must not be 0. The slight bias of the remainder
            // doesn't matter for choosing shapes.
            auto below = [&](uint64_t n) { return static_cast<int64_t>(draw() % n); };
            const double factors[] = {2.0, 0.5, 1.5, 3.0};
            const ComparisonOp ops[] = {ComparisonOp::Leq, ComparisonOp::Geq, ComparisonOp::Eql};
            // Draws one summand: an entry of x, y or z, or an entry of x scaled by one of the
            // factors. The ranges of below() match the declared lengths, so the subscripts stay
            // inside the variables.
            auto part = [&]() -> UExprBox {
                switch (below(4)) {
                    case 0: return x_at(lit(below(3)));
                    case 1: return sub(var("y"), {lit(below(3)), lit(below(2))});
                    case 2: return sub(var("z"), {lit(below(3))});
                    default: return scaled(factors[below(4)], below(3));
                }
            };
            for (int k = 0; k < count; ++k) {
                UExprBox lhs = part();
                // The count is drawn once, before the loop, and is 0, 1 or 2; with the first part
                // that makes a sum of one to three parts.
                for (int64_t extra = below(3); extra > 0; --extra) lhs = add(lhs, part());
                // The right side is an integer from 0 to 2 or a float from 0.0 to 2.0 in steps of
                // 0.5. Equal values such as 1 and 1.0 can thus meet in one batch with different
                // types.
                UExprBox rhs = below(2) == 0 ? lit(below(3)) : flit(0.5 * static_cast<double>(below(5)));
                add_single(p, "c" + std::to_string(k), ops[below(3)], lhs, rhs);
            }
        };
    };
    UExprBox doubled = x_at(lit(0));
    // Each step uses the previous sum as both operands, so 60 shared additions stand for 2^60
    // occurrences of x[0]. Work that visits each occurrence instead of each shared node would not
    // finish.
    for (int i = 0; i < 60; ++i) doubled = add(doubled, doubled);
    const struct {
        const char* what;
        std::vector<ModelBuild> constraints;
    } cases[] = {
        {"one constraint", {single("c", ComparisonOp::Leq, add(x_at(lit(0)), x_at(lit(1))), lit(1))}},
        {"many constraints over shared parts",
         {single("a", ComparisonOp::Eql, explicit_sum(3), lit(1)), single("b", ComparisonOp::Leq, explicit_sum(2), lit(1)),
          single("c", ComparisonOp::Leq, add(x_at(lit(1)), x_at(lit(2))), lit(1)),
          single("d", ComparisonOp::Geq, explicit_sum(3), lit(0)), single("e", ComparisonOp::Eql, explicit_sum(3), lit(1))}},
        {"0.0 and -0.0",
         {single("z", ComparisonOp::Leq, add(x_at(lit(0)), scaled(0.0, 1)), flit(1.0)),
          single("n", ComparisonOp::Leq, add(x_at(lit(0)), scaled(-0.0, 1)), flit(-0.0))}},
        {"-0.0 alone", {single("n", ComparisonOp::Geq, add(x_at(lit(0)), x_at(lit(1))), flit(-0.0))}},
        {"a family beside single constraints",
         {[](model::Problem& p) {
              add_family(p, "pairs", range_to(lit(2)),
                         lam("i", cmp(ComparisonOp::Leq, add(x_at(bvar(0)), x_at(lit(2))), lit(1))));
          },
          single("s", ComparisonOp::Eql, explicit_sum(3), lit(1))}},
        // A constraint left out for its size writes nothing into the batch,
        // before the constraints after it are written.
        {"a constraint too large to convert among others",
         {single("a", ComparisonOp::Leq, add(x_at(lit(0)), x_at(lit(1))), lit(1)),
          single("huge", ComparisonOp::Leq, doubled, lit(1)), single("b", ComparisonOp::Eql, explicit_sum(3), lit(1)),
          one_by_one(0xd0b1e, 200)}},
        {"one by one constraints of random shapes", {one_by_one(0x5eed, 40)}},
        {"one by one constraints of other random shapes", {one_by_one(0xfeed, 40)}},
        // Past the first 64 constraints the type table makes room for the rest,
        // as many entries again each as those 64 took.
        {"many one by one constraints of random shapes", {one_by_one(0xbeef, 300)}},
    };
    // Loads each problem in both ways and compares the engine's tables one by one.
    for (const auto& c : cases) {
        model::Problem p = binaries(3);
        for (const ModelBuild& b : c.constraints) b(p);
        // With 0 iterations the tables are compared as loaded, and with 10 after the rules have
        // run, where a difference in ids or row order could have spread.
        for (std::optional<uint64_t> iterations : {std::optional<uint64_t>(0), std::optional<uint64_t>(10)}) {
            // The setter returns the previous setting. It is put back before the assertions below,
            // because a failed ASSERT leaves the test at once and would carry the changed mode
            // into later tests.
            const bool before = set_loading_written_out(true);
            auto written = detection_egraph_tables(p, options(iterations));
            set_loading_written_out(false);
            auto stored = detection_egraph_tables(p, options(iterations));
            set_loading_written_out(before);
            ASSERT_TRUE(written.ok()) << c.what;
            ASSERT_TRUE(stored.ok()) << c.what;
            // The loop reads both lists at the same position, so the sizes have to agree first.
            ASSERT_EQ(stored->size(), written->size()) << c.what;
            size_t rows = 0;
            for (size_t t = 0; t < stored->size(); ++t) {
                const EngineTableDigest& a = (*stored)[t];
                const EngineTableDigest& b = (*written)[t];
                EXPECT_EQ(a.name, b.name) << c.what;
                EXPECT_EQ(a.rows, b.rows) << c.what << ", " << a.name;
                // The digest stands for a table's contents: two tables may have the same number of
                // rows and still differ in them.
                EXPECT_EQ(a.digest, b.digest) << c.what << ", " << a.name;
                rows += a.rows;
            }
            // Without this, two runs that both loaded nothing would count as agreeing.
            EXPECT_GT(rows, 0u) << c.what;
        }
    }
}

// A variable met again, with the same type, joins and converts its type once:
// the engine must be filled as when every node's type is joined and converted
// where it is met.
TEST(DetectConstraintHints, TypesRecordedOnceLoadTheRowsOfEveryNodeRecorded) {
    using ModelBuild = std::function<void(model::Problem&)>;
    auto y_at = [](UExprBox i, UExprBox j) { return sub(var("y"), {std::move(i), std::move(j)}); };
    // This y has four rows and two columns, larger than in the tests above, so that more
    // constraints can meet the same variable with other subscripts.
    auto matrix = [](model::Problem& p) {
        ASSERT_TRUE(
            p.ns.add_decision_variable(ast::located(variable("y", {4, 2}, model::DecisionVarKind::Binary, 0, 1))).ok());
    };
    const struct {
        const char* what;
        ModelBuild build;
    } cases[] = {
        {"rows of a matrix one by one",
         [&](model::Problem& p) {
             matrix(p);
             // Adds r0 to r3, each saying y[i,0] + y[i,1] <= 1. The variable y and the literals 0
             // and 1 come back in each of them with unchanged types, which is the situation the
             // shortcut is for.
             for (int64_t i = 0; i < 4; ++i) {
                 add_single(p, "r" + std::to_string(i), ComparisonOp::Leq, add(y_at(lit(i), lit(0)), y_at(lit(i), lit(1))),
                            lit(1));
             }
         }},
        {"a vector and a matrix over shared literals",
         [&](model::Problem& p) {
             matrix(p);
             // The literals 1 and 2 serve as subscripts of both x and y, and 1 and 0 also as right
             // sides, so one literal is met in several roles.
             add_single(p, "a", ComparisonOp::Eql, explicit_sum(3), lit(1));
             add_single(p, "b", ComparisonOp::Leq, add(x_at(lit(1)), y_at(lit(1), lit(1))), flit(1.5));
             add_single(p, "c", ComparisonOp::Geq, add(y_at(lit(2), lit(0)), x_at(lit(2))), lit(0));
         }},
        {"a literal whose entry widens between its meetings",
         [&](model::Problem& p) {
             matrix(p);
             // 2 as a natural, then as a float (its entry rewritten), then as a natural again.
             add_single(p, "a", ComparisonOp::Leq, add(x_at(lit(1)), y_at(lit(1), lit(1))), lit(2));
             add_single(p, "b", ComparisonOp::Geq, x_at(lit(1)), flit(2.0));
             add_single(p, "c", ComparisonOp::Leq, add(y_at(lit(2), lit(0)), x_at(lit(2))), lit(2));
         }},
        {"a literal met again, then widened, then met after a constraint left out",
         [&](model::Problem& p) {
             matrix(p);
             // 2 three times as a natural (its later meetings change nothing),
             // then as a float, then as a natural again past a constraint
             // whose entries are dropped, 7's among them (met there often
             // enough for a meeting to be known to change nothing), and 7
             // again: its entry is made anew. Constraints are converted in the
             // order of their names, "b2" between "b" and "c".
             add_single(p, "a", ComparisonOp::Leq, add(y_at(lit(2), lit(0)), y_at(lit(2), lit(1))), lit(2));
             add_single(p, "b", ComparisonOp::Geq, x_at(lit(2)), flit(2.0));
             UExprBox doubled = y_at(lit(2), lit(1));
             // Doubling y[2,1] sixty times makes the right side too large to convert, while the
             // left side with its two 7s is small.
             for (int i = 0; i < 60; ++i) doubled = add(doubled, doubled);
             // Its left side is converted and recorded before its right side is found too large.
             add_single(p, "b2", ComparisonOp::Leq, add(add(x_at(lit(0)), lit(7)), lit(7)), doubled);
             add_single(p, "c", ComparisonOp::Leq, add(y_at(lit(2), lit(0)), x_at(lit(2))), lit(2));
             add_single(p, "d", ComparisonOp::Leq, x_at(lit(1)), lit(7));
         }},
        {"a family beside rows",
         [&](model::Problem& p) {
             matrix(p);
             // The family's subscript is a bound variable and that of the single row is the
             // literal 3, so y is met under a binder and outside one.
             add_family(p, "rows", range_to(lit(2)),
                        lam("i", cmp(ComparisonOp::Leq, add(y_at(bvar(0), lit(0)), y_at(bvar(0), lit(1))), lit(1))));
             add_single(p, "s", ComparisonOp::Leq, add(y_at(lit(3), lit(0)), y_at(lit(3), lit(1))), lit(1));
         }},
    };
    for (const auto& c : cases) {
        model::Problem p = binaries(3);
        c.build(p);
        for (std::optional<uint64_t> iterations : {std::optional<uint64_t>(0), std::optional<uint64_t>(10)}) {
            // With false, the type of each node is recorded where it is met; this is the reference
            // run. The setting is global to the process, so the old value is saved here and put
            // back once both runs are done and before any assertion can leave the test.
            const bool before = engine::set_type_recordings_kept(false);
            auto each = detection_egraph_tables(p, options(iterations));
            engine::set_type_recordings_kept(true);
            auto once = detection_egraph_tables(p, options(iterations));
            engine::set_type_recordings_kept(before);
            ASSERT_TRUE(each.ok()) << c.what;
            ASSERT_TRUE(once.ok()) << c.what;
            // Sizes first, since the loop indexes both results with t.
            ASSERT_EQ(once->size(), each->size()) << c.what;
            size_t rows = 0;
            for (size_t t = 0; t < once->size(); ++t) {
                EXPECT_EQ((*once)[t].name, (*each)[t].name) << c.what;
                EXPECT_EQ((*once)[t].rows, (*each)[t].rows) << c.what << ", " << (*once)[t].name;
                EXPECT_EQ((*once)[t].digest, (*each)[t].digest) << c.what << ", " << (*once)[t].name;
                rows += (*once)[t].rows;
            }
            // Shows that the comparison covered actual rows and not two empty engines.
            EXPECT_GT(rows, 0u) << c.what;
        }
    }
}

// Every run starts from a copy of one engine declared for the process: what a
// run declares or derives (its rules, facts, hint kinds, a failure half way)
// must not reach the next one.
TEST(DetectConstraintHints, RunsInTurnLeaveNothingForTheNext) {
    // Builds the problem anew on each call, so that a difference between two runs can't come from
    // a problem changed by an earlier one.
    auto mixed = [] {
        model::Problem p = binaries(3);
        add_single(p, "pick", ComparisonOp::Eql, explicit_sum(3), lit(1));
        add_single(p, "pair", ComparisonOp::Leq, add(x_at(lit(1)), x_at(lit(2))), lit(1));
        return p;
    };
    auto failing = [] {
        model::Problem p = binaries(3);
        add_single(p, "pick", ComparisonOp::Eql, explicit_sum(3), lit(1));
        // The NaN upper bound makes the detection fail, although the constraint beside it is well
        // formed.
        EXPECT_TRUE(p.ns.add_decision_variable(
                            ast::located(variable("z", {}, model::DecisionVarKind::Continuous, 0, std::nan(""))))
                        .ok());
        return p;
    };
    // The order of hints and variables is that of a run limited to 5 iterations; it isn't the
    // reversed order seen with the default of 10.
    const std::vector<std::string> both = {"SOS1 pair /  : x[2] x[1]", "one-hot pick : x[0] x[2] x[1]"};
    EXPECT_EQ(hints(mixed(), options(5)), both);
    // The failing run comes straight after a good one, and the runs that follow must not notice
    // it.
    EXPECT_FALSE(detect_constraint_hints(failing(), options(5)).ok());
    // Asking for one kind and then the other shows that neither the rules nor the hints of an
    // earlier run remain: each run returns its own kind alone.
    EXPECT_EQ(hints(mixed(), options(5, {HintKind::Sos1})), std::vector<std::string>{"SOS1 pair /  : x[2] x[1]"});
    EXPECT_EQ(hints(mixed(), options(5, {HintKind::OneHot})),
              std::vector<std::string>{"one-hot pick : x[0] x[2] x[1]"});
    // One iteration is too few to reach either hint. If facts derived by the earlier runs had
    // stayed, hints would appear here.
    EXPECT_EQ(hints(mixed(), options(1)), std::vector<std::string>{});
    // Repeats the first run after a failure, two narrowed runs and a short one, and expects the
    // same result.
    EXPECT_EQ(hints(mixed(), options(5)), both);
}

TEST(DetectConstraintHints, DoubledExpressionIsLeftOutQuickly) {
    model::Problem p = binaries(3);
    UExprBox doubled = x_at(lit(0));
    // The tree shares its nodes, so building it takes 60 steps, but it stands for 2^60 occurrences
    // of x[0]. A walk without a size limit would not end in practice.
    for (int i = 0; i < 60; ++i) doubled = add(doubled, doubled);
    add_single(p, "huge", ComparisonOp::Leq, doubled, lit(1));
    // The same body under a map: its free names are reserved before it is converted.
    add_single(p, "mapped", ComparisonOp::Leq,
               fold(ast::OverloadedFoldOp::Sum, map(lam("i", add(doubled, x_at(bvar(0)))), range_to(lit(3)))), lit(1));
    // A constraint of ordinary size is added after the two large ones. Its hint shows that they
    // are skipped without an error and without stopping the rest.
    add_single(p, "pick", ComparisonOp::Eql, explicit_sum(3), lit(1));
    EXPECT_EQ(hints(p), std::vector<std::string>{"one-hot pick : x[2] x[1] x[0]"});
}

}  // namespace
}  // namespace tovelin::detection::detect_test

namespace tovelin::detection::detect_test {
namespace {

TEST(DetectConstraintHints, InvalidBoundsAreModelErrors) {
    struct Case {
        const char* what;
        std::vector<int64_t> dims;
        double lower, upper;
        const char* message_start;
    };
    // NaN is refused on either side. An infinity is refused where it would leave no finite value:
    // +inf as a lower bound or -inf as an upper one. The rows also vary the shape, since the check
    // applies to scalars and arrays alike.
    const Case cases[] = {
        {"NaN lower bound of a scalar", {}, std::nan(""), 1, "The lower bound of decision variable `z` is `NaN`"},
        {"+inf lower bound of an array", {2}, kInf, kInf, "The lower bound of decision variable `z` is `+inf`"},
        {"-inf upper bound of a matrix", {2, 2}, 0, -kInf, "The upper bound of decision variable `z` is `-inf`"},
        {"NaN upper bound of a scalar", {}, 0, std::nan(""), "The upper bound of decision variable `z` is `NaN`"},
    };
    for (const Case& c : cases) {
        model::Problem p = binaries(3);
        ASSERT_TRUE(p.ns.add_decision_variable(
                            ast::located(variable("z", c.dims, model::DecisionVarKind::Continuous, c.lower, c.upper)))
                        .ok());
        // This constraint would give a hint and doesn't mention z, so the error comes from the
        // declaration of z alone.
        add_single(p, "pick", ComparisonOp::Eql, explicit_sum(3), lit(1));
        auto detected = detect_constraint_hints(p, options());
        ASSERT_FALSE(detected.ok()) << c.what;
        const ConstraintDetectionError& e = detected.error();
        EXPECT_EQ(e.error().variant_name(), "ModelError") << c.what;
        EXPECT_EQ(e.error().code().text(), "E-MD0009") << c.what;
        // rfind with position 0 can match only at the start, so this checks a prefix and leaves
        // the rest of the message open.
        EXPECT_EQ(e.error().message().rfind(c.message_start, 0), 0u) << e.error().message();
        // A bound belongs to a variable and not to a constraint, so there is no constraint frame
        // to report.
        EXPECT_TRUE(e.call_stack().empty()) << c.what;
    }
}

TEST(DetectConstraintHints, InfiniteBoundsOnTheirOwnSideAreNoBounds) {
    // Counterpart of the refused bounds: -inf below and +inf above just mean that z is unbounded,
    // and the hint for x comes out as if z weren't there.
    model::Problem p = binaries(3);
    ASSERT_TRUE(
        p.ns.add_decision_variable(ast::located(variable("z", {2}, model::DecisionVarKind::Continuous, -kInf, kInf)))
            .ok());
    add_single(p, "pick", ComparisonOp::Eql, explicit_sum(3), lit(1));
    EXPECT_EQ(hints(p), std::vector<std::string>{"one-hot pick : x[2] x[1] x[0]"});
}

TEST(DetectConstraintHints, ReportPathGetsTheRunReportAsJson) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tovelin_detect_report_test";
    // Removes what an interrupted earlier run may have left, so that an old report can't satisfy
    // the checks.
    std::filesystem::remove_all(dir);
    model::Problem p = binaries(3);
    add_single(p, "pick", ComparisonOp::Eql, explicit_sum(3), lit(1));
    auto o = options(5);
    // Neither the directory nor its `nested` child exists at this point, so the run has to create
    // both before it writes.
    o.report_path = (dir / "nested" / "report.json").string();
    // The report is read after the hints have been drained.
    EXPECT_EQ(hints(p, o).size(), 1u);
    std::ifstream in(*o.report_path);
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    const std::string json = text.str();
    for (const char* field : {"\"iterations\"", "\"updated\"", "\"can_stop\"", "\"search_and_apply_time_per_rule\"",
                              "\"num_matches_per_rule\"", "\"search_and_apply_time_per_ruleset\"",
                              "\"merge_time_per_ruleset\"", "\"rebuild_time_per_ruleset\"", "DETECTION_PREDICATES"}) {
        // Looks for the field names as text and leaves their values open, since the times differ
        // from run to run.
        EXPECT_NE(json.find(field), std::string::npos) << field;
    }
    // The text must open with a brace, a line break and a key indented by two spaces, which pins
    // the indented layout.
    EXPECT_EQ(json.rfind("{\n  \"", 0), 0u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovelin::detection::detect_test

namespace tovelin::detection::detect_test {
namespace {

using Comprehension = engine::Comprehension<engine::ConstraintDetection>;

//! A simplification that yields a single number instead of the pair of a
//! family's elements and comparison.
std::optional<Comprehension> yields_a_number(const Comprehension&) {
    // Keeps the Comprehension type but puts the number 1 where the registration of a family
    // expects a tuple of length 2, which provokes the internal error tested below.
    return Comprehension{engine::term<engine::ConstraintDetection>(DetectionExpr::Scalar{engine::finite_float(1)}), {}};
}

//! Installs a comprehension simplifier for one scope.
class SimplifierSwap {
public:
    // The simplifier sits in a global slot that is reached by reference. The old one is copied in
    // the initializer list, before the body overwrites the slot.
    explicit SimplifierSwap(engine::ComprehensionSimplifier<engine::ConstraintDetection> f)
        : m_was(engine::comprehension_simplifier<engine::ConstraintDetection>()) {
        engine::comprehension_simplifier<engine::ConstraintDetection>() = f;
    }
    // Restoring in the destructor also covers a test that a failed ASSERT leaves early; otherwise
    // the replacement would break the family tests that run later in this process.
    ~SimplifierSwap() { engine::comprehension_simplifier<engine::ConstraintDetection>() = m_was; }

private:
    engine::ComprehensionSimplifier<engine::ConstraintDetection> m_was;
};

TEST(DetectConstraintHints, ErrorsAndTheirFrames) {
    // A real span is needed because the test checks that the reported frame carries a source
    // location.
    const ast::SourceSpan at = ast::SourceSpan::real({"m.py", {7, 0}, {7, 12}});
    struct Case {
        const char* what;
        std::function<void(model::Problem&)> build;
        const char* variant;
        const char* code;
        const char* message_start;
        std::vector<std::string> frames;  //!< RegisterConstraint names, innermost first
    };
    const Case cases[] = {
        {"a family whose comprehension is not a pair",
         [&](model::Problem& p) {
             // Written out instead of using add_family, which attaches no source span; this case
             // has to pass `at` along.
             auto c = model::make_constraint_family(
                 p.ns, "rows", range_to(lit(3)), lam("i", cmp(ComparisonOp::Leq, x_at(bvar(0)), lit(1))), std::nullopt);
             ASSERT_TRUE(c.ok());
             ASSERT_TRUE(p.add_constraint(ast::located(std::move(c).value(), at), {}).ok());
         },
         "ZarnicError", "E-IE0002",
         "Internal error: unexpected term in the e-graph engine: expected instrumented comprehension term tuple of "
         "length 2, got `",
         {"rows"}},
        {"a NaN bound",
         [](model::Problem& p) {
             // No comprehension is involved here, so the swapped simplifier has no effect. The
             // case shows an error without frames next to one that has a frame.
             ASSERT_TRUE(p.ns.add_decision_variable(
                                 ast::located(variable("z", {}, model::DecisionVarKind::Continuous, 0, std::nan(""))))
                             .ok());
         },
         "ModelError", "E-MD0009", "The upper bound of decision variable `z` is `NaN`", {}},
    };
    // Stays installed for the whole loop and is undone when the test ends, by whatever path.
    SimplifierSwap swap(&yields_a_number);
    for (const Case& c : cases) {
        model::Problem p = binaries(3);
        c.build(p);
        auto detected = detect_constraint_hints(p, options());
        ASSERT_FALSE(detected.ok()) << c.what;
        const ConstraintDetectionError& e = detected.error();
        EXPECT_EQ(e.error().variant_name(), c.variant) << c.what;
        EXPECT_EQ(e.error().code().text(), c.code) << c.what;
        EXPECT_EQ(e.error().message().rfind(c.message_start, 0), 0u) << e.error().message();
        std::vector<std::string> frames;
        for (const DetectionCallstackItem& f : e.call_stack()) {
            // get_if gives null for a frame of another kind, so the assertion fails before r is
            // used.
            const auto* r = std::get_if<DetectionCallstackItem::RegisterConstraint>(&f.frame);
            ASSERT_NE(r, nullptr) << c.what;
            EXPECT_TRUE(r->loc.is_real()) << c.what;
            frames.push_back(r->name);
        }
        // Comparing the whole list checks the number of frames and their order as well as the
        // names.
        EXPECT_EQ(frames, c.frames) << c.what;
    }
}

}  // namespace
}  // namespace tovelin::detection::detect_test

namespace tovelin::detection::detect_test {
namespace {

TEST(DetectConstraintHints, BoundsOfVariablesGiveBigMHints) {
    // c1 <= 10 u and c2 <= 10 v tie c1, c2 (bounded by 10, the same M) to the binaries of u + v <= 1.
    for (bool bounded : {true, false}) {
        model::Problem p("p", model::ProblemSense::Minimize);
        // The binaries and the continuous variables are scalars here, so the texts have no
        // subscripts: variables_text leaves the brackets out for an empty list.
        for (const char* b : {"u", "v"}) {
            ASSERT_TRUE(p.ns.add_decision_variable(ast::located(variable(b, {}, model::DecisionVarKind::Binary, 0, 1))).ok());
        }
        for (const char* c : {"c1", "c2"}) {
            // In the second pass the upper bound is +inf, which counts as no bound; the rest of
            // the model is the same in both passes.
            ASSERT_TRUE(p.ns.add_decision_variable(ast::located(variable(c, {}, model::DecisionVarKind::Continuous, 0,
                                                                         bounded ? 10 : kInf)))
                            .ok());
        }
        add_single(p, "b", ComparisonOp::Leq, add(var("u"), var("v")), lit(1));
        // With u = 0 this forces c1 <= 0, and together with its lower bound of 0 that makes c1
        // zero. With u = 1 it allows c1 up to 10, which is all its own bound allows.
        add_single(p, "m1", ComparisonOp::Leq, var("c1"), binop(ast::BinaryNumericOp::Mul, lit(10), var("u")));
        add_single(p, "m2", ComparisonOp::Leq, var("c2"), binop(ast::BinaryNumericOp::Mul, lit(10), var("v")));
        // The hint over u and v needs no bounds and is expected in both passes. The one over c1
        // and c2 rests on their upper bound of 10 and goes away without it.
        std::vector<std::string> want{"SOS1 b /  : v u"};
        if (bounded) want.push_back("SOS1 b / m2 m1 : c2 c1");
        EXPECT_EQ(hints(p), want) << bounded;
    }
}

}  // namespace
}  // namespace tovelin::detection::detect_test

namespace tovelin::detection::detect_test {
namespace {

//! A binary dictionary variable d whose key components are naturals below 3.
model::DecisionVariable binary_dict(size_t components) {
    using Spec = ast::DictKeySpec<ast::DictKeyKind>;
    // A lambda and not a shared constant, so that each use gets its own key kind; the keys it
    // admits are 0, 1 and 2.
    auto below3 = [] { return ast::DictKeyKind{ast::DictKeyKind::RangeNat{typed_int(3)}}; };
    Spec spec{Spec::Prim{below3()}};
    // One component uses the primitive form and several use the tuple form. For components = 2 the
    // keys are pairs such as (2, 0).
    if (components > 1) spec = Spec{Spec::Tuple{std::vector<ast::DictKeyKind>(components, below3())}};
    return model::DecisionVariable{Symbol("d"),
                                   model::DecisionVarRepr{model::DecisionVarRepr::Dict{
                                       ast::DecisionVarKeys{ast::DecisionVarKeys::Type{std::move(spec)}}}},
                                   model::DecisionVarKind::Binary,
                                   {model::DecisionVarBound::Kind::Scalar, typed_float(0)},
                                   {model::DecisionVarBound::Kind::Scalar, typed_float(1)},
                                   {},
                                   {}};
}

TEST(DetectConstraintHints, DictionaryVariables) {
    struct Case {
        size_t components;
        std::vector<std::vector<int64_t>> keys;
        std::string hint;
    };
    // Each key has as many parts as `components` says, with each part below 3. The hint names just
    // the keys used in the sum: of the nine pairs, (0, 1) and (2, 0).
    const Case cases[] = {
        {1, {{0}, {1}, {2}}, "one-hot pick : d[2] d[1] d[0]"},
        {2, {{0, 1}, {2, 0}}, "one-hot pick : d[2,0] d[0,1]"},
    };
    for (const Case& c : cases) {
        model::Problem p("p", model::ProblemSense::Minimize);
        ASSERT_TRUE(p.ns.add_decision_variable(ast::located(binary_dict(c.components))).ok());
        // There is no neutral starting term for a sum, so the optional marks that nothing has been
        // added yet and the first element becomes the sum itself. The key lists must not be empty,
        // since *sum is read below.
        std::optional<UExprBox> sum;
        for (const auto& key : c.keys) {
            std::vector<UExprBox> subs;
            for (int64_t k : key) subs.push_back(lit(k));
            UExprBox element = sub(var("d"), std::move(subs));
            sum = sum ? add(*sum, element) : element;
        }
        add_single(p, "pick", ComparisonOp::Eql, *sum, lit(1));
        EXPECT_EQ(hints(p), std::vector<std::string>{c.hint}) << c.components;
    }
}

//! A scalar placeholder of the kind `kind`.
model::Placeholder scalar_placeholder(const char* name, ast::ScalarKind kind) {
    // A scalar is expressed through the array form, with 0 and an empty list in place of
    // dimensions.
    return model::Placeholder{Symbol(name),
                              model::PlaceholderRepr{model::PlaceholderRepr::Array{ast::located<uint64_t>(0), {}, false}},
                              model::PlaceholderDType{model::PlaceholderDType::Scalar{kind}}, {}, {}};
}

// The facts of the declarations run in as few batches as the rules between
// them allow: they load the rows and ids that a batch each loads.
TEST(DetectConstraintHints, DeclarationFactsInFewBatchesLoadTheRowsOfABatchEach) {
    using Kind = model::DecisionVarKind;
    // Shortens the declaration of a variable without dimensions, which these cases need many times
    // with different kinds and bounds.
    auto scalar = [](model::Problem& p, const char* name, Kind kind, double lower, double upper) {
        ASSERT_TRUE(p.ns.add_decision_variable(ast::located(variable(name, {}, kind, lower, upper))).ok());
    };
    struct Case {
        const char* what;
        std::function<void(model::Problem&)> build;
    };
    const Case cases[] = {
        {"scalar variables, bounded, half bounded and with shared bounds",
         [&](model::Problem& p) {
             // u and v share the bounds 0 and 1 with each other and with x, so the same bound
             // facts come up repeatedly. c has a finite range, w has no upper bound and k has a
             // negative lower one, which covers the different sets of facts a scalar can produce.
             scalar(p, "u", Kind::Binary, 0, 1);
             scalar(p, "v", Kind::Binary, 0, 1);
             scalar(p, "c", Kind::Continuous, 0, 10);
             scalar(p, "w", Kind::Continuous, 0, kInf);
             scalar(p, "k", Kind::Integer, -2, 7);
             add_single(p, "b", ComparisonOp::Leq, add(var("u"), var("v")), lit(1));
             add_single(p, "m", ComparisonOp::Leq, var("c"), binop(ast::BinaryNumericOp::Mul, lit(10), var("u")));
             add_single(p, "s", ComparisonOp::Leq, add(var("w"), var("k")), lit(4));
         }},
        {"placeholders after scalars and a matrix",
         [&](model::Problem& p) {
             scalar(p, "u", Kind::Binary, 0, 1);
             // The matrix stands between two scalars, so the facts of a variable with another
             // shape interrupt those of the scalars.
             ASSERT_TRUE(p.ns.add_decision_variable(ast::located(variable("y", {2, 2}, Kind::Binary, 0, 1))).ok());
             scalar(p, "c", Kind::Continuous, -1, 3);
             // Declares one natural and two float placeholders. F appears in a constraint below
             // while N and G are merely declared, so the loading of unused declarations is
             // compared too.
             for (auto [name, kind] : {std::pair{"N", ast::ScalarKind::Natural}, std::pair{"F", ast::ScalarKind::Float},
                                       std::pair{"G", ast::ScalarKind::Float}}) {
                 ASSERT_TRUE(p.ns.add_placeholder(ast::located(scalar_placeholder(name, kind))).ok());
             }
             add_single(p, "r", ComparisonOp::Leq, add(sub(var("y"), {lit(0), lit(0)}), sub(var("y"), {lit(0), lit(1)})),
                        lit(1));
             add_single(p, "f", ComparisonOp::Leq, add(var("c"), var("u")), var("F"));
         }},
        {"a dictionary variable between scalars",
         [&](model::Problem& p) {
             scalar(p, "a", Kind::Binary, 0, 1);
             // The dictionary variable with pairs as keys comes between two scalars, which tests
             // whether the order of facts survives a change of representation in the middle.
             ASSERT_TRUE(p.ns.add_decision_variable(ast::located(binary_dict(2))).ok());
             scalar(p, "z", Kind::Continuous, 0, 5);
             add_single(p, "pick", ComparisonOp::Eql,
                        add(add(sub(var("d"), {lit(0), lit(1)}), sub(var("d"), {lit(2), lit(0)})), var("a")), lit(1));
         }},
    };
    for (const Case& c : cases) {
        model::Problem p = binaries(3);
        c.build(p);
        // Compares the tables as loaded and again after up to 10 iterations, as the two tests of
        // the loading modes above do.
        for (std::optional<uint64_t> iterations : {std::optional<uint64_t>(0), std::optional<uint64_t>(10)}) {
            // With false each group of facts runs as a batch of its own, which is the reference.
            // The previous setting is restored right after the second run, before an assertion can
            // end the test.
            const bool before = set_declaration_facts_batched(false);
            auto each = detection_egraph_tables(p, options(iterations));
            set_declaration_facts_batched(true);
            auto few = detection_egraph_tables(p, options(iterations));
            set_declaration_facts_batched(before);
            ASSERT_TRUE(each.ok()) << c.what;
            ASSERT_TRUE(few.ok()) << c.what;
            ASSERT_EQ(few->size(), each->size()) << c.what;
            size_t rows = 0;
            for (size_t t = 0; t < few->size(); ++t) {
                EXPECT_EQ((*few)[t].name, (*each)[t].name) << c.what;
                EXPECT_EQ((*few)[t].rows, (*each)[t].rows) << c.what << ", " << (*few)[t].name;
                // The requirement is stronger than equal meaning: name, row count and digest have
                // to agree table by table, so batching may not change the ids either.
                EXPECT_EQ((*few)[t].digest, (*each)[t].digest) << c.what << ", " << (*few)[t].name;
                rows += (*few)[t].rows;
            }
            // Rules out an agreement between two empty engines.
            EXPECT_GT(rows, 0u) << c.what;
        }
    }
}

}  // namespace
}  // namespace tovelin::detection::detect_test
