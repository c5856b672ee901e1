// Ranges: the integers they yield, the checks of their operands, and extents that are never materialised.
#include "compiler/eval/range_ops.h"

#include <limits>

#include "compiler/values/stream_plan.h"
#include "eval_env.h"

namespace tovelin::compiler::range_ops_test {
namespace {

using namespace testing;

// Builds a range with a start and an end but no step, so evaluation has to supply the step. Cases
// pair it with a start below, above or equal to the end.
UExprBox range2(UExprBox a, UExprBox b) {
    using R = ast::RangeSpec<ast::UntypedPhase>;
    // The inner braces pick the FromTo form of the range, and the trailing empty braces leave the
    // node's remaining field at its default.
    return bx(UExpr::Range{R{R::FromTo{std::move(a), std::move(b)}}, {}});
}

//! The stream's items separated by spaces, or "error: <message>".
std::string items(const Result<EvalValue, CompilerError>& r) {
    // Errors of the evaluation and, further down, errors of building the stream get the same
    // prefix, so a case states only the message and not the stage that gave it.
    if (!r.ok()) return "error: " + r.error().error().message();
    const auto* stream = r.value().get_if<EvalValue::Stream>();
    if (stream == nullptr) return "not a stream: " + value_debug(r.value());
    auto it = build_value_stream(*stream->plan);
    if (!it.ok()) return "error: " + it.error().error().message();
    std::string out;
    // Pulls items until next() comes back empty, so this helper suits short streams only. An empty
    // range leaves the text "", which cannot be mistaken for an error.
    while (auto v = (*it)->next()) {
        if (!out.empty()) out += ' ';
        const auto* c = v->get_if<EvalValue::Constant>();
        // The condition covers both the null check and the integer check, so a non-constant item
        // is never dereferenced. Integers print bare, and anything else prints in its debug form,
        // so a float item would not match "1 2".
        out += c && c->value.is_integer() ? std::to_string(c->value.as_integer()) : value_debug(*v);
    }
    return out;
}

// Each case runs through typing, lowering and evaluation, then drains the stream. The zero step is
// the one case that must end in an error.
TEST(Range, NodesYieldTheirIntegers) {
    struct Case {
        const char* name;
        UExprBox expr;
        std::string items;
    };
    // The end is excluded in both directions: 5, 2, -1 gives 5 4 3, and 0, 10, 3 stops at 9
    // because 12 lies past the end. An end before the start with the default step is an empty
    // range, not an error.
    const std::vector<Case> cases = {
        {"end only", range_to(lit(5)), "0 1 2 3 4"},
        {"start and end", range2(lit(2), lit(5)), "2 3 4"},
        {"end before start", range2(lit(5), lit(2)), ""},
        {"empty", range2(lit(0), lit(0)), ""},
        {"descending", range3(lit(5), lit(2), lit(-1)), "5 4 3"},
        {"step past the end", range3(lit(0), lit(10), lit(3)), "0 3 6 9"},
        {"operand from instance data", range_to(var("n")), "0 1 2"},
        {"zero step", range3(lit(0), lit(5), lit(0)),
         "error: The step of a range cannot be zero.\n\nPossible fix: use a non-zero step."},
    };
    for (const auto& c : cases) {
        // A new source for each case keeps values computed for one case from being found by the
        // next. Only the case that reads n needs the entry.
        auto src = std::make_shared<TableSource>(std::map<std::string, EvalValue>{{"n", EvalValue::integer(3)}});
        EXPECT_EQ(items(lower_and_eval_expr(src, *typed(c.expr))), c.items) << c.name;
    }
}

// Operands are evaluated in the order start, end, step. Here n has no entry in the table, so
// evaluation stops there, although k, which comes later, could be computed.
TEST(Range, FailingOperandStopsTheLaterOnes) {
    auto src = std::make_shared<TableSource>(std::map<std::string, EvalValue>{{"k", EvalValue::integer(1)}});
    auto r = lower_and_eval_expr(src, *typed(range3(lit(0), var("n"), var("k"))));
    EXPECT_EQ(items(r), "error: Internal error: n has no value.");
    // Frames are listed from the inside out, so the last one names the whole range expression.
    EXPECT_EQ(frame_texts(r.error()).back(), "evaluating expression `range(0, n, k)`");
    EXPECT_EQ(src->computed["k"], 0);
}

// Calls eval_range with ready values, which lets a case use operands of any kind, such as a string
// start, without a typed expression around them.
TEST(Range, OperandConversions) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* name;
        EvalValue start, end, step;
        std::string items;
    };
    // Near the limits of 64 bits the next item must not wrap round: from kMax - 1 with step 5 the
    // sum would overflow, so exactly one item comes out. Counting down from the smallest integer
    // plus 2 yields two items and stops before the excluded end.
    const std::vector<Case> cases = {
        {"integral floats", EvalValue::floating(1.0), EvalValue::floating(3.0), EvalValue::integer(1), "1 2"},
        {"fractional float", EvalValue::integer(0), EvalValue::floating(2.5), EvalValue::integer(1),
         "error: Could not convert value from floating point number 2.5 to i64"},
        {"the start is converted before the step is checked", EvalValue::String{"x"}, EvalValue::integer(5),
         EvalValue::integer(0), "error: Could not convert value from string to Constant"},
        {"no value past the 64-bit range", EvalValue::integer(kMax - 1), EvalValue::integer(kMax),
         EvalValue::integer(5), "9223372036854775806"},
        {"descending to the smallest integer", EvalValue::integer(std::numeric_limits<int64_t>::min() + 2),
         EvalValue::integer(std::numeric_limits<int64_t>::min()), EvalValue::integer(-1),
         "-9223372036854775806 -9223372036854775807"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(items(eval_range(c.start, c.end, c.step)), c.items) << c.name;
    }
}

TEST(Range, HugeExtentIsNotMaterialised) {
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // The length is unsigned because the distance from kMin to kMax is 2^64 - 1, which does not
    // fit int64_t.
    struct Case {
        int64_t start, end, step;
        uint64_t length;
        uint64_t probe;
        int64_t at_probe;
    };
    // Each probe is the last index, length - 1. In the third case the distance 2^64 - 1 divides by
    // 3 into exactly 6148914691236517205 steps, so the last item lies 3 above the excluded end, at
    // kMin + 3.
    const std::vector<Case> cases = {
        {0, 1'000'000'000'000, 1, 1'000'000'000'000, 999'999'999'999, 999'999'999'999},
        {kMin, kMax, 1, std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint64_t>::max() - 1, kMax - 1},
        {kMax, kMin, -3, 6'148'914'691'236'517'205, 6'148'914'691'236'517'204, kMin + 3},
    };
    for (const auto& c : cases) {
        auto r = eval_range(EvalValue::integer(c.start), EvalValue::integer(c.end), EvalValue::integer(c.step));
        ASSERT_TRUE(r.ok());
        // This is a reference into the stream held by r, so r has to outlive both plan and tensor.
        const auto& plan = *r.value().get_if<EvalValue::Stream>()->plan;
        // std::get throws if the plan is of another form, so this line also pins down that a range
        // is planned as a tensor.
        const auto& tensor = std::get<StreamPlan::Base::Tensor>(plan.node()).array;
        EXPECT_EQ(tensor.shape(), model::Shape{c.length});
        // Produces a single element by its index. Draining the stream as items() does would not
        // finish for these lengths.
        EXPECT_EQ(value_debug(tensor.produce(model::IndexBuf{c.probe})), value_debug(EvalValue::integer(c.at_probe)));
    }
}

}  // namespace
}  // namespace tovelin::compiler::range_ops_test
