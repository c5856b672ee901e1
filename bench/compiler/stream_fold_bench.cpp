// bench/compiler/stream_fold_bench.cpp - folds over lazy streams and tensors of evaluated values.
//
// Workloads of 10^6 elements: sum over the range of a natural (constants fold
// as they arrive), sum over a tensor of decision variables (one flat sum
// grows), a filtered range, the 10^3 x 10^3 product of two ranges, and a sum
// along one axis of a 10^3 x 10^3 tensor read element by element. Reports ns
// per element; the time per element should not grow with the size.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "ast/overload_dict.h"
#include "compiler/values/monoid_fold.h"
#include "compiler/values/monoid_reduce.h"
#include "compiler/values/stream_plan.h"

using namespace tovelin;
using namespace tovelin::compiler;

namespace {

using Plan = StreamPlan::Base;

// Adapts a C++ callable to the ValueFunction interface, so a benchmark can put a native predicate
// where a plan expects a function value. The filter workload below uses it.
class Fn final : public ValueFunction {
public:
    explicit Fn(std::function<EvalValue(EvalValue)> f) : m_f(std::move(f)) {}
    EvalValue call(EvalValue argument) const override { return m_f(std::move(argument)); }

private:
    std::function<EvalValue(EvalValue)> m_f;
};

// Runs the workload exactly once. The string it returns is printed beside the time, which makes
// the result observable and shows whether the workload computed what it was meant to.
template <typename F>
void report(const char* name, uint64_t elements, F run) {
    auto start = std::chrono::steady_clock::now();
    std::string check = run();
    // The end time is read only after run has returned, so the interval also covers building the
    // input inside the lambda and formatting the check string.
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-44s %10llu elements %8.1f ns/element  (%s)\n", name, static_cast<unsigned long long>(elements),
                ns / static_cast<double>(elements), check.c_str());
}

ast::NumericFoldDict scalar_fold(ast::ToStreamDict how) {
    return ast::NumericFoldDict{std::move(how), ast::MonoidDict{ast::MonoidDict::Scalar{}}};
}
ast::ToStreamDict over_tensor() {
    return ast::ToStreamDict{ast::ToStreamDict::TensorLike{ast::TensorLikeSpec{ast::TensorSpec<ast::TypedPhase>{}}, {}}};
}

// Reduces a fold's result to a short text that shows its shape: a folded constant prints its
// number, while a flat sum prints how many terms it holds. A nested sum would show up as a small
// term count.
std::string kind_of(const Result<EvalValue, CompilerError>& r) {
    if (!r.ok()) return "error";
    const auto* f = r->get_if<EvalValue::Function>();
    if (!f) return r->kind_name();
    if (const auto* c = f->term.get_if<FunctionTerm::Constant>()) return "constant " + model::number_text(c->value);
    if (const auto* a = f->term.get_if<FunctionTerm::AssocOp>()) return "sum of " + std::to_string(a->terms.size());
    return "term";
}

}  // namespace

int main() {
    for (uint64_t n : {100000ull, 1000000ull}) {
        report("sum over range(n)", n, [n] {
            return kind_of(eval_monoid_reduce(scalar_fold(ast::ToStreamDict{ast::ToStreamDict::FromNatural{}}),
                                              ast::OverloadedFoldOp::Sum, EvalValue::integer(static_cast<int64_t>(n))));
        });
        report("sum over a tensor of decision variables", n, [n] {
            // The producer makes the element at index i the variable with id i[0], so the ids 0 to
            // n - 1 are distinct and no two addends are like terms that could merge.
            ValueTensor vars(model::Shape{n}, model::make_producer<EvalValue>([](model::Index i) {
                                 return EvalValue(EvalValue::Function{FunctionTerm::variable(i[0])});
                             }));
            return kind_of(eval_monoid_reduce(scalar_fold(over_tensor()), ast::OverloadedFoldOp::Sum,
                                              EvalValue::Tensor{std::move(vars)}));
        });
        report("count of a filtered range (every other kept)", n, [n] {
            // The predicate relies on its argument being an integer constant, which holds for
            // elements of a range. It keeps 0, 2, 4 and so on, so n = 100000 gives 50000 kept.
            auto even = std::make_shared<const Fn>([](EvalValue v) {
                return EvalValue(EvalValue::Bool{std::get<int64_t>(v.get_if<EvalValue::Constant>()->value.value) % 2 == 0});
            });
            StreamPlan plan(Plan::Filter{LamCall{LamPayload{even, Symbol()}}, Plan::share(StreamPlan(Plan::Range{0, n}))});
            // The plan only describes the stream. The iterator built from it does the work as
            // next() is called, so the loop has to drain it for the filter to be measured.
            auto it = std::move(build_value_stream(plan)).value();
            uint64_t kept = 0;
            while (it->next()) ++kept;
            return std::to_string(kept) + " kept";
        });
    }
    // The element count is the number of pairs, 1000 * 1000 = 1000000. It is passed by hand, and
    // the tuple count in the check string confirms it.
    report("product of range(1000) and range(1000)", 1000000, [] {
        StreamPlan plan(Plan::Product{{StreamPlan(Plan::Range{0, 1000}), StreamPlan(Plan::Range{0, 1000})}});
        auto it = std::move(build_value_stream(plan)).value();
        uint64_t tuples = 0;
        while (it->next()) ++tuples;
        return std::to_string(tuples) + " tuples";
    });
    report("sum along axis 1 of a 1000 x 1000 tensor", 1000000, [] {
        ValueTensor t(model::Shape{1000, 1000}, model::make_producer<EvalValue>([](model::Index i) {
                          return EvalValue::integer(static_cast<int64_t>(i[0] + i[1]));
                      }));
        ast::TensorFoldDict along{ast::PartialTensorFoldDict{ast::MonoidDict{ast::MonoidDict::Scalar{}}, {1}, {}}};
        auto folded = eval_monoid_fold(along, ast::OverloadedFoldOp::Sum, EvalValue::Tensor{std::move(t)});
        // This reference points into folded, which therefore has to outlive the loop below.
        const auto& rows = std::get<EvalValue::Tensor>(folded->node()).array;
        int64_t total = 0;
        for (uint64_t r = 0; r < 1000; ++r) {
            // Summing away axis 1 leaves a tensor of rank one, so a single index selects a row.
            // Reading the rows inside the timed lambda also counts work that is put off until an
            // element is produced.
            uint64_t at[1] = {r};
            EvalValue v = rows.produce(at);
            const auto& term = std::get<EvalValue::Function>(v.node()).term;
            // Row r holds r + 0 up to r + 999, so it adds 1000 * r + 499500. Over r = 0 to 999 the
            // printed total is 999000000.
            total += term.get_if<FunctionTerm::Constant>()->value.as_integer();
        }
        return "total " + std::to_string(total);
    });
    return 0;
}
