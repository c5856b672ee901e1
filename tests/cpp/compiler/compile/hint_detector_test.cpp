// The detection step of problem assembly while its search runs beside the
// assembly: what the search reports (hints, errors, exceptions) comes out at
// the step, an assembly that fails first stops the search, and an interrupt
// while the step waits stops both.
#include "compiler/compile/hint_detector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <typeinfo>
#include <variant>

#include "common/internal_error.h"
#include "common/interrupt.h"
#include "constraint_detection/detect.h"
#include "engine_rules/conversion/detection_to_term.h"
#include "model/problem/checker_typing.h"
#include "model/problem/constraint_builder.h"
#include "support/tree_builders.h"
#include "vesk/instance.h"

namespace tovelin::compiler::hint_detector_test {
namespace {

using namespace ::tovelin::trees;
using ast::ComparisonOp;
using engine::ConstraintDetection;
using Comprehension = engine::Comprehension<ConstraintDetection>;

model::DecisionVariable binaries(const char* name, int64_t n) {
    return model::DecisionVariable{Symbol(name),
                                   model::DecisionVarRepr{model::DecisionVarRepr::Array{{{typed_int(n)}, {}}}},
                                   model::DecisionVarKind::Binary,
                                   {model::DecisionVarBound::Kind::Scalar, typed_float(0)},
                                   {model::DecisionVarBound::Kind::Scalar, typed_float(1)},
                                   {},
                                   {}};
}

UExprBox x_at(UExprBox i) { return sub(var("x"), {std::move(i)}); }

//! Binaries x[0..3) with the one-hot row `pick` (x[0] + x[1] + x[2] == 1) and
//! the family `rows` (x[i + shift] <= 1 for i in range(3)): with a shift of 1
//! its last member names x[3], which the assembly refuses and detection,
//! which reads no data, does not.
model::Problem problem(int64_t shift) {
    model::Problem p("p", model::ProblemSense::Minimize);
    EXPECT_TRUE(p.ns.add_decision_variable(ast::located(binaries("x", 3))).ok());
    auto pick = model::make_constraint(
        p.ns,
        ast::Comparison<ast::UntypedPhase>{ast::located(ComparisonOp::Eql), add(add(x_at(lit(0)), x_at(lit(1))), x_at(lit(2))),
                                           lit(1), {}},
        "pick", std::nullopt);
    EXPECT_TRUE(pick.ok());
    EXPECT_TRUE(p.add_constraint(ast::located(std::move(pick).value()), {}).ok());
    auto rows = model::make_constraint_family(
        p.ns, "rows", range_to(lit(3)), lam("i", cmp(ComparisonOp::Leq, x_at(add(bvar(0), lit(shift))), lit(1))),
        std::nullopt);
    EXPECT_TRUE(rows.ok());
    EXPECT_TRUE(p.add_constraint(ast::located(std::move(rows).value()), {}).ok());
    return p;
}

engine::ConstraintDetectionOptions options() {
    engine::ConstraintDetectionOptions o;
    o.max_iter = 10;
    o.hints.insert(engine::HintKind::OneHot);
    o.hints.insert(engine::HintKind::Sos1);
    return o;
}

Compiler compiler_of(const model::Problem& p) {
    auto c = Compiler::from_problem(p, {}, {});
    EXPECT_TRUE(c.ok());
    return std::move(c).value();
}

// ---- what the search runs: a comprehension simplifier installed for one test --------------------

//! What the installed simplifier does when detection converts the family.
std::function<void()> g_search_step;
std::atomic<bool> g_in_search_step{false};
std::atomic<bool> g_on_other_thread{false};
std::atomic<bool> g_saw_cancellation{false};
std::thread::id g_test_thread;

std::optional<Comprehension> run_search_step(const Comprehension&) {
    g_on_other_thread = std::this_thread::get_id() != g_test_thread;
    g_in_search_step = true;
    if (g_search_step) g_search_step();
    return std::nullopt;
}

//! Polls until the search is cancelled (as a long engine run would), then
//! leaves as the poll does; gives up after a minute so that a lost
//! cancellation fails the test instead of hanging it.
void wait_for_cancellation() {
    for (int i = 0; i < 60000; ++i) {
        const Cancellation* c = watched_cancellation();
        if (c != nullptr && c->requested()) {
            g_saw_cancellation = true;
            poll_cancellation();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::atomic<bool> g_stop_asked{false};
bool stop_when_asked() { return g_stop_asked; }

//! An interrupt check that holds the calling thread until the search has
//! reached its step (a minute at most), then lets it go on.
bool hold_until_the_search_runs() {
    for (int i = 0; i < 60000 && !g_in_search_step; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
}

//! A simplifier under which detection fails: the family's comprehension is not a pair.
std::optional<Comprehension> not_a_pair(const Comprehension&) {
    return Comprehension{engine::term<ConstraintDetection>(engine::DetectionExpr::Scalar{engine::finite_float(1)}), {}};
}

//! Makes the calling thread's next poll run the installed check.
void check_at_the_next_poll() { interrupt_detail::countdown = 1; }

class HintSearch : public ::testing::Test {
protected:
    void SetUp() override {
        m_was = engine::comprehension_simplifier<ConstraintDetection>();
        engine::comprehension_simplifier<ConstraintDetection>() = &run_search_step;
        g_search_step = nullptr;
        g_in_search_step = false;
        g_on_other_thread = false;
        g_saw_cancellation = false;
        g_test_thread = std::this_thread::get_id();
        g_stop_asked = false;
    }
    void TearDown() override {
        engine::comprehension_simplifier<ConstraintDetection>() = m_was;
        g_search_step = nullptr;
        set_interrupt_check(nullptr);
    }

private:
    engine::ComprehensionSimplifier<ConstraintDetection> m_was;
};

//! The one-hot hint of `pick` and nothing else, both roads alike.
void expect_the_hint(const model::Problem& p, const DetectingConstraintHints& detector) {
    Compiler c = compiler_of(p);
    auto instance = c.eval_problem(p, {}, false, &detector);
    ASSERT_TRUE(instance.ok()) << instance.error().error().message();
    ASSERT_EQ(instance->constraint_hints.one_hot_constraints.size(), 1u);
    EXPECT_EQ(instance->constraint_hints.one_hot_constraints[0].decision_variables.size(), 3u);
    Compiler again = compiler_of(p);
    auto bytes = again.eval_problem_bytes(p, {}, false, &detector);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, encode_instance(std::move(instance).value()));
}

TEST_F(HintSearch, RunsOnAnotherThreadAndGivesTheHintsAtTheStep) {
    const DetectingConstraintHints detector(options());
    expect_the_hint(problem(0), detector);
    EXPECT_TRUE(g_on_other_thread);
}

//! What an exception is (its type and text), for comparing two of them.
std::string described(std::exception_ptr e) {
    if (!e) return "no exception";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return std::string(typeid(x).name()) + ": " + x.what();
    } catch (...) {
        return "something else";
    }
}

std::exception_ptr thrown_by(const std::function<void()>& f) {
    try {
        f();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// An exception the search raises comes out of the step on the calling thread,
// whichever road the compile takes; the next compile is unharmed.
TEST_F(HintSearch, AnExceptionOfTheSearchComesOutAtTheStep) {
    const DetectingConstraintHints detector(options());
    const model::Problem p = problem(0);
    const std::function<void()> throws[] = {
        [] { throw std::bad_alloc(); },
        [] { throw InternalError("internal error: the search broke"); },
        [] { throw std::runtime_error("anything"); },
    };
    for (const std::function<void()>& t : throws) {
        g_search_step = t;
        const std::string expected = described(thrown_by(t));
        g_on_other_thread = false;
        EXPECT_EQ(described(thrown_by([&] { (void)compiler_of(p).eval_problem(p, {}, false, &detector); })), expected);
        EXPECT_TRUE(g_on_other_thread) << expected;
        EXPECT_EQ(described(thrown_by([&] { (void)compiler_of(p).eval_problem_bytes(p, {}, false, &detector); })),
                  expected);
    }
    g_search_step = nullptr;
    expect_the_hint(p, detector);
}

// A detection error comes out at the step with the compile's frame; an
// assembly error before the step wins over it, as over a search that succeeds.
TEST_F(HintSearch, ErrorsBeforeTheStepWinAndDetectionErrorsComeAtTheStep) {
    const DetectingConstraintHints detector(options());
    const model::Problem fine = problem(0);
    const model::Problem refused = problem(1);
    // The assembly's own error, without detection.
    auto alone = compiler_of(refused).eval_problem(refused, {}, false, nullptr);
    ASSERT_FALSE(alone.ok());
    auto alone_bytes = compiler_of(refused).eval_problem_bytes(refused, {}, false, nullptr);
    ASSERT_FALSE(alone_bytes.ok());
    EXPECT_EQ(alone_bytes.error().error().message(), alone.error().error().message());

    struct Case {
        const char* what;
        const model::Problem* problem;
        engine::ComprehensionSimplifier<ConstraintDetection> simplifier;
        std::string code;
    };
    const Case cases[] = {
        {"assembly fails, detection succeeds", &refused, &run_search_step, alone.error().error().code().text()},
        {"assembly fails, detection fails", &refused, not_a_pair, alone.error().error().code().text()},
        {"assembly succeeds, detection fails", &fine, not_a_pair, "E-IE0002"},
    };
    for (const Case& c : cases) {
        engine::comprehension_simplifier<ConstraintDetection>() = c.simplifier;
        auto instance = compiler_of(*c.problem).eval_problem(*c.problem, {}, false, &detector);
        ASSERT_FALSE(instance.ok()) << c.what;
        EXPECT_EQ(instance.error().error().code().text(), c.code) << c.what;
        auto bytes = compiler_of(*c.problem).eval_problem_bytes(*c.problem, {}, false, &detector);
        ASSERT_FALSE(bytes.ok()) << c.what;
        EXPECT_EQ(bytes.error().error().message(), instance.error().error().message()) << c.what;
        EXPECT_EQ(bytes.error().call_stack().size(), instance.error().call_stack().size()) << c.what;
        ASSERT_FALSE(instance.error().call_stack().empty());
        EXPECT_TRUE(std::holds_alternative<model::CompilerFrame::EvalProblem>(instance.error().call_stack().back().item))
            << c.what;
        if (c.problem == &refused) {
            EXPECT_EQ(instance.error().error().message(), alone.error().error().message()) << c.what;
        } else {
            // What detection reports on its own.
            auto detected = detection::detect_constraint_hints(*c.problem, options());
            ASSERT_FALSE(detected.ok());
            EXPECT_EQ(instance.error().error().message(), detected.error().error().message()) << c.what;
        }
    }
}

//! The threads of this process (nullopt where the system does not list them).
std::optional<size_t> thread_count() {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc/self/task", ec);
    if (ec) return std::nullopt;
    size_t n = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        ++n;
    }
    return n;
}

//! The process's thread count once it is down to `want` again, or as it is
//! after two seconds: a joined thread leaves the system's list a moment
//! after the join returns, while one that outlives its owner stays listed.
std::optional<size_t> thread_count_back_to(size_t want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::optional<size_t> n = thread_count();
    while (n && *n > want && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        n = thread_count();
    }
    return n;
}

// The assembly fails while the search is still running: the search is
// stopped and joined, its result dropped, and the assembly's error returned.
// The assembly's first poll holds it until the search is under way. No
// thread the search started (its own, the one backing its heap) outlives it.
TEST_F(HintSearch, AnAssemblyErrorStopsTheSearch) {
    const DetectingConstraintHints detector(options());
    const model::Problem refused = problem(1);
    auto alone = compiler_of(refused).eval_problem(refused, {}, false, nullptr);
    ASSERT_FALSE(alone.ok());
    g_search_step = wait_for_cancellation;
    set_interrupt_check(&hold_until_the_search_runs);
    const std::optional<size_t> threads = thread_count();
    for (bool bytes : {false, true}) {
        g_in_search_step = false;
        g_saw_cancellation = false;
        Compiler c = compiler_of(refused);
        check_at_the_next_poll();
        std::optional<CompilerError> error;
        if (bytes) {
            auto done = c.eval_problem_bytes(refused, {}, false, &detector);
            if (!done.ok()) error = done.error();
        } else {
            auto done = c.eval_problem(refused, {}, false, &detector);
            if (!done.ok()) error = done.error();
        }
        ASSERT_TRUE(error.has_value()) << bytes;
        EXPECT_EQ(error->error().message(), alone.error().error().message()) << bytes;
        EXPECT_TRUE(g_in_search_step) << bytes;
        EXPECT_TRUE(g_saw_cancellation) << bytes;
        if (threads) {
            EXPECT_EQ(thread_count_back_to(*threads), threads) << bytes;
        }
    }
}

// An interrupt the installed check reports while the step waits for the
// search: the compile throws Interrupted on the calling thread, the search is
// stopped and joined, and compiling goes on afterwards as usual.
TEST_F(HintSearch, AnInterruptWhileTheStepWaitsStopsTheSearch) {
    const DetectingConstraintHints detector(options());
    const model::Problem p = problem(0);
    set_interrupt_check(&stop_when_asked);
    // The search asks for the stop (the user's Ctrl-C) only once it runs, so
    // that the step is reached and waits; its own polls never run the check.
    g_search_step = [] {
        g_stop_asked = true;
        wait_for_cancellation();
    };
    Compiler c = compiler_of(p);
    EXPECT_THROW((void)c.eval_problem(p, {}, false, &detector), Interrupted);
    EXPECT_TRUE(g_saw_cancellation);
    g_saw_cancellation = false;
    g_stop_asked = false;
    Compiler d = compiler_of(p);
    EXPECT_THROW((void)d.eval_problem_bytes(p, {}, false, &detector), Interrupted);
    EXPECT_TRUE(g_saw_cancellation);
    g_search_step = nullptr;
    g_stop_asked = false;
    expect_the_hint(p, detector);
}

//! problem(0) with the named expression `late`, saved in the instance, whose
//! value names x[3]: the assembly fails after detection's step, when it
//! saves the named expressions, and detection, which reads no data, does not.
model::Problem problem_failing_after_the_step() {
    model::Problem p = problem(0);
    auto late = model::infer_in(p.ns, x_at(add(lit(2), lit(1))));
    EXPECT_TRUE(late.ok());
    model::NamedExpr named{Symbol("late"), std::move(late).value(), {}, {}, true};
    EXPECT_TRUE(p.ns.add_named_expr(ast::located(std::move(named))).ok());
    return p;
}

// The hints are awaited where they join the instance, after the steps that
// follow detection's; when one of those fails, the compile reports what the
// steps in their order would: detection's failure if it fails, else the
// later step's own, with the same frames; an interrupt while the compile
// waits for the search still stops both.
TEST_F(HintSearch, AFailureAfterTheStepWaitsForTheSearch) {
    const DetectingConstraintHints detector(options());
    const model::Problem p = problem_failing_after_the_step();
    auto alone = compiler_of(p).eval_problem(p, {}, false, nullptr);
    ASSERT_FALSE(alone.ok());
    auto detected = [&] {
        engine::comprehension_simplifier<ConstraintDetection>() = &not_a_pair;
        auto d = detection::detect_constraint_hints(p, options());
        engine::comprehension_simplifier<ConstraintDetection>() = &run_search_step;
        return d;
    }();
    ASSERT_FALSE(detected.ok());
    ASSERT_NE(detected.error().error().message(), alone.error().error().message());
    struct Case {
        const char* what;
        engine::ComprehensionSimplifier<ConstraintDetection> simplifier;
        std::string message;
    };
    const Case cases[] = {
        {"detection succeeds: the named expression's failure", &run_search_step, alone.error().error().message()},
        {"detection fails: its failure", &not_a_pair, detected.error().error().message()},
    };
    for (const Case& c : cases) {
        engine::comprehension_simplifier<ConstraintDetection>() = c.simplifier;
        for (bool bytes : {false, true}) {
            std::optional<CompilerError> error;
            if (bytes) {
                auto done = compiler_of(p).eval_problem_bytes(p, {}, false, &detector);
                if (!done.ok()) error = done.error();
            } else {
                auto done = compiler_of(p).eval_problem(p, {}, false, &detector);
                if (!done.ok()) error = done.error();
            }
            ASSERT_TRUE(error.has_value()) << c.what << bytes;
            EXPECT_EQ(error->error().message(), c.message) << c.what << bytes;
            ASSERT_FALSE(error->call_stack().empty());
            EXPECT_TRUE(std::holds_alternative<model::CompilerFrame::EvalProblem>(error->call_stack().back().item))
                << c.what << bytes;
            if (c.simplifier == &run_search_step) {
                EXPECT_EQ(error->call_stack().size(), alone.error().call_stack().size()) << c.what << bytes;
            }
        }
    }

    // The stop asked while the compile waits for the search wins over the
    // named expression's failure, as it would at the step.
    engine::comprehension_simplifier<ConstraintDetection>() = &run_search_step;
    set_interrupt_check(&stop_when_asked);
    g_search_step = [] {
        g_stop_asked = true;
        wait_for_cancellation();
    };
    for (bool bytes : {false, true}) {
        g_saw_cancellation = false;
        g_stop_asked = false;
        Compiler c = compiler_of(p);
        if (bytes) {
            EXPECT_THROW((void)c.eval_problem_bytes(p, {}, false, &detector), Interrupted);
        } else {
            EXPECT_THROW((void)c.eval_problem(p, {}, false, &detector), Interrupted);
        }
        EXPECT_TRUE(g_saw_cancellation) << bytes;
    }
}

}  // namespace
}  // namespace tovelin::compiler::hint_detector_test
