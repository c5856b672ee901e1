// bench/engine_rules/rule_sets_bench.cpp - the simplification rule sets on sums and products.
//
// Loads one of two shapes into a fresh detection engine, every sub-term typed
// as a dynamic float scalar (as the conversion of a constraint records them):
//   sum N      (c_0 x_0) + (c_1 x_1) + ... + (c_{N-1} x_{N-1}), left-deep, each
//              coefficient c_i = (i + 1) written as the literal sum i + 1
//   product N  the product of two such sums of N terms, in x and in y
// and runs one rule set alone, as constraint detection schedules it:
//   CONSTANT_FOLDING         saturated
//   BASIC_ALGEBRAIC_RULES    PASSES runs under the back-off scheduler with match
//                            limit 500 and ban length 2 (detection's defaults)
// Prints per shape, size and rule set the seconds the schedule took (wall
// clock) and the e-classes and e-nodes of sort Expr before and after.
// Usage: engine_rules_bench [PASSES [N...]]   (defaults: 5; 10 100 1000). Not a test.
//
//   engine_rules_bench load [REPEATS]   (default 20)
// times loading instead: a detection engine with every rule set it declares
// before a run (new_detection_egraph), REPEATS times; prints the mean seconds.
//
//   engine_rules_bench declare [REPEATS]   (default 1)
// times what a process's first detection run pays before it copies its engine:
// the detection vocabulary and rule sets declared, and the scheduled ones
// planned, as the compiler's kept engine is made (the first call alone is the
// fresh process's cost; later calls declare afresh, without the process's
// first-use costs); prints the milliseconds of the first and the best call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine_rules/detection/detection_engine.h"
#include "engine_rules/model_egraph.h"
#include "engine_rules/rules/algebraic_rules.h"
#include "engine_rules/rules/constant_folding.h"
#include "engine_rules/schedule_plan.h"
#include "engine_rules/vocabulary/declaration_steps.h"
#include "zarnic/core/egraph.h"
#include "rule_set_engines.h"

using namespace tovelin;
using namespace tovelin::engine;
using tovelin::zarnic::core::EGraph;

namespace {

void run(EGraph& eg, const std::string& text) {
    auto r = eg.parse_and_run_program(std::nullopt, text);
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().display().c_str());
        std::exit(1);
    }
}

void run(EGraph& eg, const SchedulePlan& plan) {
    auto r = run_schedule_command(eg, plan);
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().display().c_str());
        std::exit(1);
    }
}

//! let-bound terms: the sum of n typed addends over the variable prefix; the
//! name of the sum.
std::string load_sum(std::string& program, const char* var, size_t n) {
    const std::string ty = " (ScalarTy (Float) (Dynamic)))\n";
    std::string last;
    for (size_t i = 0; i < n; ++i) {
        const std::string id = std::string(var) + std::to_string(i);
        const std::string c = "(Bin (Scalar (f64_with_fin_f64_ops " + std::to_string(i) +
                              ".0)) (BAdd) (Scalar (f64_with_fin_f64_ops 1.0)))";
        program += "(let " + id + " (FVar \"" + id + "\"))\n(set (type_of " + id + ")" + ty;
        program += "(let t" + id + " (Bin " + c + " (BMul) " + id + "))\n(set (type_of t" + id + ")" + ty;
        if (i == 0) {
            last = "t" + id;
            continue;
        }
        const std::string s = "s" + id;
        program += "(let " + s + " (Bin " + last + " (BAdd) t" + id + "))\n(set (type_of " + s + ")" + ty;
        last = s;
    }
    return last;
}

struct Size {
    size_t classes = 0;
    size_t nodes = 0;
};

//! E-classes of sort Expr (rows of its universe relation once that is
//! saturated) and e-nodes (rows of the constructors of sort Expr).
Size expr_size(EGraph& eg) {
    SchedulePlan universe{SchedulePlan::Saturate{Box<SchedulePlan>(SchedulePlan{SchedulePlan::Run{std::string(kUniverseRuleset), std::nullopt}})}};
    run(eg, universe);
    Size size;
    for (const auto& [name, rows] : eg.function_sizes()) {
        const auto& record = eg.functions().at(name);
        if (name == "universe_Expr") size.classes = rows;
        if (record.decl.subtype == zarnic::FunctionSubtype::Constructor && record.decl.schema.output == "Expr")
            size.nodes += rows;
    }
    return size;
}

