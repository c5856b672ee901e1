// Resolving the names of function values and applying the values in each call context.
#include "zarnic/core/function_value.h"

#include <gtest/gtest.h>

#include "zarnic/core/atom_typing.h"
#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::core::function_value_test {
namespace {

//! A function sort for the tests: applications supply `inputs` and yield `output`.
class TestFnSort final : public Sort, public FunctionSignatureSort {
public:
    // The input list holds just what is supplied when the value is applied; arguments already
    // given to `unstable-fn` are not part of it. TtoT therefore has the one input T, even when it
    // comes from a two-argument constructor.
    TestFnSort(std::string name, std::vector<SortRef> inputs, SortRef output)
        : m_name(std::move(name)), m_inputs(std::move(inputs)), m_output(std::move(output)) {}
    std::string_view name() const override { return m_name; }
    std::span<const SortRef> function_inputs() const override { return m_inputs; }
    const SortRef& function_output() const override { return m_output; }

private:
    std::string m_name;
    std::vector<SortRef> m_inputs;
    SortRef m_output;
};

//! Stands in for the function sort's `unstable-fn` primitive: only its name and
//! the sorts of a call matter to resolution.
class NamePrimitive final : public Primitive {
public:
    std::string_view name() const override { return "unstable-fn"; }
    // The empty signature carries nothing, because the fixture's call() writes the input and
    // output sorts into the SpecializedPrimitive by hand.
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        return std::make_unique<FixedSignature>("unstable-fn", std::vector<SortRef>{}, span);
    }
    std::optional<Value> apply(ExecutionState&, PrimitiveContext, std::span<const Value>) const override {
        return std::nullopt;
    }
};

//! An `unstable-fn` of (String i64) -> TtoT that records its arguments and
//! yields its second one.
class RecordingFn final : public Primitive {
public:
    // The last entry of `sorts` is the output sort and those before it are the inputs. The log is
    // shared because the e-graph takes ownership of the primitive while the test goes on reading
    // what it recorded.
    RecordingFn(std::vector<SortRef> sorts, std::shared_ptr<std::vector<std::vector<Value>>> calls)
        : m_sorts(std::move(sorts)), m_calls(std::move(calls)) {}
    std::string_view name() const override { return "unstable-fn"; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        return std::make_unique<FixedSignature>("unstable-fn", m_sorts, span);
    }
    // Needs at least two arguments, which the signature (String i64) guarantees. The span is only
    // a view, so the values are copied into the log. Yielding the second argument makes calls with
    // different numbers yield different values, which the merge test relies on.
    std::optional<Value> apply(ExecutionState&, PrimitiveContext, std::span<const Value> args) const override {
        m_calls->emplace_back(args.begin(), args.end());
        return args[1];
    }

private:
    std::vector<SortRef> m_sorts;
    std::shared_ptr<std::vector<std::vector<Value>>> m_calls;
};

// Each test gets a fresh fixture object and so its own e-graph: a primitive or row added by one
// test is not seen by another.
class FunctionValues : public ::testing::Test {
protected:
    // The program has to run before the sorts are added, since TtoT is built from the sort T that
    // the datatype declares. A fatal failure here keeps the test body from running.
    void SetUp() override {
        // `Node` and `weight` deliberately share the signature (i64 T) -> T, so that a test can
        // tell constructor from function by the kind alone. `total` has a single input and needs
        // no leading argument.
        auto run = eg.parse_and_run_program(std::nullopt,
                                            "(datatype T (Leaf) (Node i64 T))\n"
                                            "(function weight (i64 T) T :no-merge)\n"
                                            "(function total (i64) i64 :no-merge)");
        ASSERT_TRUE(run.ok()) << run.error().display();
        ASSERT_TRUE(eg.add_arcsort(std::make_shared<TestFnSort>("TtoT", std::vector<SortRef>{sort("T")}, sort("T")),
                                   RuleSpan::panic())
                        .ok());
        ASSERT_TRUE(eg.add_arcsort(std::make_shared<TestFnSort>("IntToInt", std::vector<SortRef>{sort("i64")},
                                                                sort("i64")),
                                   RuleSpan::panic())
                        .ok());
    }
    // The sort must already be declared, as the lookup's result is dereferenced without a check.
    SortRef sort(const char* name) { return *eg.type_info().sort(name); }
    //! The `unstable-fn` call with leading arguments of `leading` sorts and output `fn`.
    SpecializedPrimitive call(std::vector<const char*> leading, const char* fn) {
        // The first input is the String that names the function, and the leading sorts follow it.
        // call({"i64"}, "TtoT") thus has the inputs (String, i64) and the output TtoT.
        SpecializedPrimitive p{PrimitiveWithId{std::make_shared<NamePrimitive>(), nullptr, {}}, {sort("String")},
                               sort(fn)};
        for (const char* s : leading) p.input.push_back(sort(s));
        return p;
    }
    Result<ResolvedFunction, EngineError> resolve(const char* name, std::vector<const char*> leading, const char* fn) {
        // The panic function carries the message for this very name; applying the value in a
        // context that does not allow it leaves that message in the backend's panic slot.
        ExternalFunctionId panic = eg.backend().register_panic_function(wrong_context_message(name));
        // The context and the span given here reappear in the expected errors, as "in Write
        // context" and "At 1:2 of t.zr".
        return resolve_function_value(eg.backend(), eg.functions(), eg.type_info(), name, call(leading, fn), panic,
                                      PrimitiveContext::Write, RuleSpan::host("t.zr", 1, 2));
    }
    TableId table(const char* name) {
        return eg.backend().table_action(eg.functions().find(name)->second.backend_id).table;
    }
    Value i64(int64_t v) { return eg.backend().base_values().intern<int64_t>(v); }

