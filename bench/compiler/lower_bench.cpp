// bench/compiler/lower_bench.cpp - lowering typed expressions of 10^5 and 10^6 nodes into IR modules.
//
// Shapes: the left spine that `p += c_i * x[i]` in a loop builds (one subscript,
// product and sum per term, every node written with its own source span), a
// wide list of distinct literals, and a sum whose terms repeat (hash-consing
// keeps one node per distinct term). Reports ns per source node, the module's
// node and occurrence counts and the bytes its arrays hold; the time per node
// should not grow with the size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "ast/expr.h"
#include "compiler/ir/lower.h"
#include "typing/infer.h"
#include "typing/typed.h"
#include "typing/typed_node.h"

using namespace tovelin;
using namespace tovelin::typing;
using tovelin::compiler::ir::IrModule;
using tovelin::compiler::ir::LoweredModule;

namespace {

using ULit = ast::AstLiteral<ast::UntypedPhase>;

ast::SourceSpan line_span(size_t line) { return ast::SourceSpan::real(SourceRange{"model.py", {line, 4}, {line, 20}}); }
UExprBox literal(int64_t v, ast::SourceSpan s = {}) {
    return ast::box(UExpr(UExpr::Literal{ast::located(ULit(ULit::Integer{ast::located(v), {}})), {}}), s);
}
UExprBox name(Symbol s, ast::SourceSpan span = {}) { return ast::box(UExpr(UExpr::FVar{s, {}}), span); }
UExprBox binop(ast::BinaryNumericOp op, UExprBox a, UExprBox b, ast::SourceSpan s = {}) {
    return ast::box(UExpr(UExpr::OverloadedBinaryNumeric{ast::located(op), std::move(a), std::move(b), {}}), s);
}

size_t module_bytes(const IrModule& m) {
    const auto& o = m.occurrences();
    return m.node_count() * (sizeof(compiler::ir::IrNode) + 4) + m.child_buffer().size() * 4 +
           o.size() * (4 + 4 + 8) + o.child_buffer.size() * 4 + o.span_list.size() * sizeof(ast::SourceSpan);
}

template <typename F>
void run(const char* what, F&& build) {
    auto [e, source_nodes] = build();
    TypingEnv env;
    env.types.emplace(Symbol("x"), scalar_type(ast::Stage::Dynamic, ast::ScalarKind::Float));
    env.types.emplace(Symbol("X"), TType(TType::Tensor{ast::TensorSpec<ast::TypedPhase>{
                                       {ast::InferredFromData{}}, typing::boxed(scalar_type(ast::Stage::Dynamic, ast::ScalarKind::Float))}}));
    auto typed = infer(env, e);
    if (!typed.ok()) {
        std::printf("%s: %s\n", what, typed.error().error().message().c_str());
        return;
    }
    // The best of three runs: the first also pays for the memory the process has not touched yet.
    double secs = 1e9;
    LoweredModule m;
    for (int run = 0; run < 3; ++run) {
        auto start = std::chrono::steady_clock::now();
        m = compiler::ir::lower_into_module(**typed);
        secs = std::min(secs, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%-26s %8zu source nodes  %7.3f s  %6.1f ns/node  %8zu IR nodes  %8zu occurrences  %6.1f MB\n", what,
                source_nodes, secs, secs * 1e9 / static_cast<double>(source_nodes), m.module->node_count(),
                m.module->occurrences().size(), static_cast<double>(module_bytes(*m.module)) / 1e6);
}

}  // namespace

int main() {
    for (size_t n : {size_t{100000}, size_t{1000000}}) {
        std::printf("-- %zu nodes\n", n);
        run("p += c_i * X[i] (spine)", [n] {
            // Each term: literal c_i, name X, index i, subscript, product, sum: 6 nodes.
            size_t terms = n / 6;
            Symbol x("X");
            UExprBox e = literal(0);
            for (size_t i = 0; i < terms; ++i) {
                ast::SourceSpan s = line_span(i + 1);
                auto sub = ast::box(UExpr(UExpr::Subscript{name(x, s), ast::located(std::vector<UExprBox>{literal(static_cast<int64_t>(i), s)}), {}}), s);
                e = binop(ast::BinaryNumericOp::Add, e,
                          binop(ast::BinaryNumericOp::Mul, literal(static_cast<int64_t>(i % 97 + 2), s), sub, s), s);
            }
            return std::pair{e, terms * 6 + 1};
        });
        run("wide list of literals", [n] {
            std::vector<UExprBox> xs;
            xs.reserve(n);
            for (size_t i = 0; i < n; ++i) xs.push_back(literal(static_cast<int64_t>(i)));
            return std::pair{ast::box(UExpr(UExpr::List{std::move(xs), {}})), n + 1};
        });
        run("repeated terms x*2 + x*3", [n] {
            Symbol x("x");
            UExprBox e = literal(0);
            size_t terms = n / 4;
            for (size_t i = 0; i < terms; ++i) {
                e = binop(ast::BinaryNumericOp::Add, e,
                          binop(ast::BinaryNumericOp::Mul, name(x), literal(static_cast<int64_t>(i % 2 + 2))));
            }
            return std::pair{e, terms * 4 + 1};
        });
    }
}