void bench(const char* shape, size_t n, const char* ruleset, uint64_t passes) {
    tovelin::zarnic::core::OwnedEGraph eg_owned = rule_set_engines::rule_set_engine();
    EGraph& eg = *eg_owned;
    const bool folding = std::string(ruleset) == kConstantFoldingRuleset;
    auto installed = folding ? constant_folding_rules(eg) : basic_algebraic_rules(eg);
    if (!installed.ok()) {
        std::fprintf(stderr, "%s\n", installed.error().debug().c_str());
        std::exit(1);
    }
    std::string program;
    const std::string x = load_sum(program, "x", n);
    if (std::string(shape) == "product") {
        const std::string y = load_sum(program, "y", n);
        program += "(let p (Bin " + x + " (BMul) " + y + "))\n(set (type_of p) (ScalarTy (Float) (Dynamic)))\n";
    }
    run(eg, program);
    const Size before = expr_size(eg);

    SchedulePlan plan;
    if (folding) {
        plan = SchedulePlan{SchedulePlan::Saturate{Box<SchedulePlan>(SchedulePlan{SchedulePlan::Run{std::string(ruleset), std::nullopt}})}};
    } else {
        std::vector<SchedulePlan> parts;
        parts.push_back(SchedulePlan{SchedulePlan::LetScheduler{"bo", BackOffSettings{500, 2}}});
        parts.push_back(SchedulePlan{SchedulePlan::Repeat{
            Box<SchedulePlan>(SchedulePlan{SchedulePlan::RunWith{Symbol("bo"), std::string(ruleset), std::nullopt}}), passes}});
        plan = SchedulePlan{SchedulePlan::Seq{std::move(parts)}};
    }
    const auto start = std::chrono::steady_clock::now();
    run(eg, plan);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Size after = expr_size(eg);
    std::printf("%-8s n %5zu  %-22s seconds %9.4f  e-classes %8zu -> %8zu  e-nodes %8zu -> %8zu\n", shape, n, ruleset,
                seconds, before.classes, after.classes, before.nodes, after.nodes);
    std::fflush(stdout);
}

void bench_loading(size_t repeats) {
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < repeats; ++i) {
        auto made = new_detection_egraph();
        if (!made.ok()) {
            std::fprintf(stderr, "%s\n", made.error().debug().c_str());
            std::exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("new_detection_egraph  repeats %zu  mean seconds %9.5f\n", repeats, seconds / static_cast<double>(repeats));
}

void bench_declaring(size_t repeats) {
    double first = 0.0;
    double best = 0.0;
    for (size_t i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        auto made = EngineGuard::model(Vocabulary::ConstraintDetection);
        if (!made.ok()) {
            std::fprintf(stderr, "%s\n", made.error().debug().c_str());
            std::exit(1);
        }
        if (auto r = made->run(&declare_planned_detection_rules); !r.ok()) {
            std::fprintf(stderr, "%s\n", r.error().debug().c_str());
            std::exit(1);
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (i == 0) first = ms;
        best = i == 0 ? ms : std::min(best, ms);
    }
    std::printf("declare  repeats %zu  first ms %8.3f  best ms %8.3f\n", repeats, first, best);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "declare") {
        bench_declaring(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "load") {
        bench_loading(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20);
        return 0;
    }
    const uint64_t passes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5;
    std::vector<size_t> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    if (sizes.empty()) sizes = {10, 100, 1000};
    for (const char* shape : {"sum", "product"}) {
        for (size_t n : sizes) {
            bench(shape, n, kConstantFoldingRuleset.data(), passes);
            bench(shape, n, kBasicAlgebraicRuleset.data(), passes);
        }
    }
    return 0;
}
