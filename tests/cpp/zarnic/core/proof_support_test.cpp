// Which resolved commands proof mode accepts, and the reason it gives for the rest.
#include "zarnic/core/proof_support.h"

#include <gtest/gtest.h>

#include <functional>

#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::core::proof_support_test {
namespace {

using Reason = UnsupportedProofReason;

//! A container sort that is only a name.
class TestContainerSort final : public Sort {
public:
    // holds_ids separates a container of e-class values from one of plain values; both count as
    // containers, but is_eq_container_sort is true for the first alone. MathVec is built with true
    // and IntVec with false, and the rule cases expect different answers for the two.
    TestContainerSort(std::string name, bool holds_ids) : m_name(std::move(name)), m_holds_ids(holds_ids) {}
    std::string_view name() const override { return m_name; }
    bool is_container_sort() const override { return true; }
    bool is_eq_container_sort() const override { return m_holds_ids; }

private:
    std::string m_name;
    bool m_holds_ids;
};

//! A present validator. The check reads only whether a primitive has one, so
//! the pointer is never followed.
ValidatorRef some_validator() {
    // The local is static so that its address stays valid after the return. Pairing an empty
    // shared_ptr with that address uses the aliasing form: the result compares unequal to null but
    // owns nothing, so nothing is deleted through the cast pointer. Calling or dereferencing it
    // would be undefined behaviour.
    static const int anchor = 0;
    return ValidatorRef(std::shared_ptr<const void>(), reinterpret_cast<const PrimitiveValidator*>(&anchor));
}

using E = ResolvedExpr;
using A = ResolvedAction;

// Holds the sorts, functions and builders the cases draw on. Members are initialised in the order
// written, and later ones read earlier ones: i64 needs eg, and num, cost and global need i64 and
// math, so moving a field can break construction. The TypeInfo passed to the check is types, not
// the one inside eg, which just supplies i64 and the + primitive.
struct World {
    EGraph eg = EGraph::create();
    RuleSpan span = RuleSpan::panic();
    SortRef i64 = *eg.type_info().sort("i64");
    SortRef math = std::make_shared<EqSort>("Math");
    SortRef math_vec = std::make_shared<TestContainerSort>("MathVec", true);
    SortRef int_vec = std::make_shared<TestContainerSort>("IntVec", false);
    TypeInfo types;
    FuncTypeRef num = func("Num", FunctionSubtype::Constructor, {i64}, math);
    FuncTypeRef cost = func("cost", FunctionSubtype::Custom, {math}, i64);
    FuncTypeRef global = func("g", FunctionSubtype::Custom, {}, math);

    World() {
        // A presort declaration is looked up among the sorts registered here. Other is not one of
        // them, which the case of a sort absent from the table depends on.
        EXPECT_TRUE(types.add_sort(math, span).ok());
        EXPECT_TRUE(types.add_sort(math_vec, span).ok());
        EXPECT_TRUE(types.add_sort(int_vec, span).ok());
        // Marks g as global by name, which is why a function declaration called g needs no merge
        // while cost does.
        types.set_global_sort("g", math);
    }

    static FuncTypeRef func(std::string name, FunctionSubtype subtype, std::vector<SortRef> in, SortRef out) {
        return std::make_shared<const FuncType>(FuncType{std::move(name), subtype, std::move(in), std::move(out)});
    }
    E var(const std::string& name, const SortRef& sort) const { return E::var(span, ResolvedVar{name, sort, false}); }
    E m() const { return var("m", math); }
    E one() const { return E::lit(span, Literal::integer(1)); }
    E call(const FuncTypeRef& f, std::vector<E> args) const { return E::call(span, ResolvedCall::func(f), std::move(args)); }
    //! A call of "+" resolved to the given output sort, with or without a validator.
    E prim(const SortRef& output, bool validated, std::vector<E> args) const {
        // A copy of the first registered + is changed, so the validator in the e-graph's own
        // record stays as it was.
        PrimitiveWithId p = eg.type_info().primitives("+")[0];
        p.validator = validated ? some_validator() : nullptr;
        // The input sorts stay i64 and i64 whatever arguments are passed. Some cases give no
        // arguments or ask for an e-class output, so these calls are not well typed; they just
        // carry the output sort, validator and arguments that the check is tested on.
        return E::call(span, ResolvedCall::primitive(SpecializedPrimitive{p, {i64, i64}, output}), std::move(args));
    }
    E add(bool validated = true) const { return prim(i64, validated, {one(), one()}); }

