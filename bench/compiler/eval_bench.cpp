// bench/compiler/eval_bench.cpp - evaluating a dense LP from the IR: ns per term.
//
// The model, with N = 1000 and decision variables x[i, j]:
//   objective      sum over i, j of c[i, j] * x[i, j]                (10^6 terms)
//   constraints    for each i: sum over j of a[i, j] * x[i, j]       (N rows of N terms)
// two million terms in all. Each side is type-checked, lowered into one IR
// module and evaluated against instance data into functions of decision
// variables; then the functions are lowered into the exchange format and
// encoded. Two forms are timed: comprehensions (a sum over a map of a lambda,
// whose body subscripts the data, the fused fold) and whole-array operations
// (elementwise product, then a full sum and a sum along the second axis).
// Reports ns per term for evaluation, lowering and encoding, best of five
// runs, and the ratio of evaluation to encoding. Arguments: N (default 1000);
// any second argument times the comprehension form alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "ast/conversion_error.h"
#include "ast/expr.h"
#include "compiler/eval/eval.h"
#include "compiler/ir/lower.h"
#include "compiler/values/value_conversions.h"
#include "typing/infer.h"
#include "typing/typed.h"
#include "vesk/function.h"
#include "vesk/to_v1.h"
#include "vesk/v1/messages.h"

using namespace tovelin;
using namespace tovelin::compiler;

