// Detection over whole problems: the hints of small models, the options, the
// errors with their frames and the run report.
#include "constraint_detection/detect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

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
    EXPECT_TRUE(p.ns.add_decision_variable(ast::located(variable("x", {n}, model::DecisionVarKind::Binary, 0, 1))).ok());
    return p;
}

void add_single(model::Problem& p, const std::string& name, ComparisonOp op, UExprBox lhs, UExprBox rhs,
                ast::SourceSpan at = {}) {
    auto c = model::make_constraint(p.ns, ast::Comparison<ast::UntypedPhase>{ast::located(op), lhs, rhs, {}}, name,
                                    std::nullopt);
    ASSERT_TRUE(c.ok()) << name << ": " << c.error().error().message();
    ASSERT_TRUE(p.add_constraint(ast::located(std::move(c).value(), at), {}).ok());
}

void add_family(model::Problem& p, const std::string& name, UExprBox domain, UExprBox body) {
    auto c = model::make_constraint_family(p.ns, name, domain, body, std::nullopt);
    ASSERT_TRUE(c.ok()) << name << ": " << c.error().error().message();
    ASSERT_TRUE(p.add_constraint(ast::located(std::move(c).value()), {}).ok());
}

UExprBox x_at(UExprBox i) { return sub(var("x"), {std::move(i)}); }
//! x[0] + x[1] + ... + x[n-1], written out.
UExprBox explicit_sum(int64_t n) {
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

std::string subscripts_text(const std::vector<DetectionExprBox>& subs) {
    std::string out;
    for (const DetectionExprBox& s : subs) out += (out.empty() ? "" : ",") + term_text(s);
    return "[" + out + "]";
}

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
    if (const auto* one_hot = std::get_if<ConstraintHint::OneHot>(&h.node)) {
        return "one-hot " + sources_text(one_hot->sources) + " : " + variables_text(one_hot->binary_sum);
    }
    const auto& sos1 = std::get<ConstraintHint::Sos1>(h.node);
    return "SOS1 " + sources_text(sos1.binary_var_source) + " / " + instances_text(sos1.big_m_source) + " : " +
           variables_text(sos1.variables);
}

engine::ConstraintDetectionOptions options(std::optional<uint64_t> max_iter = 10,
                                           std::vector<HintKind> kinds = {HintKind::OneHot, HintKind::Sos1}) {
    engine::ConstraintDetectionOptions o;
    o.max_iter = max_iter;
    for (HintKind k : kinds) o.hints.insert(k);
    return o;
}

std::vector<std::string> hints(const model::Problem& p, const engine::ConstraintDetectionOptions& o = options()) {
    auto detected = detect_constraint_hints(p, o);
    EXPECT_TRUE(detected.ok()) << (detected.ok() ? "" : detected.error().error().message());
    std::vector<std::string> out;
    if (!detected.ok()) return out;
    while (auto h = detected->next()) out.push_back(hint_text(*h));
    return out;
}

TEST(DetectConstraintHints, NoConstraintsNoHints) {
    EXPECT_EQ(hints(binaries(3)), std::vector<std::string>{});
    EXPECT_EQ(hints(model::Problem("empty", model::ProblemSense::Maximize)), std::vector<std::string>{});
}

TEST(DetectConstraintHints, ExplicitSumEqualToOneIsOneHot) {
    model::Problem p = binaries(3);
    add_single(p, "pick", ComparisonOp::Eql, explicit_sum(3), lit(1));
    EXPECT_EQ(hints(p), std::vector<std::string>{"one-hot pick : x[2] x[1] x[0]"});
}

}  // namespace
}  // namespace tovelin::detection::detect_test
