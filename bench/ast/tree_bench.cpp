// bench/ast/tree_bench.cpp - building, printing, erasing and rewriting large trees.
//
// A balanced tree of about 10^6 typed nodes and a 10^5-deep chain of additions:
// both must take time and memory linear in their size. Prints the time of each
// step and the time per node.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ast/binders.h"
#include "ast/erase.h"
#include "ast/print.h"

using namespace tovelin;
using namespace tovelin::ast;

namespace {

using Ty = TypedPhase;
using TE = AstExpr<Ty>;

// The static is built on the first call and handed out by reference afterwards, so constructing a
// type is not a cost paid again for each node.
const Rc<AstType<Ty>>& float_type() {
    static const Rc<AstType<Ty>> t(AstType<Ty>(AstType<Ty>::Scalar{Stage::Dynamic, ScalarKind::Float}));
    return t;
}
const Rc<LaTeXMetadata>& no_metadata() {
    static const Rc<LaTeXMetadata> m{LaTeXMetadata{}};
    return m;
}
const Rc<BinaryNumericDict>& scalar_dict() {
    static const Rc<BinaryNumericDict> d{BinaryNumericDict{}};
    return d;
}

// Cycles with period four: 0, 1, 2, 3 give x, the literal 1, y, the literal 3. An odd index
// therefore always yields a literal.
ExprBox<Ty> leaf(uint64_t i) {
    if (i % 2 == 0) return box<Ty>(TE::FVar{Symbol(i % 4 == 0 ? "x" : "y"), WithType{float_type(), no_metadata()}});
    return box<Ty>(TE::Literal{located(AstLiteral<Ty>(AstLiteral<Ty>::Integer{located(static_cast<int64_t>(i)),
                                                                               WithType{float_type(), no_metadata()}})),
                               WithType{float_type(), no_metadata()}});
}

ExprBox<Ty> node(BinaryNumericOp op, ExprBox<Ty> a, ExprBox<Ty> b) {
    return box<Ty>(TE::OverloadedBinaryNumeric{
        located(op), std::move(a), std::move(b),
        WithTypeAndDictionary<BinaryNumericDict>{float_type(), scalar_dict(), no_metadata()}});
}

// A balanced tree with `leaves` leaves, built bottom-up without recursion.
ExprBox<Ty> balanced(uint64_t leaves) {
    std::vector<ExprBox<Ty>> level;
    for (uint64_t i = 0; i < leaves; ++i) level.push_back(leaf(i));
    // Counts inner nodes across all levels, without a reset per level, so operators repeat as Mul,
    // Add, Add in build order.
    uint64_t k = 0;
    while (level.size() > 1) {
        std::vector<ExprBox<Ty>> next;
        for (size_t i = 0; i + 1 < level.size(); i += 2)
            next.push_back(node(k++ % 3 == 0 ? BinaryNumericOp::Mul : BinaryNumericOp::Add, level[i], level[i + 1]));
        // An unpaired last subtree moves up unchanged: 5 leaves shrink to 3, 2, then 1 subtree.
        if (level.size() % 2) next.push_back(level.back());
        level = std::move(next);
    }
    // Needs at least one leaf, since the first element is read unconditionally.
    return level[0];
}

ExprBox<Ty> chain(uint64_t depth) {
    ExprBox<Ty> e = leaf(0);
    // The running expression is the left operand, so depth grows by one per step; depth 3 gives
    // ((x - 1) - 3) - 5.
    for (uint64_t i = 0; i < depth; ++i) e = node(BinaryNumericOp::Sub, e, leaf(2 * i + 1));
    return e;
}

double time_ms(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void run(const char* name, uint64_t nodes, const std::function<ExprBox<Ty>()>& make) {
    // Results are declared outside the timed lambdas so that their destruction is not counted in
    // the step that makes them.
    ExprBox<Ty> tree;
    ExprBox<UntypedPhase> erased;
    std::string text;
    ExprBox<Ty> closed;
    double build = time_ms([&] { tree = make(); });
    double print = time_ms([&] { text = to_string(tree); });
    double erase = time_ms([&] { erased = erase_types(tree); });
    std::vector<Symbol> names{Symbol("x")};
    double abstract = time_ms([&] { closed = abstract_vars<Ty>(tree, 0, names); });
    // This figure includes a second full erasure as well as the comparison. A mismatch only prints
    // a line; the run goes on.
    double equal = time_ms([&] {
        if (!(erased->inner == erase_types(tree)->inner)) std::puts("unexpected inequality");
    });
    // All three handles are dropped inside one timing, so nodes they may share are still released
    // within it.
    double release = time_ms([&] {
        tree = {};
        erased = {};
        closed = {};
    });
    std::printf("%-10s %9llu nodes  build %8.1f ms  print %8.1f ms (%zu chars)  erase %8.1f ms  abstract %8.1f ms  "
                "erase+equal %8.1f ms  release %8.1f ms  (%.0f ns/node to build)\n",
                name, static_cast<unsigned long long>(nodes), build, print, text.size(), erase, abstract, equal, release,
                build * 1e6 / static_cast<double>(nodes));
}

}  // namespace

int main() {
    // Joining pairs takes one inner node fewer than there are leaves: 65536 leaves make 131071
    // nodes.
    for (uint64_t leaves : {1ull << 16, 1ull << 19}) run("balanced", 2 * leaves - 1, [=] { return balanced(leaves); });
    // Each step adds an operator and a literal to the first leaf, so depth 10000 makes 20001
    // nodes.
    for (uint64_t depth : {10000ull, 100000ull}) run("chain", 2 * depth + 1, [=] { return chain(depth); });
    return 0;
}
