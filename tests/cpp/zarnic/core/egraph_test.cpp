// A new e-graph's sorts and primitive table, and how primitives are registered.
#include "zarnic/core/egraph.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "common/interrupt.h"
#include "zarnic/core/atom_typing.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core::egraph_test {
namespace {

//! A second definition with the body and sorts of a registered base-sort primitive.
std::unique_ptr<Primitive> second_definition(const PrimitiveWithId& e) {
    // The cast to a reference throws std::bad_cast for a primitive of another class, so this
    // helper takes only primitives built as SpecPrimitive.
    return std::make_unique<SpecPrimitive>(dynamic_cast<const SpecPrimitive&>(*e.primitive));
}

std::vector<std::string> sort_names(const PrimitiveWithId& e) {
    std::vector<std::string> out;
    // A primitive of another class gives an empty list, which a caller can't tell from one without
    // sorts.
    if (auto* spec = dynamic_cast<const SpecPrimitive*>(e.primitive.get())) {
        for (const SortRef& s : spec->sorts()) out.emplace_back(s->name());
    }
    return out;
}

TEST(EGraphCreate, BaseSortsWithDistinctColumns) {
    EGraph eg = EGraph::create();
    std::set<uint32_t> ids;
    const std::vector<std::string> names = {"Unit", "String", "bool", "i64", "f64", "BigInt", "BigRat"};
    for (const std::string& name : names) {
        const SortRef* sort = eg.type_info().sort(name);
        ASSERT_NE(sort, nullptr) << name;
        bridge::ColumnTy ty = (*sort)->column_ty(eg.backend());
        EXPECT_EQ(ty.tag, bridge::ColumnTy::Tag::Base);
        // Ids go into a set, so two sorts sharing a column type would leave it smaller than the
        // list of names.
        ids.insert(ty.base.rep);
        EXPECT_FALSE((*sort)->is_eq_sort() || (*sort)->is_container_sort() || (*sort)->is_eq_container_sort());
    }
    // The count matches the list, so a new e-graph holds these sorts and no further one.
    EXPECT_EQ(eg.type_info().sort_count(), names.size());
    EXPECT_EQ(ids.size(), names.size());
    // An equality sort needs no registration to answer this, and its column holds ids, not base
    // values.
    EXPECT_EQ(EqSort("Expr").column_ty(eg.backend()), bridge::ColumnTy::id());
}

TEST(EGraphCreate, PrimitiveTableOrderAndIds) {
    EGraph eg = EGraph::create();
    auto plus = eg.type_info().primitives("+");
    // Definitions under one name keep a fixed order. Other tests here take index 1 to be the i64
    // addition, so a change of order breaks them too.
    ASSERT_EQ(plus.size(), 5u);
    EXPECT_EQ(sort_names(plus[0]), (std::vector<std::string>{"String", "String"}));
    EXPECT_EQ(sort_names(plus[1]), (std::vector<std::string>{"i64", "i64", "i64"}));
    EXPECT_EQ(sort_names(plus[2]), (std::vector<std::string>{"f64", "f64", "f64"}));
    EXPECT_EQ(sort_names(plus[3]), (std::vector<std::string>{"BigInt", "BigInt", "BigInt"}));
    EXPECT_EQ(sort_names(plus[4]), (std::vector<std::string>{"BigRat", "BigRat", "BigRat"}));
    EXPECT_EQ(eg.type_info().primitives("to-string").size(), 3u);
    for (const char* name : {"!=", "bool-!=", "value-eq", "ordering-min", "ordering-max"}) {
        EXPECT_EQ(eg.type_info().primitives(name).size(), 1u) << name;
    }
    // Ids of one primitive are consecutive in mode order, and the next primitive continues.
    const uint32_t first = plus[0].context_ids[0]->rep;
    for (size_t m = 0; m < 4; ++m) EXPECT_EQ(plus[0].context_ids[m]->rep, first + m);
    EXPECT_EQ(eg.type_info().primitives("replace")[0].context_ids[0]->rep, first + 4);
    for (const char* name : {"+", "<", "not", "replace", "to-i64", "ordering-max"}) {
        for (const PrimitiveWithId& e : eg.type_info().primitives(name)) {
            EXPECT_EQ(e.primitive->name(), name);
            // These primitives were registered for every context, so no slot may be empty.
            for (const auto& id : e.context_ids) EXPECT_TRUE(id.has_value()) << name;
        }
    }
}

TEST(EGraphCreate, TypeConstraintsOfSignatures) {
    EGraph eg = EGraph::create();
    auto constraint = [&](const char* name, size_t index) {
        return eg.type_info().primitives(name)[index].primitive->type_constraints(RuleSpan::panic());
    };
    auto lt = constraint("<", 0);
    auto* fixed = dynamic_cast<FixedSignature*>(lt.get());
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->name, "<");
    // The list holds the result after the arguments: two i64 operands and then Unit.
    ASSERT_EQ(fixed->sorts.size(), 3u);
    EXPECT_EQ(fixed->sorts[2]->name(), "Unit");
    auto orc = constraint("or", 0);
    auto* uniform = dynamic_cast<UniformSignature*>(orc.get());
    ASSERT_NE(uniform, nullptr);
    // No arity is set, so the constraint accepts any number of bool arguments.
    EXPECT_FALSE(uniform->exact_arity.has_value());
    EXPECT_EQ((*uniform->all_sort)->name(), "bool");
    EXPECT_EQ((*uniform->result_sort)->name(), "bool");
    auto ne = constraint("ordering-min", 0);
    auto* engine = dynamic_cast<UniformSignature*>(ne.get());
    ASSERT_NE(engine, nullptr);
    // The arity counts the result as well: two operands and one result. With neither sort set, the
    // constraint itself names no particular sort.
    EXPECT_EQ(engine->exact_arity, 3u);
    EXPECT_FALSE(engine->all_sort || engine->result_sort);
}

