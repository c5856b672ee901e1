// bench/compiler/function_bench.cpp - building and lowering large functions of decision variables.
//
// Two shapes, as a model's objective produces them: a sum of 10^6 linear terms
// c_i * x_i, and the quadratic form of a dense 10^3 x 10^3 matrix,
// sum over i, j of Q_ij * x_i * x_j (10^6 terms). Each is built the way the
// evaluator's sum builds it (one FunctionTerm::add per term onto the running
// sum) and then lowered into an exchange-format function. Reports ns per term
// for building and for lowering, best of five runs; the figures should not
// grow with the number of terms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "ast/conversion_error.h"
#include "compiler/values/function_term.h"
#include "vesk/function.h"

using namespace tovelin;
using tovelin::compiler::FunctionTerm;

namespace {

using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

FunctionTerm coefficient(uint64_t k) { return FunctionTerm::constant(model::Number::floating(1.0 + 0.25 * (k % 13))); }

FunctionTerm linear_sum(uint64_t n) {
    FunctionTerm acc = FunctionTerm::constant(model::Number::integer(0));
    for (uint64_t i = 0; i < n; ++i) {
        acc = FunctionTerm::add(std::move(acc), FunctionTerm::mul(coefficient(i), FunctionTerm::variable(i)));
    }
    return acc;
}

FunctionTerm quadratic_form(uint64_t n) {
    FunctionTerm acc = FunctionTerm::constant(model::Number::integer(0));
    for (uint64_t i = 0; i < n; ++i) {
        for (uint64_t j = 0; j < n; ++j) {
            FunctionTerm term = FunctionTerm::mul(FunctionTerm::mul(coefficient(i * n + j), FunctionTerm::variable(i)),
                                                  FunctionTerm::variable(j));
            acc = FunctionTerm::add(std::move(acc), std::move(term));
        }
    }
    return acc;
}

template <typename Build>
void run(const char* name, uint64_t terms, Build build) {
    double best_build = 1e300, best_lower = 1e300;
    size_t size = 0;
    for (int round = 0; round < 5; ++round) {
        auto t0 = Clock::now();
        FunctionTerm t = build();
        best_build = std::min(best_build, ns_since(t0));
        auto t1 = Clock::now();
        auto f = t.to_vesk_function();
        best_lower = std::min(best_lower, ns_since(t1));
        if (!f) {
            std::printf("%s: lowering failed: %s\n", name, f.error().message().c_str());
            return;
        }
        size = std::visit(
            [](const auto& v) -> size_t {
                if constexpr (requires { v.size(); }) {
                    return v.size();
                } else {
                    return 1;
                }
            },
            f->variant());
    }
    std::printf("%-34s terms %9llu  build %6.1f ns/term  lower %6.1f ns/term  (%zu distinct terms)\n", name,
                static_cast<unsigned long long>(terms), best_build / terms, best_lower / terms, size);
}

}  // namespace

int main() {
    run("sum of 10^5 linear terms", 100000, [] { return linear_sum(100000); });
    run("sum of 10^6 linear terms", 1000000, [] { return linear_sum(1000000); });
    run("quadratic form 300 x 300", 90000, [] { return quadratic_form(300); });
    run("quadratic form 10^3 x 10^3", 1000000, [] { return quadratic_form(1000); });
    return 0;
}