    EGraph eg = EGraph::create();
};

TEST_F(FunctionValues, NamesResolveToTablesOrPrimitives) {
    // Node is (i64, T) -> T; taking away the leading i64 leaves (T) -> T, which is what TtoT
    // applies.
    auto node = resolve("Node", {"i64"}, "TtoT");
    ASSERT_TRUE(node.ok()) << node.error().display();
    EXPECT_EQ(node.value().id.kind, FunctionTarget::Kind::Constructor);
    EXPECT_EQ(node.value().id.action.table, table("Node"));
    // Only the sorts of the leading arguments are kept; the String of the name is not among them.
    ASSERT_EQ(node.value().partial_arcsorts.size(), 1u);
    EXPECT_EQ(node.value().partial_arcsorts[0]->name(), "i64");

    auto weight = resolve("weight", {"i64"}, "TtoT");
    ASSERT_TRUE(weight.ok()) << weight.error().display();
    EXPECT_EQ(weight.value().id.kind, FunctionTarget::Kind::Function);
    EXPECT_EQ(weight.value().id.action.table, table("weight"));
    // Without leading arguments the function takes exactly what the sort applies.
    auto total = resolve("total", {}, "IntToInt");
    ASSERT_TRUE(total.ok()) << total.error().display();
    EXPECT_TRUE(total.value().partial_arcsorts.empty());

    // A primitive keeps its external function for every context.
    auto plus = resolve("+", {"i64"}, "IntToInt");
    // One leading i64 turns (i64, i64) -> i64 into the (i64) -> i64 of IntToInt, which picks the
    // overload of `+`.
    ASSERT_TRUE(plus.ok()) << plus.error().display();
    EXPECT_EQ(plus.value().id.kind, FunctionTarget::Kind::Primitive);
    // Index 1 must be the i64 overload of `+`, so this check depends on the order in which the
    // overloads are registered.
    EXPECT_EQ(plus.value().id.context_ids, eg.type_info().primitives("+")[1].context_ids);
}

TEST_F(FunctionValues, NamesThatDoNotFitAreErrors) {
    struct Case {
        const char* name;
        std::vector<const char*> leading;
        const char* fn;
        const char* message;
    };
    // The first two names are found as tables but have the wrong signature, and the third call
    // fails on its output sort. The last two are left to the primitives: `nothing` has none, and
    // no `+` takes a String and an i64. Only these two messages carry the span.
    const Case cases[] = {
        {"Node", {}, "TtoT", "`unstable-fn` reference `Node` expected (T) -> T, found (i64, T) -> T"},
        {"total", {}, "TtoT", "`unstable-fn` reference `total` expected (T) -> T, found (i64) -> i64"},
        {"Node", {"i64"}, "i64", "`unstable-fn` output sort `i64` is not a function sort"},
        {"nothing", {}, "IntToInt", "At 1:2 of t.zr\nNo resolution for `nothing` in Write context."},
        {"+", {"String"}, "IntToInt", "At 1:2 of t.zr\nNo resolution for `+` in Write context."},
    };
    for (const Case& c : cases) {
        auto r = resolve(c.name, c.leading, c.fn);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().display(), c.message) << c.name << " " << c.fn;
    }
}

TEST_F(FunctionValues, TwoPrimitivesForOneSignatureAreAmbiguous) {
    const Primitive& add = *eg.type_info().primitives("+")[1].primitive;
    // Registers a second primitive with the name and signature of the i64 `+`. The copy is
    // complete before add_primitive is entered, so the reference is not used once the registry has
    // changed.
    eg.add_primitive(std::make_unique<SpecPrimitive>(dynamic_cast<const SpecPrimitive&>(add)));
    auto r = resolve("+", {"i64"}, "IntToInt");
    ASSERT_FALSE(r.ok());
    // The expected text names the Full context although resolve() passes Write, unlike the "No
    // resolution" errors.
    EXPECT_EQ(r.error().display(),
              "At 1:2 of t.zr\nAmbiguous primitive resolution for `+` in Full context: multiple registered primitives "
              "match the same signature.");
}

