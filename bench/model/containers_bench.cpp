// Delayed containers on large instance data: an axis sum over a 1000 x 1000
// array, a roll-and-select chain materialised, a walk over a jagged array of
// 10^6 elements, and the instance check of 10^6 nested-list elements.
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "model/containers/delayed_array.h"
#include "model/containers/delayed_jagged_array.h"
#include "model/parameters/instance_check.h"

using namespace tovelin;
using namespace tovelin::model;

namespace {

// Times one call of f and prints its result as a double, so the work has a visible use. The
// lambdas build their inputs themselves, and that construction is part of the reported time.
template <typename F>
void timed(const char* what, F&& f) {
    auto start = std::chrono::steady_clock::now();
    double result = f();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %10.1f ms   (%g)\n", what, ms, result);
}

DelayedArray<int64_t> square(size_t n) {
    std::vector<int64_t> data(n * n);
    // The values cycle through 0 to 6. For n = 1000 there are 142857 full cycles of sum 21 and one
    // last element 0, so the sum is 2999997, which %g rounds to 3e+06.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int64_t>(i % 7);
    auto nd = std::make_shared<const NdArray<int64_t>>(NdArray<int64_t>::from_data({n, n}, std::move(data)));
    return DelayedArray<int64_t>::from_shared_array(nd);
}

}  // namespace

int main() {
    const size_t n = 1000;
    timed("sum over axis 1 of 1000x1000, materialised", [&] {
        auto sums = square(n).sum_axes({1}).to_array();
        double total = 0;
        for (auto v : sums.data()) total += static_cast<double>(v);
        return total;
    });
    timed("roll + select + to_array of 1000x1000", [&] {
        std::vector<uint64_t> every_other;
        // Collects 0, 2, up to 998, which is 500 indices. Selecting them on one axis leaves 1000 *
        // 500 = 500000 elements, the number printed; the roll does not change the shape.
        for (uint64_t i = 0; i < n; i += 2) every_other.push_back(i);
        auto a = square(n).roll(0, 3).select(1, every_other).to_array();
        return static_cast<double>(a.size());
    });
    timed("iterate jagged array of 10^6 elements", [&] {
        std::vector<DelayedJaggedArray<int64_t>> rows;
        // Each of the 1000 rows holds 1000 ones, so the walk should total 1000000. Any other total
        // means that elements were skipped or repeated.
        for (size_t r = 0; r < n; ++r) rows.push_back(DelayedJaggedArray<int64_t>::from_values(std::vector<int64_t>(n, 1)));
        auto j = std::move(DelayedJaggedArray<int64_t>::from_rows(std::move(rows))).value();
        // Iterating consumes the array: j is given up by the move and must not be read afterwards.
        auto it = std::move(j).into_iter();
        double total = 0;
        while (auto v = it->next()) total += static_cast<double>(*v);
        return total;
    });
    timed("check 1000x1000 integers as a tensor", [&] {
        std::vector<PrimitiveValue> elems(n * n, PrimitiveValue{Number::integer(2)});
        PlaceholderValue value{std::make_shared<const NdArray<PrimitiveValue>>(
            NdArray<PrimitiveValue>::from_data({n, n}, std::move(elems)))};
        // The two nullopt entries match the rank of the value and leave both axis lengths open, so
        // the check is about the rank and the element kind.
        PlaceholderValueSpec spec{PlaceholderValueSpec::Tensor{ResolvedDType{ResolvedDType::Scalar{ast::ScalarKind::Natural}},
                                                               {std::nullopt, std::nullopt}}};
        // The printed result is 1 when the value is accepted and 0 when it is rejected. A
        // rejection could end early, so the time is meaningful only beside a 1.
        auto r = check_instance_value<ConvertedReader>(spec, {}, value);
        return r.ok() ? 1.0 : 0.0;
    });
    return 0;
}
