// tests/cpp/support/random_model_exprs.h - random well-typed model expressions.
//
// Numeric expressions over the declared natural placeholders p and q: integer
// and float literals (integral ones included), sums, products, minima and
// unary operators, bound variables of the enclosing lambdas, lambdas applied to
// arguments (binders outside any stream; the names repeat, so inner binders
// shadow outer ones), and sums over streams written with maps, filters
// (conjunctions of comparisons) and flat maps of lambdas over ranges, products
// of ranges and other streams. Every bound variable refers to an enclosing
// binder, so the expressions are well scoped, and every node is numeric or a
// stream of numbers, so they type-check. Reproducible from the seed; the term
// conversions in both directions test with them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/xoshiro.h"
#include "support/tree_builders.h"

namespace tovelin::test {

class RandomModelExprs {
public:
    explicit RandomModelExprs(uint64_t seed) : m_rng({seed, seed ^ 0x9E3779B97F4A7C15ull, 1, 2}) {}

    //! A numeric expression nested at most `depth` levels.
    UExprBox expr(int depth) {
        std::vector<uint64_t> scopes;
        return numeric(depth, scopes);
    }

private:
    uint64_t below(uint64_t n) { return m_rng.next() % n; }
    const char* hint() {
        static const char* kNames[] = {"i", "j", "x", "k"};
        return kNames[below(4)];
    }

    //! `scopes` holds the variable count of each enclosing lambda, outermost first.
    UExprBox numeric(int depth, std::vector<uint64_t>& scopes) {
        const uint64_t kinds = depth <= 0 ? 4 : 10;
        switch (below(kinds)) {
            case 0: return trees::lit(static_cast<int64_t>(below(10)));
            case 1: return trees::var(below(2) == 0 ? "p" : "q");
            case 2: {
                if (scopes.empty()) return trees::lit(1);
                const uint64_t level = below(scopes.size());
                return trees::bvar(level, below(scopes[scopes.size() - 1 - level]));
            }
            case 3: return trees::flit(static_cast<double>(below(4)) + (below(2) == 0 ? 0.0 : 0.5));
            case 4:
                return trees::binop(below(2) == 0 ? ast::BinaryNumericOp::Mul : ast::BinaryNumericOp::Min,
                                    numeric(depth - 1, scopes), numeric(depth - 1, scopes));
            case 5: return trees::add(numeric(depth - 1, scopes), numeric(depth - 1, scopes));
            case 6: {
                static const ast::UnaryNumericOp kOps[] = {ast::UnaryNumericOp::Neg, ast::UnaryNumericOp::Abs,
                                                           ast::UnaryNumericOp::Floor};
                return trees::unary(kOps[below(3)], numeric(depth - 1, scopes));
            }
            case 7: {
                // A lambda applied to a number, its body in the lambda's scope.
                UExprBox arg = numeric(depth - 1, scopes);
                return trees::app(lambda(1, scopes, [&] { return numeric(depth - 1, scopes); }), std::move(arg));
            }
            default: return trees::fold(ast::OverloadedFoldOp::Sum, stream(depth - 1, scopes));  // 8, 9
        }
    }

    //! A lambda over `vars` variables (a pair pattern for 2) around a body built inside its scope.
    template <typename Body>
    UExprBox lambda(uint64_t vars, std::vector<uint64_t>& scopes, Body body) {
        scopes.push_back(vars);
        UExprBox b = body();
        scopes.pop_back();
        if (vars == 2) return trees::lam2(hint(), hint(), std::move(b));
        return trees::lam(hint(), std::move(b));
    }

    UExprBox range() { return trees::range_to(trees::lit(static_cast<int64_t>(1 + below(5)))); }

    //! A stream of naturals and the number of variables a lambda over its elements binds.
    UExprBox source(int depth, std::vector<uint64_t>& scopes, uint64_t& vars) {
        vars = 1;
        if (depth > 0 && below(3) == 0) return stream(depth - 1, scopes);
        if (below(3) == 0) {
            vars = 2;
            return trees::to_stream(trees::tuple({range(), range()}));
        }
        return range();
    }

    UExprBox stream(int depth, std::vector<uint64_t>& scopes) {
        uint64_t vars = 1;
        UExprBox src = source(depth, scopes, vars);
        switch (below(4)) {
            case 3:
                if (vars == 1) return trees::to_stream(std::move(src));
                [[fallthrough]];
            case 0:
                return trees::map(lambda(vars, scopes, [&] { return numeric(depth - 1, scopes); }), std::move(src));
            case 1: {
                auto pred = [&] {
                    UExprBox c = trees::cmp(ast::ComparisonOp::Geq, numeric(depth - 1, scopes), trees::lit(1));
                    if (below(3) != 0) return c;
                    return trees::and_(std::move(c), trees::cmp(ast::ComparisonOp::Lt, numeric(depth - 1, scopes),
                                                                 trees::lit(static_cast<int64_t>(below(5)))));
                };
                UExprBox filtered = trees::filter(lambda(vars, scopes, pred), std::move(src));
                // The elements of a product are pairs: sum them through a map.
                if (vars == 2) {
                    return trees::map(lambda(2, scopes, [&] { return trees::add(trees::bvar(0, 0), trees::bvar(0, 1)); }),
                                      std::move(filtered));
                }
                return filtered;
            }
            default:
                return trees::flat_map(
                    lambda(vars, scopes,
                           [&] { return trees::map(lambda(1, scopes, [&] { return numeric(depth - 1, scopes); }), range()); }),
                    std::move(src));
        }
    }

    Xoshiro256 m_rng;
};

}  // namespace tovelin::test
