// Stream values: collections read as plans, plans run as iterators, elements collected as terms.
#include "compiler/values/stream_plan.h"

#include <gtest/gtest.h>

#include "compiler/values/declaration_producers.h"
#include "compiler/values/value_collection.h"
#include "value_builders.h"

namespace tovelin::compiler::stream_plan_test {
namespace {

using namespace testing;
using Plan = StreamPlan::Base;

std::vector<std::string> run(const StreamPlan& plan) {
    auto it = build_value_stream(plan);
    // The fatal ASSERT macros return without a value and so cannot be used in this function, which
    // returns a vector.
    EXPECT_TRUE(it.ok());
    return drain(**it);
}

std::shared_ptr<const Plan> share(StreamPlan p) { return Plan::share(std::move(p)); }

// Half-open: range(4, 6) gives 4 and 5.
StreamPlan range(uint64_t a, uint64_t b) { return StreamPlan(Plan::Range{a, b}); }

// If a key is given twice, the later entry replaces the earlier one.
ValueDict dict_of(std::vector<std::pair<DictKey, EvalValue>> entries) {
    ValueDict::Map m;
    for (auto& [k, v] : entries) m.insert_or_assign(k, v);
    return ValueDict::from_map(std::move(m));
}

// The dictionary, not the operand's own kind, decides how the operand is read; the number 3 under
// from_natural stands for 0, 1, 2.
TEST(ValueToCollection, ReadsOperandsAsTheirStreamInstanceSays) {
    struct Case {
        const char* name;
        ast::ToStreamDict how;
        EvalValue operand;
        std::vector<std::string> elements;
    };
    std::vector<Case> cases;
    cases.push_back({"natural", from_natural(), num(3), {"0", "1", "2"}});
    // A float is accepted as a bound when its value is whole, and its elements are integers as
    // before.
    cases.push_back({"integral float", from_natural(), flt(3.0), {"0", "1", "2"}});
    cases.push_back({"zero", ast::ToStreamDict{ast::ToStreamDict::RangeNat{}}, num(0), {}});
    cases.push_back({"tensor", from_tensor(), tensor({2, 2}, {num(1), num(2), num(3), num(4)}), {"1", "2", "3", "4"}});
    cases.push_back({"jagged", from_jagged(), EvalValue::JaggedArray{jagged_of({{1, 2}, {3}})}, {"1", "2", "3"}});
    cases.push_back({"stream", from_stream(), range(4, 6).into_value(), {"4", "5"}});
    cases.push_back({"dict values in key order", from_dict(),
                     EvalValue::Dict{dict_of({{{int64_t{5}}, str("a")}, {{int64_t{2}}, str("b")}})}, {"'a'", "'b'"}});
    // Each component is read by its own instance, and the last one runs fastest: both strings are
    // paired with 0 before 1 appears.
    cases.push_back({"product", from_product({from_natural(), from_tensor()}),
                     tuple({num(2), tensor({2}, {str("x"), str("y")})}),
                     {"(0, 'x')", "(0, 'y')", "(1, 'x')", "(1, 'y')"}});
    for (auto& c : cases) {
        // Reading an operand yields only a plan; the elements come from running it. The operand is
        // moved out of the case, so each case can be used once.
        auto plan = value_to_collection(c.how, std::move(c.operand));
        ASSERT_TRUE(plan.ok()) << c.name;
        EXPECT_EQ(run(*plan), c.elements) << c.name;
    }
}

// These mismatches are found while the plan is made, before any stream exists.
TEST(ValueToCollection, Failures) {
    struct Case {
        const char* name;
        ast::ToStreamDict how;
        EvalValue operand;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"fractional", from_natural(), flt(2.5), "Could not convert value from floating point number 2.5 to usize"});
    cases.push_back({"negative", from_natural(), num(-1), "Could not convert value from negative integer -1 to usize"});
    cases.push_back({"tensor as stream", from_stream(), tensor({1}, {num(1)}), "Could not convert value from tensor to Stream"});
    cases.push_back({"tensor as jagged", from_jagged(), tensor({1}, {num(1)}), "Could not convert value from tensor to JaggedArray"});
    // Both components are unusable; the message about the string shows that the first one is
    // reported and 0.5 is not.
    cases.push_back({"first failing component", from_product({from_natural(), from_natural()}), tuple({str("s"), flt(0.5)}),
                     "Could not convert value from string to Constant"});
    for (auto& c : cases) {
        auto plan = value_to_collection(c.how, std::move(c.operand));
        ASSERT_FALSE(plan.ok()) << c.name;
        EXPECT_EQ(message_of(plan.error()), c.message) << c.name;
    }
}

TEST(ValueStream, TensorElementsInRowMajorOrderWithExactSizes) {
    int reads = 0;
    // The counter is bumped by each element read, so it must outlive the plan and its iterators.
    StreamPlan plan(Plan::Tensor{tensor_of({2, 3}, {num(0), num(1), num(2), num(3), num(4), num(5)}, &reads)});
    auto it = std::move(build_value_stream(plan)).value();
    EXPECT_EQ(it->size_hint(), (model::SizeHint{6, 6}));
    it->next();
    it->next();
    // After two of six elements the bounds are both 4: the hint counts what is left and not the
    // total.
    EXPECT_EQ(it->size_hint(), (model::SizeHint{4, 4}));
    // The clone starts at the current position, not at the beginning, and afterwards moves
    // independently of the original.
    auto copy = it->clone_box();
    EXPECT_EQ(drain(*it), (std::vector<std::string>{"2", "3", "4", "5"}));
    EXPECT_EQ(drain(*copy), (std::vector<std::string>{"2", "3", "4", "5"}));
    // 2 reads before the clone, 4 by the original and 4 by the clone.
    EXPECT_EQ(reads, 10);  // nothing cached: the clone reads its elements again

    // One zero dimension leaves no elements, whereas the scalar below, with no dimensions at all,
    // has one.
    StreamPlan empty(Plan::Tensor{tensor_of({2, 0}, {})});
    EXPECT_EQ(run(empty), std::vector<std::string>{});
    StreamPlan scalar(Plan::Tensor{tensor_of({}, {num(7)})});
    EXPECT_EQ(run(scalar), std::vector<std::string>{"7"});
}

TEST(ValueStream, RangesMapsAndProducts) {
    EXPECT_EQ(run(range(3, 6)), (std::vector<std::string>{"3", "4", "5"}));
    // A start past the end gives an empty range; the length must not be computed as an unsigned 3
    // - 6.
    EXPECT_EQ(run(range(6, 3)), std::vector<std::string>{});

    StreamPlan doubled(Plan::Map{LamCall{lam([](EvalValue v) {
                                     return num(std::get<int64_t>(v.get_if<EvalValue::Constant>()->value.value) * 2);
                                 })},
                                 share(range(0, 3))});
    auto it = std::move(build_value_stream(doubled)).value();
    // A mapped stream promises no size, even though its source is a range of three.
    EXPECT_EQ(it->size_hint(), (model::SizeHint{0, std::nullopt}));
    EXPECT_EQ(drain(*it), (std::vector<std::string>{"0", "2", "4"}));

    // The product of no components is one empty tuple, while a single empty component is enough to
    // make the whole product empty.
    EXPECT_EQ(run(StreamPlan(Plan::Product{{}})), std::vector<std::string>{"()"});
    EXPECT_EQ(run(StreamPlan(Plan::Product{{range(0, 2), range(0, 0)}})), std::vector<std::string>{});
    EXPECT_EQ(run(StreamPlan(Plan::Product{{range(0, 2), range(0, 2)}})),
              (std::vector<std::string>{"(0, 0)", "(0, 1)", "(1, 0)", "(1, 1)"}));

    auto product = std::move(build_value_stream(StreamPlan(Plan::Product{{range(0, 1), range(0, 1)}}))).value();
    EXPECT_EQ(product->size_hint(), (model::SizeHint{0, std::nullopt}));
    product->next();
    // The single tuple (0, 0) has been taken, and this call discovers the end. From then on the
    // hint is exactly zero instead of open.
    EXPECT_FALSE(product->next().has_value());
    EXPECT_EQ(product->size_hint(), (model::SizeHint{0, 0}));

    auto r = std::move(build_value_stream(range(0, 3))).value();
    // The return value is the number of steps that could not be taken, so asking for none gives 0.
    EXPECT_EQ(r->advance_by(0), 0u);
    // Looking for position 5 among three elements uses them all up, which is why the following
    // next() is empty too.
    EXPECT_FALSE(r->nth(5).has_value());
    EXPECT_FALSE(r->next().has_value());
}

TEST(ValueStream, FilterFlatMapEnumerateUnique) {
    // A predicate that answers with a number gives an error element and the stream goes on.
    StreamPlan filtered(Plan::Filter{LamCall{lam([](EvalValue v) {
                                         int64_t x = std::get<int64_t>(v.get_if<EvalValue::Constant>()->value.value);
                                         // For 0 and 3 the answer is true, for 2 it is false, and
                                         // for 1 it is no boolean at all.
                                         return x == 1 ? num(1) : boolean(x != 2);
                                     })},
                                     share(range(0, 4))});
    EXPECT_EQ(run(filtered),
              (std::vector<std::string>{"0", "error: Could not convert value from integer to Bool", "3"}));

    // Skipping counts kept and error elements alike; rejected ones do not count.
    auto skipping = std::move(build_value_stream(filtered)).value();
    // Three elements come out of the four inputs (0, the error, 3), so 5 requested steps leave 5 -
    // 3 = 2 undone.
    EXPECT_EQ(skipping->advance_by(5), 2u);

    auto how = std::make_shared<const ast::ToStreamDict>(from_natural());
    // Each x is read as the range below x: 0 adds nothing, 1 adds 0, 2 adds 0, 1 and 3 adds 0, 1,
    // 2.
    StreamPlan flat(Plan::FlatMap{LamCall{lam([](EvalValue v) { return v; })}, share(range(0, 4)), how});
    EXPECT_EQ(run(flat), (std::vector<std::string>{"0", "0", "1", "0", "1", "2"}));
    // The inner conversion happens while the stream runs, so its failure becomes an element and
    // the build still succeeds.
    StreamPlan flat_bad(Plan::FlatMap{LamCall{lam([](EvalValue) { return str("s"); })}, share(range(0, 1)), how});
    EXPECT_EQ(run(flat_bad), std::vector<std::string>{"error: Could not convert value from string to Constant"});

    // The float 2.0 counts as a repeat of the integer 2, so Unique keeps 2, 1 and 3, in order of
    // first appearance.
    StreamPlan listed(Plan::Tensor{tensor_of({5}, {num(2), num(1), flt(2.0), num(3), num(1)})});
    EXPECT_EQ(run(StreamPlan(Plan::Unique{share(listed)})), (std::vector<std::string>{"2", "1", "3"}));
    auto it = std::move(build_value_stream(StreamPlan(Plan::Enumerate{share(listed)}))).value();
    // Skipping (0, 2) still advances the counter, so the element at position 1 is numbered 1 and
    // the next one 2.
    auto second = it->nth(1);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(brief(*second), "(1, 1)");
    EXPECT_EQ(brief(*it->next()), "(2, 2)");
}

TEST(CollectFunctionTerms, StopsAtTheFirstElementThatIsNoTerm) {
    int reads = 0;
    // A variable is as valid a term as an integer or a float, so this mix collects completely.
    StreamPlan ok(Plan::Tensor{tensor_of({3}, {num(1), var(4), flt(0.5)}, &reads)});
    auto it = std::move(build_value_stream(ok)).value();
    auto terms = collect_function_terms(*it);
    ASSERT_TRUE(terms.ok());
    ASSERT_EQ(terms->size(), 3u);
    EXPECT_EQ((*terms)[1].debug(), "DecVar(4)");

    reads = 0;
    StreamPlan bad(Plan::Tensor{tensor_of({3}, {num(1), boolean(true), num(3)}, &reads)});
    auto it2 = std::move(build_value_stream(bad)).value();
    auto failed = collect_function_terms(*it2);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(message_of(failed.error()), "Could not convert value from boolean to arithmetic function");
    // The boolean at position 1 was read and refused; the 3 behind it was never produced.
    EXPECT_EQ(reads, 2);
}

}  // namespace
}  // namespace tovelin::compiler::stream_plan_test