TEST(EGraphCreate, SecondSortOfATakenNameIsRefused) {
    EGraph eg = EGraph::create();
    size_t before = eg.type_info().primitives("+").size();
    auto file = std::make_shared<const SourceFile>(SourceFile{std::nullopt, "(sort i64)"});
    // The span is given as offsets 0 to 10 with the end excluded, and is shown as columns 1 to 10.
    auto r = eg.add_arcsort(make_base_sort(i64_sort_marker()), RuleSpan::source(file, 0, 10));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "In 1:1-10: (sort i64)\nSort i64 already declared.");
    // The refusal comes without side effects: the i64 primitives are not registered a second time.
    EXPECT_EQ(eg.type_info().primitives("+").size(), before);
    EXPECT_EQ(eg.get_sort_by_type(typeid(int64_t))->name(), "i64");
}

TEST(EGraphCreate, EnginePrimitivesCompareRawValues) {
    EGraph eg = EGraph::create();
    ExecutionState state = eg.backend().db().new_state();
    // Looks up the id of the name's first definition in its first context and invokes it directly,
    // so no rule or type check is involved.
    auto call = [&](const char* name, Value a, Value b) {
        ExternalFunctionId id = *eg.type_info().primitives(name)[0].context_ids[0];
        return eg.backend().db().external_functions().get(id).invoke(state, std::vector<Value>{a, b});
    };
    // No value means that the comparison does not hold. For != and value-eq any value at all means
    // that it holds, and that value is 0; for bool-!= the value 0 is the answer false. The same
    // number therefore reads differently by primitive.
    EXPECT_FALSE(call("!=", Value(4), Value(4)));
    EXPECT_EQ(call("!=", Value(4), Value(5)), Value(0));
    EXPECT_EQ(call("bool-!=", Value(4), Value(4)), Value(0));
    EXPECT_EQ(call("value-eq", Value(4), Value(4)), Value(0));
    EXPECT_EQ(call("ordering-min", Value(9), Value(4)), Value(4));
    EXPECT_EQ(call("ordering-max", Value(9), Value(4)), Value(9));
}

TEST(AddPrimitive, ListedContextsInAscendingOrderAndFreedIdsFirst) {
    EGraph eg = EGraph::create();
    // Held by value, because the test keeps adding definitions under the same name and still needs
    // this one at the end.
    const PrimitiveWithId add = eg.type_info().primitives("+")[1];
    // The second list reverses the order and repeats a context, yet both must fill the same two
    // slots with one id each.
    const std::vector<std::vector<PrimitiveContext>> lists = {
        {PrimitiveContext::Full, PrimitiveContext::Read},
        {PrimitiveContext::Read, PrimitiveContext::Read, PrimitiveContext::Full}};
    for (const auto& list : lists) {
        eg.add_primitive(second_definition(add), nullptr, list);
        const PrimitiveWithId& added = eg.type_info().primitives("+").back();
        EXPECT_FALSE(added.context_ids[0] || added.context_ids[1]);
        ASSERT_TRUE(added.context_ids[2] && added.context_ids[3]);
        // Ids are handed out in slot order, whatever the order of the list.
        EXPECT_EQ(added.context_ids[2]->rep + 1, added.context_ids[3]->rep);
        try {
            (void)added.external_id(PrimitiveContext::Pure);
            FAIL();
        } catch (const InternalError& e) {
            EXPECT_STREQ(e.what(), "primitive + is not valid in context Pure");
        }
    }
    // An empty list still adds the definition but gives it no id, unlike leaving the list out,
    // which gives it ids below. That makes 5 built-in definitions, 2 from the loop and this one:
    // 8.
    eg.add_primitive(second_definition(add), nullptr, {});
    EXPECT_EQ(eg.type_info().primitives("+").back().context_ids, PrimitiveWithId{}.context_ids);
    EXPECT_EQ(eg.type_info().primitives("+").size(), 8u);

    ExternalFunctionId freed = *add.context_ids[1];
    // The freed id is lower than any id not yet handed out, so finding it in the first slot of the
    // next primitive shows that free ids are used up before new ones are made.
    eg.backend().db().free_external_function(freed);
    eg.add_primitive(second_definition(add));
    EXPECT_EQ(eg.type_info().primitives("+").back().context_ids[0], freed);
}

