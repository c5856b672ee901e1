// bench/typing/infer_bench.cpp - type inference of large expressions.
//
// Three shapes of 10^6 nodes: a wide list of literals and names, a chain of
// logical negations one million deep, and a stream pipeline repeated over a
// wide tuple. Reports nodes per second; the time per node should not grow
// with the size of the expression.
#include <chrono>
#include <cstdio>
#include <vector>

#include "ast/expr.h"
#include "typing/infer.h"
#include "typing/typed_node.h"

using namespace tovelin;
using namespace tovelin::typing;

namespace {

using ULit = ast::AstLiteral<ast::UntypedPhase>;

UExprBox literal(int64_t v) { return ast::box(UExpr(UExpr::Literal{ast::located(ULit(ULit::Integer{ast::located(v), {}})), {}})); }
UExprBox name(Symbol s) { return ast::box(UExpr(UExpr::FVar{s, {}})); }

template <typename F>
void run(const char* what, size_t nodes, F&& build) {
    UExprBox e = build();
    TypingEnv env;
    env.types.emplace(Symbol("x"), scalar_type(ast::Stage::Dynamic, ast::ScalarKind::Float));
    env.types.emplace(Symbol("flag"), TType(TType::Bool{}));
    auto start = std::chrono::steady_clock::now();
    auto r = infer(env, e);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-28s %9zu nodes  %8.3f s  %6.2f Mnodes/s  %s\n", what, nodes, secs, nodes / secs / 1e6,
                r.ok() ? type_text(type_annotation(*r)).substr(0, 40).c_str() : r.error().error().message().c_str());
}

}  // namespace

int main() {
    for (size_t n : {size_t{100000}, size_t{1000000}}) {
        run("wide list", n, [&] {
            std::vector<UExprBox> xs;
            xs.reserve(n);
            Symbol x("x");
            for (size_t i = 0; i < n; ++i) xs.push_back(i % 2 ? name(x) : literal(static_cast<int64_t>(i)));
            return ast::box(UExpr(UExpr::List{std::move(xs), {}}));
        });
        run("deep negation chain", n, [&] {
            UExprBox e = name(Symbol("flag"));
            for (size_t i = 0; i < n; ++i)
                e = ast::box(UExpr(UExpr::OverloadedUnaryLogical{ast::located(ast::UnaryLogicalOp::Not), e, {}}));
            return e;
        });
        run("wide tuple of streams", n, [&] {
            std::vector<UExprBox> xs;
            xs.reserve(n / 2);
            for (size_t i = 0; i < n / 2; ++i)
                xs.push_back(ast::box(UExpr(UExpr::ToStream{literal(static_cast<int64_t>(i % 7 + 2)), {}})));
            return ast::box(UExpr(UExpr::Tuple{std::move(xs), {}}));
        });
    }
    return 0;
}