TEST_F(FunctionValues, ApplicationFollowsTheContext) {
    auto leaf = eg.eval_expr(Expr::call(RuleSpan::panic(), "Leaf", {}));
    ASSERT_TRUE(leaf.ok());
    const Value leaf_id = leaf.value().second;
    // Stores the row that the weight value looks up later: with 5 as its leading argument and Leaf
    // applied, it reads (weight 5 (Leaf)).
    ASSERT_TRUE(eg.parse_and_run_program(std::nullopt, "(set (weight 5 (Leaf)) (Leaf))").ok());
    auto node = resolve("Node", {"i64"}, "TtoT");
    auto weight = resolve("weight", {"i64"}, "TtoT");
    ASSERT_TRUE(node.ok() && weight.ok());
    const bridge::FunctionValue node_fn = function_value_of(node.value(), {i64(5)});
    const bridge::FunctionValue weight_fn = function_value_of(weight.value(), {i64(5)});
    struct Case {
        const bridge::FunctionValue* fn;
        PrimitiveContext ctx;
        bool has_value;
    };
    // A constructor may have to insert its term, so Node works in Write and Full; a function is
    // looked up, so weight works in Read and Full. Pure allows neither.
    const Case cases[] = {
        {&node_fn, PrimitiveContext::Pure, false},   {&node_fn, PrimitiveContext::Write, true},
        {&node_fn, PrimitiveContext::Read, false},   {&node_fn, PrimitiveContext::Full, true},
        {&weight_fn, PrimitiveContext::Pure, false}, {&weight_fn, PrimitiveContext::Write, false},
        {&weight_fn, PrimitiveContext::Read, true},  {&weight_fn, PrimitiveContext::Full, true},
    };
    for (const Case& c : cases) {
        ExecutionState state = eg.backend().db().new_state();
        std::optional<Value> out =
            bridge::apply_function_value(*c.fn, state, static_cast<uint32_t>(c.ctx), {&leaf_id, 1});
        // Taking the message also clears the slot. Otherwise the panic of the Pure case would
        // still be there for the Write case after it, which expects none.
        const std::optional<std::string> panic = eg.backend().panic_slot()->take();
        const std::string name = c.fn == &node_fn ? "Node" : "weight";
        EXPECT_EQ(out.has_value(), c.has_value) << name << " in " << context_name(c.ctx);
        if (c.has_value) {
            EXPECT_FALSE(panic.has_value()) << name;
        } else {
            // Comparing with a filled optional makes a missing message fail as well as a wrong
            // one.
            EXPECT_EQ(panic, std::optional<std::string>(wrong_context_message(name))) << name;
        }
    }
}

TEST_F(FunctionValues, LiteralNamesBecomeBoundVariables) {
    // The first argument is any expression, so that the failing case below can put an integer
    // where the name belongs.
    auto fn_call = [&](ResolvedExpr first, int64_t leading) {
        std::vector<ResolvedExpr> args;
        args.push_back(std::move(first));
        args.push_back(ResolvedExpr::lit(RuleSpan::panic(), Literal::integer(leading)));
        return ResolvedExpr::call(RuleSpan::panic(), ResolvedCall::primitive(call({"i64"}, "TtoT")), std::move(args));
    };
    auto name = [](const char* n) { return ResolvedExpr::lit(RuleSpan::host("t.zr", 3, 4), Literal::string(n)); };
    std::vector<ResolvedExpr> outer_args;
    // The `weight` call is just a carrier for two nested calls; its arguments do not have the
    // sorts that weight declares.
    outer_args.push_back(fn_call(name("Node"), 1));
    outer_args.push_back(fn_call(name("Node"), 2));
    const ResolvedExpr outer = ResolvedExpr::call(RuleSpan::panic(), ResolvedCall::func(*eg.type_info().func_type("weight")),
                                                  std::move(outer_args));
    Bindings bindings;
    auto rewritten = resolve_function_literals(eg, outer, bindings);
    ASSERT_TRUE(rewritten.ok()) << rewritten.error().display();
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_NE(bindings[0].first, bindings[1].first);
    EXPECT_EQ(bindings[0].second, bindings[1].second);  // one interned value per resolved function
    const ResolvedExpr& e = rewritten.value();
    for (size_t i = 0; i < 2; ++i) {
        const ResolvedExpr& inner = e.args()[i];
        ASSERT_TRUE(inner.args()[0].is_var());
        EXPECT_EQ(inner.args()[0].var_name().name, bindings[i].first);
        // The variable keeps the String sort of the literal it replaces, although the value bound
        // to it is a ResolvedFunction.
        EXPECT_EQ(inner.args()[0].var_name().sort->name(), "String");
        EXPECT_EQ(inner.args()[1].literal().as_int(), static_cast<int64_t>(i + 1));
    }
    EXPECT_EQ(eg.backend().base_values().unwrap<ResolvedFunction>(bindings[0].second).name, "Node");

    // Both failing calls share this list, so the last check shows that neither left a binding
    // behind.
    Bindings none;
    auto bad = resolve_function_literals(eg, fn_call(ResolvedExpr::lit(RuleSpan::host("t.zr", 5, 6), Literal::integer(3)), 1),
                                         none);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().display(), "At 5:6 of t.zr\nunstable-fn requires a literal string function name");
    auto unknown = resolve_function_literals(eg, fn_call(name("nothing"), 1), none);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().display(), "At 3:4 of t.zr\nNo resolution for `nothing` in Full context.");
    EXPECT_TRUE(none.empty());
}