TEST(PrimitiveExternalFunction, ACloneOutlivesItsOriginal) {
    EGraph eg = EGraph::create();
    ExecutionState state = eg.backend().db().new_state();
    const PrimitiveWithId& add = eg.type_info().primitives("+")[1];
    // Declared outside the block so that the original is destroyed before the copy is called. A
    // copy that pointed into the original would dangle here.
    std::unique_ptr<ExternalFunction> copy;
    {
        auto original = std::make_unique<PrimitiveExternalFunction>(second_definition(add), PrimitiveContext::Write);
        copy = original->dyn_clone();
    }
    EXPECT_EQ(dynamic_cast<PrimitiveExternalFunction&>(*copy).context(), PrimitiveContext::Write);
    EXPECT_EQ(copy->invoke(state, std::vector<Value>{Value(2), Value(3)}), Value(5));
}

//! Halves even numbers and has no value for odd ones; counts its calls.
class CountingHalf final : public Primitive {
public:
    // The other primitive is kept only for its type constraints; apply does not use it.
    explicit CountingHalf(const PrimitiveWithId& like) : m_like(like.primitive) {}
    std::string_view name() const override { return "half"; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        return m_like->type_constraints(span);
    }
    // Gives half the first argument plus the second: (8, 0) gives 4, (4, 1) gives 3, and (3, 1)
    // gives nothing. It reads two arguments, so callers must pass at least that many.
    std::optional<Value> apply(ExecutionState&, PrimitiveContext, std::span<const Value> args) const override {
        ++calls;
        if (args[0].rep % 2 != 0) return std::nullopt;
        return Value(args[0].rep / 2 + args[1].rep);
    }
    // Mutable because apply is const. It is a plain counter without synchronisation, so the calls
    // must come from one thread at a time.
    mutable size_t calls = 0;

private:
    PrimitiveRef m_like;
};

TEST(PrimitiveExternalFunction, PureBatchesCallOncePerArgumentsAndMatchRowByRow) {
    EGraph eg = EGraph::create();
    ExecutionState state = eg.backend().db().new_state();
    const PrimitiveWithId& add = eg.type_info().primitives("+")[1];
    // Two argument columns over a batch whose rows repeat a few pairs (4
    // distinct, among them an odd one that has no value) and one dead row.
    const std::vector<Value> a = {Value(4), Value(4), Value(3), Value(8), Value(4), Value(3), Value(8), Value(6), Value(4)};
    const std::vector<Value> b = {Value(1), Value(1), Value(1), Value(0), Value(1), Value(1), Value(0), Value(2), Value(1)};
    // Row 7 is the only one with the pair (6, 2), so evaluating a dead row would show up as a
    // fourth call in the pure case.
    const size_t dead = 7;
    struct Case {
        PrimitiveContext ctx;
        size_t calls;  // pure: once per live pair; otherwise once per live row
    };
    // The live rows hold (4, 1) four times, (3, 1) twice and (8, 0) twice: 3 pairs over 8 rows.
    // Reaching only 3 calls means that the missing result of (3, 1) is remembered like a value.
    // The other contexts may not share results between rows, so they make 8 calls.
    for (const Case& c : {Case{PrimitiveContext::Pure, 3}, Case{PrimitiveContext::Write, 8}, Case{PrimitiveContext::Read, 8}}) {
        auto half = std::make_shared<CountingHalf>(add);
        PrimitiveExternalFunction f(half, c.ctx);
        // The batch call clears rows in the mask, so each context starts from a new one.
        Mask mask = Mask::new_all_live(a.size());
        mask.clear_row(dead);
        const ArgSource args[] = {ArgSource::of_column(a), ArgSource::of_column(b)};
        std::vector<Value> out;
        f.invoke_batch(state, mask, args, out);
        EXPECT_EQ(half->calls, c.calls) << context_name(c.ctx);
        // The output keeps one entry per input row, with the placeholder where a row is dead or
        // has no value, so row numbers stay aligned with the columns.
        ASSERT_EQ(out.size(), a.size());
        for (size_t i = 0; i < a.size(); ++i) {
            const bool has = i != dead && a[i].rep % 2 == 0;
            EXPECT_EQ(mask.is_live(i), has) << context_name(c.ctx) << " row " << i;
            EXPECT_EQ(out[i], has ? Value(a[i].rep / 2 + b[i].rep) : PLACEHOLDER_VALUE) << context_name(c.ctx) << " row " << i;
        }
    }
}

