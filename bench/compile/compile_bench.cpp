// bench/compile/compile_bench.cpp - compiling a dense LP into instance bytes, against encoding the finished instance.
//
// The model, over an N x N grid from the placeholders N and I (I[i, j] = i):
//   minimise sum(2 x + y)  subject to  x - y >= I  and  x + y >= 0
// that is 2 N^2 variables, 2 N^2 constraints and 6 N^2 nonzeros. The model is
// built as users build it (untyped expressions, typed by the checker), then
// timed: building the compiler from the data and eval_problem_bytes, which
// encodes the instance as it is assembled ("compile"); and the encoding alone
// of the same instance, assembled by eval_problem ("bare encode"); the two
// byte strings must be equal. Prints one line per N: seconds, bare seconds, their
// ratio, the instance's size and the peak RSS of the compile road (read before
// the second compile that feeds the bare encode).
//
// With --family the two constraints are families over product(N, N), as users
// write them in Python (lambda i, j: x[i, j] - y[i, j] >= i + 1, and so on);
// --no-templates compiles families through the evaluator alone.
//
//   compile_bench [--family] [--no-templates] [N ...]
//                                (default 100 300 1000; run one N per process for a per-N peak RSS)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "compiler/compile/compiler.h"
#include "compiler/eval/row_template.h"
#include "model/problem/constraint_builder.h"
#include "support/tree_builders.h"
#include "vesk/to_v1.h"

using namespace tovelin;
using namespace tovelin::compiler;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

model::Problem dense_lp(bool family) {
    using namespace tovelin::trees;
    model::Problem p("dense_lp", model::ProblemSense::Minimize);
    auto n = [] { return typed_var("N", t_nat()); };
    model::Placeholder count{
        Symbol("N"),
        model::PlaceholderRepr{model::PlaceholderRepr::Array{ast::located(uint64_t{0}), std::nullopt, false}},
        model::PlaceholderDType{model::PlaceholderDType::Scalar{ast::ScalarKind::Natural}},
        {},
        {}};
    model::Placeholder rows{
        Symbol("I"),
        model::PlaceholderRepr{model::PlaceholderRepr::Array{
            ast::located(uint64_t{2}), std::vector<std::optional<TExprBox>>{n(), n()}, false}},
        model::PlaceholderDType{model::PlaceholderDType::Scalar{ast::ScalarKind::Float}},
        {},
        {}};
    if (!p.ns.add_placeholder(ast::located(std::move(count))).ok()) std::abort();
    if (!p.ns.add_placeholder(ast::located(std::move(rows))).ok()) std::abort();
    const double inf = std::numeric_limits<double>::infinity();
    for (const char* name : {"x", "y"}) {
        model::DecisionVariable v{Symbol(name),
                                  model::DecisionVarRepr{model::DecisionVarRepr::Array{{{n(), n()}, {}}}},
                                  model::DecisionVarKind::Continuous,
                                  {model::DecisionVarBound::Kind::Scalar, typed_float(-inf)},
                                  {model::DecisionVarBound::Kind::Scalar, typed_float(inf)},
                                  {},
                                  {}};
        if (!p.ns.add_decision_variable(ast::located(std::move(v))).ok()) std::abort();
    }
    auto objective = fold(ast::OverloadedFoldOp::Sum,
                          add(binop(ast::BinaryNumericOp::Mul, lit(2), var("x")), var("y")));
    if (auto r = p.add_to_objective(objective); !r.ok()) {
        std::fprintf(stderr, "objective does not type-check\n");
        std::abort();
    }
    auto constrain = [&](const char* name, UExprBox lhs, UExprBox rhs) {
        ast::Comparison<ast::UntypedPhase> cmp{ast::located(ast::ComparisonOp::Geq), std::move(lhs), std::move(rhs), {}};
        auto c = model::make_constraint(p.ns, cmp, name, std::nullopt);
        if (!c.ok()) {
            std::fprintf(stderr, "constraint %s does not type-check\n", name);
            std::abort();
        }
        if (!p.add_constraint(ast::located(std::move(c).value()), {}).ok()) std::abort();
    };
    if (family) {
        auto grid = [] { return to_stream(tuple({var("N"), var("N")})); };
        auto at = [](const char* name) { return sub(var(name), {bvar(0, 0), bvar(0, 1)}); };
        auto each = [&](const char* name, UExprBox body) {
            auto c = model::make_constraint_family(p.ns, name, grid(), lam2("i", "j", std::move(body)), std::nullopt);
            if (!c.ok()) {
                std::fprintf(stderr, "constraint %s does not type-check: %s\n", name, c.error().error().message().c_str());
                std::abort();
            }
            if (!p.add_constraint(ast::located(std::move(c).value()), {}).ok()) std::abort();
        };
        each("gap", cmp(ast::ComparisonOp::Geq, binop(ast::BinaryNumericOp::Sub, at("x"), at("y")), add(bvar(0, 0), lit(1))));
        each("sum", cmp(ast::ComparisonOp::Geq, add(at("x"), at("y")), lit(0)));
        return p;
    }
    constrain("gap", binop(ast::BinaryNumericOp::Sub, var("x"), var("y")), var("I"));
    constrain("sum", add(var("x"), var("y")), lit(0));
    return p;
}

