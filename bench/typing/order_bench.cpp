// Throughput of the type order and the numeric resolver: what inference pays
// per operator node (scalar pairs), and per wide or deep type.
#include <chrono>
#include <cstdio>
#include <vector>

#include "typing/overload/resolvers.h"
#include "typing/subtyping.h"

using namespace tovelin;
using namespace tovelin::typing;
using Clock = std::chrono::steady_clock;

namespace {

// Adds up what f returns and prints the sum, so the compiler cannot drop the calls as unused. The
// index lets f vary its operands from call to call.
template <typename F>
void report(const char* what, size_t n, F&& f) {
    auto start = Clock::now();
    size_t sink = 0;
    for (size_t i = 0; i < n; ++i) sink += f(i);
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-44s %10zu ops %8.3f s %12.0f ops/s (%zu)\n", what, n, secs, n / secs, sink);
}

TType wide_tuple(ast::ScalarKind kind, size_t width) {
    std::vector<TTypeBox> comps;
    for (size_t i = 0; i < width; ++i) comps.push_back(boxed(scalar(ast::Stage::Static, kind)));
    return TType::Tuple{std::move(comps)};
}

}  // namespace

int main() {
    const TType scalars[] = {scalar(ast::Stage::Static, ast::ScalarKind::Binary),
                            scalar(ast::Stage::Static, ast::ScalarKind::Natural),
                            scalar(ast::Stage::Dynamic, ast::ScalarKind::Integer),
                            scalar(ast::Stage::Dynamic, ast::ScalarKind::Float)};
    constexpr size_t kScalarOps = 1'000'000;
    // i % 4 picks the left operand and (i / 4) % 4 the right, so 16 consecutive indices cover the
    // 16 ordered pairs once; i = 6 compares scalars[2] with scalars[1]. Adding 2 before the
    // conversion keeps a result as low as -2 from wrapping to a huge size_t.
    report("compare of scalar pairs", kScalarOps, [&](size_t i) {
        return static_cast<size_t>(compare(scalars[i % 4], scalars[(i / 4) % 4]) + 2);
    });
    // The sum counts the pairs that have a join.
    report("join of scalar pairs", kScalarOps,
           [&](size_t i) { return join(scalars[i % 4], scalars[(i / 4) % 4]).has_value() ? 1u : 0u; });
    report("resolve_binary_numeric of scalar pairs", kScalarOps, [&](size_t i) {
        auto r = overload::resolve_binary_numeric(scalars[i % 4], scalars[(i / 4) % 4], ast::BinaryNumericOp::Add, {});
        return r.ok() ? 1u : 0u;
    });

    // Both tuples are built before the timer starts, so only the comparison is measured. They have
    // the same width and differ in the scalar kind of their components.
    const TType narrow = wide_tuple(ast::ScalarKind::Natural, 10'000);
    const TType broad = wide_tuple(ast::ScalarKind::Float, 10'000);
    report("compare of 10^4-component tuples", 100,
           [&](size_t) { return static_cast<size_t>(compare(narrow, broad) + 2); });

    TType deep_a = scalars[1];
    TType deep_b = scalars[3];
    for (int i = 0; i < 2000; ++i) {
        // Each round moves the current type into a box and wraps it in one more Stream. After 2000
        // rounds the two types differ only at the innermost scalar, so a comparison has to go
        // through the whole depth to tell them apart.
        deep_a = TType::Stream{boxed(std::move(deep_a))};
        deep_b = TType::Stream{boxed(std::move(deep_b))};
    }
    report("compare of 2000-deep streams", 10, [&](size_t) { return static_cast<size_t>(compare(deep_a, deep_b) + 2); });
    return 0;
}