TEST(PrimitiveExternalFunction, PureBatchesOfMoreArgumentsThanTheMemoHoldsMatchRowByRow) {
    EGraph eg = EGraph::create();
    ExecutionState state = eg.backend().db().new_state();
    // Held by a shared pointer so that the test can read the call count after handing the
    // primitive over.
    auto half = std::make_shared<CountingHalf>(eg.type_info().primitives("+")[1]);
    PrimitiveExternalFunction f(half, PrimitiveContext::Pure);
    // 100 distinct pairs, then the same 100 again: more than the memo keeps at once.
    std::vector<Value> a, b;
    for (size_t i = 0; i < 200; ++i) {
        // Every first argument is even, so every row has a value. Row 150 repeats row 50: both
        // hold 100 and give 50 + 7 = 57.
        a.push_back(Value(static_cast<uint32_t>(2 * (i % 100))));
        b.push_back(Value(7));
    }
    Mask mask = Mask::new_all_live(a.size());
    const ArgSource args[] = {ArgSource::of_column(a), ArgSource::of_column(b)};
    std::vector<Value> out;
    f.invoke_batch(state, mask, args, out);
    // Each distinct pair needs at least one call, and no row needs more than one. The exact number
    // depends on which pairs the memo has dropped, so only the bounds are checked.
    EXPECT_GE(half->calls, 100u);
    EXPECT_LE(half->calls, 200u);
    ASSERT_EQ(out.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(mask.is_live(i)) << i;
        EXPECT_EQ(out[i], Value(a[i].rep / 2 + 7)) << i;
    }
}

TEST(PrimitiveExternalFunction, ComparisonsAndOrderingsOfIdsGiveEachRowsValue) {
    // The engine's comparisons and orderings over a batch with a dead row, a
    // column against a column and against a constant, in a query and in
    // actions: each live row gets its pair's value, and `!=` and `value-eq`
    // drop the rows they give none for.
    EGraph eg = EGraph::create();
    ExecutionState state = eg.backend().db().new_state();
    // Against column b the live rows cover equal (3 and 3), greater (7 and 2) and less (5 and 8).
    // Against the constant 4 they also cover all three: 4, 7 and 3.
    const std::vector<Value> a = {Value(3), Value(7), Value(5), Value(0), Value(9), Value(4)};
    const std::vector<Value> b = {Value(3), Value(2), Value(8), Value(0), Value(1), Value(4)};
    // Row 4 holds 9 and 1, for which != would give a value, so a dead row brought back to life
    // would be noticed.
    const size_t dead = 4;
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing. An empty
        // result stands for a row the primitive drops.
        std::optional<Value> (*expect)(Value, Value);
    };
    const Case cases[] = {
        {"!=", [](Value x, Value y) { return x != y ? std::optional<Value>(Value(0)) : std::nullopt; }},
        {"value-eq", [](Value x, Value y) { return x == y ? std::optional<Value>(Value(0)) : std::nullopt; }},
        {"bool-!=", [](Value x, Value y) { return std::optional<Value>(Value(x != y ? 1 : 0)); }},
        {"ordering-min", [](Value x, Value y) { return std::optional<Value>(x.rep < y.rep ? x : y); }},
        {"ordering-max", [](Value x, Value y) { return std::optional<Value>(x.rep > y.rep ? x : y); }},
    };
    for (const Case& c : cases)
        for (PrimitiveContext ctx : {PrimitiveContext::Pure, PrimitiveContext::Write})
            for (bool constant : {false, true}) {
                const PrimitiveWithId& p = eg.type_info().primitives(c.name)[0];
                PrimitiveExternalFunction f(p.primitive, ctx);
                Mask mask = Mask::new_all_live(a.size());
                mask.clear_row(dead);
                const ArgSource args[] = {ArgSource::of_column(a),
                                          constant ? ArgSource::of_const(Value(4)) : ArgSource::of_column(b)};
                std::vector<Value> out;
                f.invoke_batch(state, mask, args, out);
                const std::string name = std::string(c.name) + " " + std::string(context_name(ctx)) +
                                         (constant ? " const" : "");
                ASSERT_EQ(out.size(), a.size()) << name;
                for (size_t i = 0; i < a.size(); ++i) {
                    // The dead row expects nothing, whatever its pair would give.
                    const std::optional<Value> want = i == dead ? std::nullopt : c.expect(a[i], constant ? Value(4) : b[i]);
                    EXPECT_EQ(mask.is_live(i), want.has_value()) << name << " row " << i;
                    EXPECT_EQ(out[i], want.value_or(PLACEHOLDER_VALUE)) << name << " row " << i;
                }
            }
}