InstanceData data_for(uint64_t n) {
    std::vector<model::PrimitiveValue> rows;
    rows.reserve(n * n);
    for (uint64_t i = 0; i < n; ++i) {
        for (uint64_t j = 0; j < n; ++j) rows.push_back(model::PrimitiveValue{model::Number::floating(double(i))});
    }
    InstanceData data;
    auto put = [&](const char* name, model::PlaceholderValue v) {
        data.emplace(Symbol(name), InstanceDataEntry{std::make_shared<const ConvertedInstanceValue>(std::move(v)), {}});
    };
    put("N", model::PlaceholderValue{model::PrimitiveValue{model::Number::integer(static_cast<int64_t>(n))}});
    put("I", model::PlaceholderValue{std::make_shared<const NdArray<model::PrimitiveValue>>(
                 NdArray<model::PrimitiveValue>::from_data({n, n}, std::move(rows)))});
    return data;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint64_t> sizes;
    bool family = false;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--family") {
            family = true;
        } else if (arg == "--no-templates") {
            set_row_templates_enabled(false);
        } else {
            sizes.push_back(std::strtoull(argv[a], nullptr, 10));
        }
    }
    if (sizes.empty()) sizes = {100, 300, 1000};
    const model::Problem problem = dense_lp(family);
    std::printf("%6s %10s %10s %8s %12s %10s\n", "N", "compile_s", "encode_s", "ratio", "bytes", "peak_MB");
    for (uint64_t n : sizes) {
        auto make = [&](InstanceData data) -> std::optional<Compiler> {
            auto compiler = Compiler::from_problem(problem, std::move(data), {});
            if (!compiler.ok()) {
                std::fprintf(stderr, "%s\n", compiler.error().error().message().c_str());
                return std::nullopt;
            }
            return std::move(compiler).value();
        };
        // The compile road, data to bytes; the peak RSS is read before anything else is built.
        auto start = Clock::now();
        std::optional<vesk::v1::Bytes> bytes;
        {
            auto compiler = make(data_for(n));
            if (!compiler) return 1;
            auto encoded = compiler->eval_problem_bytes(problem, {}, false, nullptr);
            if (!encoded.ok()) {
                std::fprintf(stderr, "%s\n", encoded.error().error().message().c_str());
                return 1;
            }
            bytes = std::move(encoded).value();
        }
        const double seconds = seconds_since(start);
        const double peak = peak_rss_mb();
        const size_t size = bytes->size();
        // The same finished instance, encoded alone.
        auto compiler = make(data_for(n));
        if (!compiler) return 1;
        auto again = compiler->eval_problem(problem, {}, false, nullptr);
        if (!again.ok()) {
            std::fprintf(stderr, "%s\n", again.error().error().message().c_str());
            return 1;
        }
        compiler.reset();
        start = Clock::now();
        const vesk::v1::Bytes bare = vesk::to_v1(std::move(again).value()).encode_to_vec();
        const double encode = seconds_since(start);
        if (bare != *bytes) {
            std::fprintf(stderr, "the two encodings differ\n");
            return 1;
        }
        bytes.reset();
        std::printf("%6llu %10.3f %10.3f %8.2f %12zu %10.1f\n", static_cast<unsigned long long>(n), seconds, encode,
                    seconds / encode, size, peak);
        std::fflush(stdout);
    }
    return 0;
}