namespace {

using Clock = std::chrono::steady_clock;
using ULit = ast::AstLiteral<ast::UntypedPhase>;
using UPat = UPattern;
using Op = ast::BinaryNumericOp;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- untyped expressions -------------------------------------------------------------------

UExprBox bx(UExpr e) { return ast::box(std::move(e)); }
UExprBox name(const char* s) { return bx(UExpr::FVar{Symbol(s), {}}); }
UExprBox bvar(uint64_t level, uint64_t offset = 0) { return bx(UExpr::BVar{{level, offset}, {}}); }
UExprBox mul(UExprBox a, UExprBox b) {
    return bx(UExpr::OverloadedBinaryNumeric{ast::located(Op::Mul), std::move(a), std::move(b), {}});
}
UExprBox at(const char* array, UExprBox i, UExprBox j) {
    std::vector<UExprBox> subs;
    subs.push_back(std::move(i));
    subs.push_back(std::move(j));
    return bx(UExpr::Subscript{name(array), ast::located(std::move(subs)), {}});
}
UExprBox range_to(UExprBox stop) {
    using R = ast::RangeSpec<ast::UntypedPhase>;
    return bx(UExpr::Range{R{R::To{std::move(stop)}}, {}});
}
UExprBox sum(UExprBox collection) {
    return bx(UExpr::OverloadedNumericFold{ast::located(ast::OverloadedFoldOp::Sum), std::move(collection), {}});
}
UExprBox sum_axes(UExprBox x, std::optional<std::vector<uint64_t>> axes) {
    std::optional<std::vector<ast::Located<uint64_t>>> located;
    if (axes) {
        located.emplace();
        for (uint64_t a : *axes) located->push_back(ast::located(a));
    }
    return bx(UExpr::FoldTensorLike{ast::located(ast::OverloadedFoldOp::Sum), std::move(x), std::move(located), {}});
}
ast::Located<UPat> binder(uint64_t offset, const char* hint) {
    return ast::located(UPat(UPat::BVar{offset, ast::located(ast::IrrelevantName{Symbol(hint)}), {}}));
}
UExprBox lam(const char* hint, UExprBox body, bool natural_hint = false) {
    std::optional<UTypeBox> type;
    if (natural_hint) type = ast::type_box(UType(UType::Scalar{ast::Stage::Static, ast::ScalarKind::Natural}));
    return bx(UExpr::Lam{binder(0, hint), std::move(type), std::move(body), {}});
}
UExprBox lam2(const char* a, const char* b, UExprBox body) {
    std::vector<ast::PatternBox<ast::UntypedPhase>> ps;
    ps.emplace_back(binder(0, a));
    ps.emplace_back(binder(1, b));
    return bx(UExpr::Lam{ast::located(UPat(UPat::Tuple{std::move(ps), {}})), std::nullopt, std::move(body), {}});
}
UExprBox map(UExprBox f, UExprBox x) { return bx(UExpr::Map{std::move(f), std::move(x), {}}); }
UExprBox pair_stream(UExprBox a, UExprBox b) {
    std::vector<UExprBox> cs;
    cs.push_back(std::move(a));
    cs.push_back(std::move(b));
    return bx(UExpr::ToStream{bx(UExpr::Tuple{std::move(cs), {}}), {}});
}

// ---- types and instance data ----------------------------------------------------------------

TType matrix_type(ast::Stage stage) {
    return TType(TType::Tensor{ast::TensorSpec<ast::TypedPhase>{
        {ast::InferredFromData{}, ast::InferredFromData{}}, typing::boxed(typing::scalar_type(stage, ast::ScalarKind::Float))}});
}

typing::TypingEnv typing_env() {
    typing::TypingEnv env;
    env.types.emplace(Symbol("N"), typing::scalar_type(ast::Stage::Static, ast::ScalarKind::Natural));
    env.types.emplace(Symbol("c"), matrix_type(ast::Stage::Static));
    env.types.emplace(Symbol("a"), matrix_type(ast::Stage::Static));
    env.types.emplace(Symbol("x"), matrix_type(ast::Stage::Dynamic));
    return env;
}

class LpData final : public FreeVariableSource {
public:
    explicit LpData(uint64_t n) : m_n(n) {
        auto coefficients = [n](double scale) {
            auto v = std::make_shared<std::vector<double>>(n * n);
            for (uint64_t k = 0; k < n * n; ++k) (*v)[k] = scale * (1.0 + static_cast<double>(k % 17));
            return std::shared_ptr<const std::vector<double>>(std::move(v));
        };
        m_c = coefficients(0.5);
        m_a = coefficients(2.0);
    }
    EvalResult free_variable_value(Symbol s) const override {
        const uint64_t n = m_n;
        std::string_view key = s.str();
        if (key == "N") return EvalValue::integer(static_cast<int64_t>(n));
        if (key == "x") {
            return EvalValue::Tensor{ValueTensor(model::Shape{n, n}, model::make_producer<EvalValue>([n](model::Index i) {
                                                     return EvalValue(EvalValue::Function{FunctionTerm::variable(i[0] * n + i[1])});
                                                 }))};
        }
        auto data = key == "c" ? m_c : m_a;
        return EvalValue::Tensor{ValueTensor(model::Shape{n, n}, model::make_producer<EvalValue>([n, data](model::Index i) {
                                                 return EvalValue::floating((*data)[i[0] * n + i[1]]);
                                             }))};
    }

private:
    uint64_t m_n;
    std::shared_ptr<const std::vector<double>> m_c, m_a;
};

// ---- the two forms --------------------------------------------------------------------------

struct Lp {
    UExprBox objective;
    //! A lambda over the row i whose body is the row's left-hand side, or a
    //! tensor of the rows' left-hand sides.
    UExprBox rows;
    bool rows_as_lambda;
};

Lp comprehension_form() {
    // sum(map(lambda (i, j): c[i, j] * x[i, j], (range(N), range(N))))
    UExprBox obj = sum(map(lam2("i", "j", mul(at("c", bvar(0, 0), bvar(0, 1)), at("x", bvar(0, 0), bvar(0, 1)))),
                           pair_stream(range_to(name("N")), range_to(name("N")))));
    // lambda i: sum(map(lambda j: a[i, j] * x[i, j], range(N)))
    UExprBox row =
        lam("i", sum(map(lam("j", mul(at("a", bvar(1), bvar(0)), at("x", bvar(1), bvar(0)))), range_to(name("N")))), true);
    return {std::move(obj), std::move(row), true};
}

Lp array_form() {
    // sum(c * x) and sum(a * x, axis=1)
    return {sum_axes(mul(name("c"), name("x")), std::nullopt), sum_axes(mul(name("a"), name("x")), std::vector<uint64_t>{1}),
            false};
}

struct Times {
    double eval = 1e300, lower = 1e300, encode = 1e300;
};

//! Evaluates the objective and every row into function terms (appended to `out`).
bool evaluate(const Lp& lp, const std::shared_ptr<const FreeVariableSource>& data, uint64_t n, std::vector<FunctionTerm>& out,
              std::string& why) {
    typing::TypingEnv env = typing_env();
    auto obj = typing::infer(env, lp.objective);
    auto rows = typing::infer(env, lp.rows);
    if (!obj.ok() || !rows.ok()) {
        why = "type checking failed: " + (obj.ok() ? rows.error() : obj.error()).error().message();
        return false;
    }
    ir::IrModuleBuilder builder;
    std::vector<ir::LoweredRoot> roots = {ir::lower_root(builder, **obj), ir::lower_root(builder, **rows)};
    auto module = ir::IrModule::freeze(std::move(builder));
    EvalContextPtr ctx = make_eval_context(data, module);
    try {
        EvalResult objective = eval_ir_node(ctx, roots[0].node, roots[0].occurrence, nullptr);
        if (!objective.ok()) {
            why = objective.error().error().message();
            return false;
        }
        out.push_back(std::move(into_function_term(std::move(objective).value())).value());
        if (lp.rows_as_lambda) {
            ir::NodeId body = module->node(roots[1].node).w1();
            ir::OccurrenceId occ = module->first_child_occurrence(roots[1].occurrence, body).first;
            for (uint64_t i = 0; i < n; ++i) {
                EvalResult row = eval_ir_node(ctx, body, occ, push_env_frame(nullptr, {EvalValue::integer(static_cast<int64_t>(i))}));
                if (!row.ok()) {
                    why = row.error().error().message();
                    return false;
                }
                out.push_back(std::move(into_function_term(std::move(row).value())).value());
            }
        } else {
            EvalResult rows_value = eval_ir_node(ctx, roots[1].node, roots[1].occurrence, nullptr);
            if (!rows_value.ok()) {
                why = rows_value.error().error().message();
                return false;
            }
            const ValueTensor& lhs = std::get<EvalValue::Tensor>(rows_value.value().node()).array;
            for (uint64_t i = 0; i < n; ++i) {
                auto term = into_function_term(lhs.produce(model::IndexBuf{i}));
                if (!term.ok()) {
                    why = term.error().error().message();
                    return false;
                }
                out.push_back(std::move(term).value());
            }
        }
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
    return true;
}

void run(const char* what, const Lp& lp, uint64_t n, double terms) {
    auto data = std::make_shared<const LpData>(n);
    Times best;
    size_t bytes = 0;
    for (int round = 0; round < 5; ++round) {
        std::vector<FunctionTerm> functions;
        std::string why;
        auto t0 = Clock::now();
        if (!evaluate(lp, data, n, functions, why)) {
            std::printf("%-15s skipped: %s\n", what, why.c_str());
            return;
        }
        best.eval = std::min(best.eval, seconds_since(t0));

        auto t1 = Clock::now();
        std::vector<vesk::Function> lowered;
        lowered.reserve(functions.size());
        for (const auto& f : functions) {
            auto v = f.to_vesk_function();
            if (!v.ok()) {
                std::printf("%-15s lowering failed\n", what);
                return;
            }
            lowered.push_back(std::move(v).value());
        }
        best.lower = std::min(best.lower, seconds_since(t1));

        std::vector<vesk::v1::Function> messages;
        messages.reserve(lowered.size());
        for (auto& f : lowered) messages.push_back(vesk::to_v1(std::move(f)));
        auto t2 = Clock::now();
        bytes = 0;
        for (const auto& m : messages) bytes += m.encode_to_vec().size();
        best.encode = std::min(best.encode, seconds_since(t2));
    }
    auto per_term = [terms](double s) { return s * 1e9 / terms; };
    std::printf("%-15s eval %7.1f ns/term   lower %6.1f ns/term   encode %5.1f ns/term   eval/encode %5.1f   (%zu bytes)\n",
                what, per_term(best.eval), per_term(best.lower), per_term(best.encode), best.eval / best.encode, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
    if (n == 0) n = 1000;
    const double terms = 2.0 * static_cast<double>(n) * static_cast<double>(n);
    std::printf("dense LP, N = %llu: %.0f terms (objective and %llu constraint rows)\n", static_cast<unsigned long long>(n),
                terms, static_cast<unsigned long long>(n));
    run("comprehensions", comprehension_form(), n, terms);
    if (argc > 2) return 0;
    run("whole arrays", array_form(), n, terms);
    return 0;
}