    ResolvedFact eq(E l, E r) const { return ResolvedFact::eq(span, std::move(l), std::move(r)); }
    A union_(E l, E r) const { return A{A::Union{span, std::move(l), std::move(r)}}; }
    A let(const std::string& name, const SortRef& sort, E value) const {
        return A{A::Let{span, ResolvedVar{name, sort, false}, std::move(value)}};
    }
    A set(const FuncTypeRef& f, std::vector<E> args, E value) const {
        return A{A::Set{span, ResolvedCall::func(f), std::move(args), std::move(value)}};
    }
    ResolvedNCommand rule(EvalMode mode, std::vector<ResolvedFact> body, std::vector<A> head) const {
        ResolvedRule r;
        r.span = span;
        r.eval_mode = mode;
        r.body = std::move(body);
        r.head = std::move(head);
        return ResolvedNormRule{std::move(r)};
    }
    ResolvedNCommand seminaive(std::vector<ResolvedFact> body, std::vector<A> head) const {
        return rule(EvalMode::Seminaive, std::move(body), std::move(head));
    }
    // With presort the sort is declared as a container made by it; uf and proof_func add the two
    // internal annotations. They can be combined, which lets a case show which reason wins when
    // both annotations are present.
    ResolvedNCommand sort(std::string name, std::optional<std::string> presort, bool uf, bool proof_func) const {
        SortCommand s;
        s.span = span;
        s.name = std::move(name);
        if (presort) s.presort_and_args = ContainerSortDecl{*presort, {}};
        if (uf) s.uf = UnionFindNames{"UF", std::nullopt};
        if (proof_func) s.proof_func = "proof";
        return s;
    }
    // No schema is filled in, so the declaration differs from case to case by name, subtype and
    // merge alone.
    ResolvedNCommand function(std::string name, FunctionSubtype subtype, std::optional<E> merge) const {
        ResolvedFunctionDecl d;
        d.name = std::move(name);
        d.subtype = subtype;
        d.merge = std::move(merge);
        return d;
    }
    // A failing command owns the command it wraps through a Box, so wrappers can nest; a case
    // below wraps twice and expects the reason of the innermost command.
    ResolvedNCommand fail(ResolvedNCommand inner) const { return ResolvedFail{span, Box<ResolvedNCommand>(std::move(inner))}; }
    ResolvedNCommand action(A a) const { return ResolvedCoreAction{std::move(a)}; }
    ResolvedNCommand check(E fact) const { return ResolvedCheck{span, {ResolvedFact::holds(std::move(fact))}}; }
    ResolvedNCommand input() const { return InputCommand{span, "edge", "edge.tsv"}; }
};

TEST(ProofSupport, ReasonsByCommand) {
    // Commands are kept as functions of a World, so the table can be built before the World exists
    // and each command is made when its turn comes. An empty reason means that proof mode accepts
    // the command.
    struct Case {
        const char* name;
        std::function<ResolvedNCommand(const World&)> command;
        std::optional<Reason> reason;
    };
    const Case cases[] = {
        // Rules.
        {"a rule with a lookup in the body and unions in the head",
         [](const World& w) { return w.seminaive({w.eq(w.var("c", w.i64), w.call(w.cost, {w.m()}))}, {w.union_(w.m(), w.m())}); },
         std::nullopt},
        {":unsafe-seminaive decides before any other problem",
         [](const World& w) {
             // The rule also has a primitive without validator in its body and a lookup as the set
             // value in its head. The lookup alone gives FunctionLookupInAction in a seminaive
             // rule further down, so the evaluation mode must be tested before the head.
             return w.rule(EvalMode::UnsafeSeminaive, {w.eq(w.var("c", w.i64), w.add(false))},
                           {w.set(w.cost, {w.m()}, w.call(w.cost, {w.m()}))});
         },
         Reason::UnsafeSeminaive},
        {":naive with primitives of plain sorts only",
         [](const World& w) { return w.rule(EvalMode::Naive, {w.eq(w.var("c", w.i64), w.add())}, {}); },
         std::nullopt},
        {":naive with a primitive of an eq sort deep in the body",
         [](const World& w) {
             // cost itself returns i64, a plain sort; the offending Math result is one level down,
             // as its argument. Looking at the outermost call of the fact would miss it.
             return w.rule(EvalMode::Naive, {ResolvedFact::holds(w.call(w.cost, {w.prim(w.math, true, {})}))}, {});
         },
         Reason::NaiveEqSortPrimitive},
        {":naive with a primitive of an eq-container sort",
         [](const World& w) { return w.rule(EvalMode::Naive, {w.eq(w.var("v", w.math_vec), w.prim(w.math_vec, true, {}))}, {}); },
         Reason::NaiveEqSortPrimitive},
        {"a primitive without validator in a rule's head",
         [](const World& w) { return w.seminaive({}, {w.set(w.cost, {w.m()}, w.add(false))}); },
         Reason::PrimitiveWithoutValidator},
        {"a lookup as the value of a set in the head",
         [](const World& w) { return w.seminaive({}, {w.set(w.cost, {w.m()}, w.call(w.cost, {w.m()}))}); },
         Reason::FunctionLookupInAction},
        {"a set names its function without looking it up",
         [](const World& w) { return w.seminaive({}, {w.set(w.cost, {w.m()}, w.one())}); },
         std::nullopt},
        {"a global read in the head is no lookup",
         [](const World& w) { return w.seminaive({}, {w.union_(w.m(), w.call(w.global, {}))}); },
         std::nullopt},
        {"a query-built container used in the head",
         [](const World& w) {
             // Here v stands on the right of the equality. It is bound to a container built by the
             // query, and the let carries it into the head, which is the combination refused; the
             // next case keeps the binding and drops the use.
             return w.seminaive({w.eq(w.prim(w.math_vec, true, {}), w.var("v", w.math_vec))},
                                {w.let("u", w.math_vec, w.var("v", w.math_vec))});
         },
         Reason::QueryContainerInAction},
        {"a query-built container the head never mentions",
         [](const World& w) {
             return w.seminaive({w.eq(w.var("v", w.math_vec), w.prim(w.math_vec, true, {}))}, {w.union_(w.m(), w.m())});
         },
         std::nullopt},
        {"a container of plain values built in the query may reach the head",
         [](const World& w) {
             // Much the same as the refused rule, with IntVec in place of MathVec. Its values hold
             // no e-classes, so carrying v into the head is accepted.
             return w.seminaive({w.eq(w.var("v", w.int_vec), w.prim(w.int_vec, true, {}))},
                                {w.let("u", w.int_vec, w.var("v", w.int_vec))});
         },
         std::nullopt},
        // Sorts.
        {"a sort made by a container presort",
         [](const World& w) { return w.sort("MathVec", "Vec", false, false); }, std::nullopt},
        {"a presort that makes no container sort",
         [](const World& w) { return w.sort("Math", "Custom", false, false); }, Reason::CustomPresort},
        {"a presort sort missing from the sort table",
         [](const World& w) { return w.sort("Other", "Vec", true, false); }, Reason::CustomPresort},
        {"both internal annotations: the union-find one is named",
         [](const World& w) { return w.sort("S", std::nullopt, true, true); }, Reason::InternalUfAnnotation},
        {"the proof-function annotation",
         [](const World& w) { return w.sort("S", std::nullopt, false, true); }, Reason::InternalProofFuncAnnotation},
        {"a plain sort", [](const World& w) { return w.sort("S", std::nullopt, false, false); }, std::nullopt},
        // Function declarations.
        {"a function without merge",
         [](const World& w) { return w.function("cost", FunctionSubtype::Custom, std::nullopt); }, Reason::MissingMerge},
        {"a global's function needs no merge",
         [](const World& w) { return w.function("g", FunctionSubtype::Custom, std::nullopt); }, std::nullopt},
        {"a constructor needs no merge",
         [](const World& w) { return w.function("Num", FunctionSubtype::Constructor, std::nullopt); }, std::nullopt},
        {"a merge calling a primitive without validator",
         [](const World& w) { return w.function("cost", FunctionSubtype::Custom, w.add(false)); },
         Reason::PrimitiveWithoutValidator},
        {"a merge that builds a term",
         [](const World& w) { return w.function("cost", FunctionSubtype::Custom, w.call(w.num, {w.one()})); },
         Reason::MergeBuildsTerm},
        {"a merge with a constructor below a primitive",
         [](const World& w) {
             // The outer primitive has a validator and a plain output, so the constructor in its
             // second argument is the one thing to object to; the search has to go below the top
             // call.
             return w.function("cost", FunctionSubtype::Custom, w.prim(w.i64, true, {w.one(), w.call(w.num, {w.one()})}));
         },
         Reason::MergeBuildsTerm},
        {"a merge of primitives over old and new",
         [](const World& w) {
             return w.function("cost", FunctionSubtype::Custom,
                               w.prim(w.i64, true, {w.var("old", w.i64), w.var("new", w.i64)}));
         },
         std::nullopt},
        {"a merge that reads a global builds no term",
         [](const World& w) { return w.function("cost", FunctionSubtype::Custom, w.call(w.global, {})); }, std::nullopt},
        // Top-level actions.
        {"a let of an e-class", [](const World& w) { return w.action(w.let("x", w.math, w.call(w.num, {w.one()}))); },
         std::nullopt},
        {"a let of a primitive value", [](const World& w) { return w.action(w.let("x", w.i64, w.add())); },
         Reason::PrimitiveLetBinding},
        {"a set of a global to a plain value", [](const World& w) { return w.action(w.set(w.global, {}, w.one())); },
         Reason::PrimitiveLetBinding},
        {"a set of a function to a plain value", [](const World& w) { return w.action(w.set(w.cost, {w.m()}, w.one())); },
         std::nullopt},
        {"a lookup inside an action's expression",
         [](const World& w) { return w.action(A{A::Expr{w.span, w.call(w.num, {w.call(w.cost, {w.m()})})}}); },
         Reason::FunctionLookupInAction},
        // Other commands.
        {"extracting a lookup",
         [](const World& w) { return ResolvedNCommand(ResolvedExtract{w.span, w.call(w.cost, {w.m()}), w.one()}); },
         Reason::FunctionLookupInAction},
        {"extracting a term", [](const World& w) { return ResolvedNCommand(ResolvedExtract{w.span, w.m(), w.one()}); },
         std::nullopt},
        {"a check fact calling a primitive without validator", [](const World& w) { return w.check(w.add(false)); },
         Reason::PrimitiveWithoutValidator},
        {"a check fact with a lookup", [](const World& w) { return w.check(w.call(w.cost, {w.m()})); }, std::nullopt},
        {"an until fact deep in a schedule",
         [](const World& w) {
             using S = ResolvedSchedule;
             S run{S::Run{w.span, ResolvedRunConfig{"", std::vector<ResolvedFact>{ResolvedFact::holds(w.add(false))}}}};
             S seq{S::Sequence{w.span, {S{S::Run{}}, std::move(run)}}};
             // Read from outside in, the schedule is Repeat, Saturate, Sequence, then a second Run
             // behind a default one. The check has to pass through each kind of nesting and past
             // the first element of the sequence to meet the until fact.
             S outer{S::Repeat{w.span, 3, Box<S>(S{S::Saturate{w.span, Box<S>(std::move(seq))}})}};
             return ResolvedNCommand(ResolvedRunSchedule{std::move(outer)});
         },
         Reason::PrimitiveWithoutValidator},
        {"an output expression calling a primitive without validator",
         [](const World& w) { return ResolvedNCommand(ResolvedOutput{w.span, "out.txt", {w.m(), w.add(false)}}); },
         Reason::PrimitiveWithoutValidator},
        {"input", [](const World& w) { return w.input(); }, Reason::InputCommand},
        {"a user-defined command",
         [](const World& w) { return ResolvedNCommand(UserDefinedCommand{w.span, "mine", {}}); }, Reason::UserDefinedCommand},
        {"push", [](const World&) { return ResolvedNCommand(PushCommand{}); }, std::nullopt},
        // Failing commands.
        {"a failing input", [](const World& w) { return w.fail(w.input()); }, Reason::InputCommand},
        {"a failing unsafe rule",
         [](const World& w) { return w.fail(w.rule(EvalMode::UnsafeSeminaive, {}, {})); }, Reason::UnsafeSeminaive},
        {"a failing lookup in an action",
         [](const World& w) { return w.fail(w.fail(w.seminaive({}, {w.union_(w.m(), w.call(w.num, {w.call(w.cost, {w.m()})}))}))); },
         Reason::FunctionLookupInAction},
        {"a failing supported command", [](const World& w) { return w.fail(w.check(w.m())); }, std::nullopt},
    };
    // One World serves the whole table: the builders are const, so a case cannot change the sorts
    // or functions another one sees. The case name is printed on a mismatch, since the reasons
    // alone would not tell which row failed.
    World w;
    for (const Case& c : cases) EXPECT_EQ(unsupported_proof_reason(c.command(w), w.types), c.reason) << c.name;
}

TEST(ProofSupport, DeepTermsAreWalkedWithoutRecursion) {
    World w;
    E deep = w.add(false);
    // The one faulty call goes in first and ends up innermost, under 200000 layers of Num. A walk
    // that stops early would report nothing, and one that recursed per layer would risk running
    // out of stack.
    for (int i = 0; i < 200000; ++i) {
        std::vector<E> args;
        args.push_back(std::move(deep));
        deep = E::call(w.span, ResolvedCall::func(w.num), std::move(args));
    }
    EXPECT_EQ(unsupported_proof_reason(w.check(std::move(deep)), w.types), Reason::PrimitiveWithoutValidator);
}

TEST(ProofSupport, ReasonMessages) {
    // Whole messages are compared, so wording, punctuation and the joining space between the two
    // literals of the last entry all count.
    const std::pair<Reason, std::string_view> cases[] = {
        {Reason::PrimitiveWithoutValidator, "primitive operation lacks a validator function"},
        {Reason::InputCommand, "input commands are not supported."},
        {Reason::NaiveEqSortPrimitive,
         "rule uses `:naive` with an eq-sort primitive in the body. Proof encoding can only look up proofs for "
         "primitive eq-sort fact results under seminaive-safe query evaluation."},
    };
    for (const auto& [reason, text] : cases) EXPECT_EQ(message(reason), text);
}

}  // namespace
}  // namespace tovelin::zarnic::core::proof_support_test