TEST(SortInterface, DefaultsThatStopNameTheSort) {
    EGraph eg = EGraph::create();
    try {
        (void)eg.get_sort_by_type(typeid(int64_t))->inner_sorts();
        // Reached only if inner_sorts returns, which would be the failure here.
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "inner_sort called on non-container sort: i64");
    }
    EXPECT_FALSE(EqSort("Expr").value_type().has_value());
    EXPECT_EQ(EqSort("Expr").name_string(Value(3)), "Expr");
    EXPECT_EQ(literal_sort(Literal::floating(1.0))->name(), "f64");
    // The literal's sort is a separate object from the one registered in the e-graph, so the two
    // can't be matched by pointer.
    EXPECT_NE(literal_sort(Literal::integer(1)), eg.get_sort_by_type(typeid(int64_t)));
}

// A step run for a thread whose cancellation has been requested stops at its
// stop flag, as for a panic: it applies no more than the matches it had in
// hand, and comes back without an error.
TEST(EGraphCancellation, AStepOfACancelledThreadStopsEarly) {
    EGraph egraph = EGraph::create();
    ASSERT_TRUE(egraph.parse_and_run_program(std::nullopt,
                                             "(relation r (i64))(relation s (i64))(ruleset go)"
                                             "(rule ((r x)) ((s x)) :ruleset go)"));
    // All facts are loaded before the step. The rule belongs to the ruleset go, so loading them
    // does not fire it and s starts empty.
    std::string facts;
    for (int i = 0; i < 100000; ++i) facts += "(r " + std::to_string(i) + ")";
    ASSERT_TRUE(egraph.parse_and_run_program(std::nullopt, facts));
    // Finds the table by name, so the result does not depend on the order of the list; without
    // such a table it is 0.
    auto rows = [&] {
        for (const auto& [name, n] : egraph.function_sizes())
            if (name == "s") return n;
        return size_t(0);
    };
    Cancellation cancel;
    // Requested before the worker starts, so the outcome does not depend on timing: the step
    // begins already cancelled.
    cancel.request();
    bool ran = false;
    std::thread worker([&] {
        // The watch belongs to the calling thread, so it has to be set inside the worker. It holds
        // a pointer to the local object above, which outlives the worker because of the join, and
        // is cleared before the thread ends.
        watch_cancellation_on_this_thread(&cancel);
        ran = egraph.step_rules("go").ok();
        watch_cancellation_on_this_thread(nullptr);
    });
    // The join orders the worker's writes before the reads below, which is why ran needs no
    // atomic.
    worker.join();
    EXPECT_TRUE(ran);
    // How many matches were in hand at the stop is not fixed, so the check is only that some of
    // the 100000 rows are missing.
    EXPECT_LT(rows(), 100000u);
    // Uncancelled, the same step over facts of its own runs in full.
    EGraph fresh = EGraph::create();
    ASSERT_TRUE(fresh.parse_and_run_program(std::nullopt,
                                            "(relation r (i64))(relation s (i64))(ruleset go)"
                                            "(rule ((r x)) ((s x)) :ruleset go)"));
    ASSERT_TRUE(fresh.parse_and_run_program(std::nullopt, facts));
    // This step runs on the test's own thread, where no watch was set, so the request made above
    // does not reach it.
    ASSERT_TRUE(fresh.step_rules("go").ok());
    EXPECT_EQ(fresh.function_sizes().back().second, 100000u);
}

}  // namespace
}  // namespace tovelin::zarnic::core::egraph_test