TEST_F(FunctionValues, RulesAndMergesPassResolvedNamesAsConstants) {
    auto calls = std::make_shared<std::vector<std::vector<Value>>>();
    // Must be registered before the programs below are run, since they call `unstable-fn` by name.
    // The third sort is the output.
    eg.add_primitive(std::make_unique<RecordingFn>(std::vector<SortRef>{sort("String"), sort("i64"), sort("TtoT")},
                                                   calls));
    // The primitive receives the resolved function in place of the string, so its first argument
    // unwraps to a ResolvedFunction.
    auto named = [&](const std::vector<Value>& args) {
        return eg.backend().base_values().unwrap<ResolvedFunction>(args.at(0));
    };
    auto run = eg.parse_and_run_program(std::nullopt, "(rule ((Leaf)) ((unstable-fn \"Node\" 1)))\n(Leaf)\n(run 1)");
    ASSERT_TRUE(run.ok()) << run.error().display();
    ASSERT_EQ(calls->size(), 1u);
    EXPECT_EQ(named(calls->at(0)).name, "Node");
    EXPECT_EQ(named(calls->at(0)).id.kind, FunctionTarget::Kind::Constructor);
    EXPECT_EQ(calls->at(0).at(1), i64(1));

    // The count starts over. The rule from the first program stays in the e-graph but adds no
    // calls, because the next program has no run command.
    calls->clear();
    // RecordingFn yields 2 and then 3 for the same key, so the second set conflicts with the first
    // and runs the merge expression, whose own call is recorded last.
    run = eg.parse_and_run_program(std::nullopt,
                                   "(function best (i64) TtoT :merge (unstable-fn \"weight\" 7))\n"
                                   "(set (best 1) (unstable-fn \"Node\" 2))\n(set (best 1) (unstable-fn \"Node\" 3))");
    ASSERT_TRUE(run.ok()) << run.error().display();
    ASSERT_EQ(calls->size(), 3u);  // two actions, then the merge of their values
    EXPECT_EQ(named(calls->at(2)).name, "weight");
    EXPECT_EQ(named(calls->at(2)).id.kind, FunctionTarget::Kind::Function);
    EXPECT_EQ(calls->at(2).at(1), i64(7));

    struct Case {
        const char* program;
        const char* message;
    };
    // The spans cover the quoted name: in the first program the opening quote is column 30 and the
    // closing one column 38. A name that is a variable or a computed string is refused, even if
    // its value would be a string.
    const Case errors[] = {
        {"(rule ((Leaf)) ((unstable-fn \"nothing\" 1)))", "In 1:30-38: \"nothing\"\nNo resolution for `nothing` in Write context."},
        {"(rule ((= s (to-string 1))) ((unstable-fn s 1)))",
         "expected a string literal as the first argument to `unstable-fn`"},
        {"(function f1 (i64) TtoT :merge (unstable-fn \"nothing\" 7))",
         "In 1:45-53: \"nothing\"\nNo resolution for `nothing` in Write context."},
        {"(function f2 (i64) TtoT :merge (unstable-fn (to-string 1) 7))", "expected string literal after `unstable-fn`"},
    };
    for (const Case& c : errors) {
        auto r = eg.parse_and_run_program(std::nullopt, c.program);
        ASSERT_FALSE(r.ok()) << c.program;
        EXPECT_EQ(r.error().display(), c.message) << c.program;
    }
}

}  // namespace
}  // namespace tovelin::zarnic::core::function_value_test
