// Canonical queries, merged atoms and the lowering of actions into flat steps.
#include "zarnic/core/core_rule.h"

#include <string>

#include <gtest/gtest.h>

#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::core::core_rule_test {
namespace {

// Checks rules built by hand: how canonicalize and merge_duplicate_atoms rewrite a query, how atom
// terms compare and hash, and what steps lower_actions makes of nested expressions. Small builders
// make the variables, literals and atoms, and the text overloads flatten the result to one line,
// so most cases are a query beside the string it must become. Both rewrites are handed value_eq,
// the head of the check that replaces an equality between two different literals. The derived
// fixture adds the bound variables and the symbol generator, which carry over from one lowering to
// the next within a test, so the order of calls matters there. GoogleTest builds a new fixture for
// each test, so nothing carries over between tests.
class CoreRuleTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared: i64 is looked up in eg, and func
    // reads i64 to build f and k. Moving i64 below them would make func read it before it is
    // initialised.
    EGraph eg = EGraph::create();
    SortRef i64 = *eg.type_info().sort("i64");
    // Not looked up in eg, unlike i64: it serves to give a variable a second sort, so that two
    // variables can share a name and still differ.
    SortRef expr = std::make_shared<EqSort>("E");
    // f and k take and return the same sort and differ, besides the name, in their subtype alone,
    // which decides whether a union with their call is lowered to a set.
    FuncTypeRef f = func("f", FunctionSubtype::Custom);
    FuncTypeRef k = func("k", FunctionSubtype::Constructor);
    ValueEqHead value_eq = value_eq_head(eg.type_info());

    FuncTypeRef func(const char* name, FunctionSubtype subtype) {
        return std::make_shared<const FuncType>(FuncType{name, subtype, {i64}, i64});
    }
    ResolvedVar var(const char* name) { return ResolvedVar{name, i64, false}; }
    AtomTerm v(const char* name) { return AtomTerm::of_var(RuleSpan(), var(name)); }
    AtomTerm lit(int64_t n) { return AtomTerm::of_literal(RuleSpan(), Literal::integer(n)); }
    // The output is the last argument: (f a x) says that f of a gives x. Merging looks for atoms
    // with the same head and the same arguments before the output.
    CoreAtom call(const FuncTypeRef& fn, AtomTerm in, AtomTerm out) {
        return CoreAtom{RuleSpan(), ResolvedCall::func(fn), {std::move(in), std::move(out)}};
    }
    CoreAtom eq(AtomTerm a, AtomTerm b) { return CoreAtom{RuleSpan(), std::nullopt, {std::move(a), std::move(b)}}; }
    // A variable prints as its bare name, without its sort or whether it is global. Tests where
    // those matter therefore compare terms or views directly and use this text just to label a
    // failure.
    static std::string text(const AtomTerm& t) {
        return t.kind == AtomTerm::Kind::Literal ? literal_text(t.literal) : t.var.name;
    }
    static std::string text(const CoreAtom& a) {
        std::string s = "(";
        // An equality has no head, so is_eq must be asked before the head's name is read.
        s += a.is_eq() ? std::string_view("=") : std::string_view(a.head->name());
        for (const AtomTerm& t : a.args) {
            s += ' ';
            s += text(t);
        }
        return s + ")";
    }
    // Atoms stand side by side and each action follows a space, so a rule left with neither prints
    // as " |".
    static std::string text(const CoreRule& r) {
        std::string s;
        for (const CoreAtom& a : r.query) s += text(a);
        s += " |";
        for (const CoreAction& a : r.actions) s += " " + text(a);
        return s;
    }
    // The terms follow the names in order, then the value after an equals sign: binding x to y
    // gives "let x y", and storing x as k of a gives "set k a = x". A panic returns early with its
    // message alone.
    static std::string text(const CoreAction& a) {
        std::string s;
        switch (a.kind) {
            case CoreAction::Kind::Let: s = "let " + a.var.name + " " + std::string(a.head->name()); break;
            case CoreAction::Kind::LetTerm: s = "let " + a.var.name; break;
            case CoreAction::Kind::Set: s = "set " + std::string(a.head->name()); break;
            case CoreAction::Kind::Change: s = "change " + std::string(a.head->name()); break;
            case CoreAction::Kind::Union: s = "union"; break;
            case CoreAction::Kind::Panic: return "panic " + a.message;
        }
        for (const AtomTerm& t : a.terms) s += " " + text(t);
        if (a.value) s += " = " + text(*a.value);
        return s;
    }
};

TEST_F(CoreRuleTest, CanonicalizeSubstitutesAndChecks) {
    struct Case {
        std::vector<CoreAtom> query;
        std::string expected;
        bool with_action = false;  //!< the rule's actions: a union of a and x
    };
    // An equality replaces its variable whichever side it is on, and one between equal terms
    // vanishes. In the longest chain x becomes y and y becomes z; x = w is then read as z = w, so
    // z becomes w and the atom ends as (f w w). The lets run backwards, z, y, x, so that each one
    // reads a variable already bound.
    const std::vector<Case> cases = {
        {{call(f, v("a"), v("x")), eq(v("x"), v("y"))}, "(f a y) | let x y"},
        {{call(f, v("a"), v("x")), eq(v("x"), lit(3))}, "(f a 3) | let x 3"},
        {{call(f, v("a"), v("x")), eq(lit(3), v("x"))}, "(f a 3) | let x 3"},
        {{eq(lit(1), lit(2))}, "(value-eq 1 2 ()) |"},
        {{eq(lit(1), lit(1))}, " |"},
        // Chains: each variable is replaced where the ones before it were,
        // and the lets bind the last replaced first.
        {{call(f, v("a"), v("x")), eq(v("x"), v("y")), eq(v("y"), v("z"))}, "(f a z) | let y z let x y"},
        {{eq(v("y"), v("z")), call(f, v("a"), v("x")), eq(v("x"), v("y"))}, "(f a z) | let x z let y z"},
        {{eq(v("x"), v("y")), eq(v("y"), lit(4)), call(f, v("x"), v("y"))}, "(f 4 4) | let y 4 let x y"},
        // A variable read again after its chain has grown is replaced by the chain's last term.
        {{eq(v("x"), v("y")), eq(v("y"), v("z")), eq(v("x"), v("w")), call(f, v("x"), v("y"))},
         "(f w w) | let z w let y z let x y"},
        // Equalities without a variable, passed over by the search, become
        // checks where they lie; the lets go in front of the actions.
        {{eq(lit(1), lit(2)), eq(v("x"), v("x")), call(f, v("a"), v("x")), eq(v("x"), lit(3))},
         "(value-eq 1 2 ())(f a 3) | let x 3 union a x",
         true},
        {{call(f, v("a"), v("x")), eq(v("a"), v("b")), eq(v("x"), v("y"))},
         "(f b y) | let x y let a b union a x",
         true},
    };
    for (const Case& c : cases) {
        std::vector<CoreAction> actions;
        // The action goes on naming a and x after the query has dropped them, which is why the
        // lets must come before it.
        if (c.with_action) {
            CoreAction u;
            u.kind = CoreAction::Kind::Union;
            u.terms = {v("a"), v("x")};
            actions.push_back(std::move(u));
        }
        CoreRule r{RuleSpan(), c.query, std::move(actions)};
        EXPECT_EQ(text(canonicalize(std::move(r), value_eq)), c.expected);
    }
}

TEST_F(CoreRuleTest, MergeMakesEqualLookupsShareTheirOutput) {
    struct Case {
        std::vector<CoreAtom> query;
        std::string expected;
    };
    // With y1, y2 and y3 as outputs of (f a), the equalities are y1 = y2 and y1 = y3. The first
    // turns y1 into y2, so the second turns y2 into y3; z1 = z2 from k comes after them. The
    // surviving atom stands where the first of its group stood and carries the final output.
    // Unequal literal outputs cannot be substituted, so they leave a check behind.
    const std::vector<Case> cases = {
        {{call(f, v("a"), v("y1")), call(f, v("a"), v("y2")), call(k, v("y1"), v("z"))}, "(f a y2)(k y2 z) | let y1 y2"},
        {{call(f, v("a"), lit(1)), call(f, v("a"), lit(2))}, "(f a 1)(value-eq 1 2 ()) |"},
        // The outputs of each head and inputs are equated in the order of
        // their first atoms, each with its later atoms in order.
        {{call(f, v("a"), v("y1")), call(k, v("a"), v("z1")), call(f, v("a"), v("y2")), call(k, v("a"), v("z2")),
          call(f, v("a"), v("y3"))},
         "(f a y3)(k a z2) | let z1 z2 let y2 y3 let y1 y2"},
        // Atoms alike down to their outputs are kept when nothing is to be equated...
        {{call(f, v("a"), v("y")), call(f, v("a"), v("y"))}, "(f a y)(f a y) |"},
        // ... and merged with the rest when something is.
        {{call(f, v("a"), v("y")), call(f, v("a"), v("y")), call(f, v("a"), v("w"))}, "(f a w) | let y w"},
    };
    for (const Case& c : cases) {
        CoreRule r{RuleSpan(), c.query, {}};
        EXPECT_EQ(text(merge_duplicate_atoms(std::move(r), value_eq)), c.expected);
    }
}

TEST_F(CoreRuleTest, MergeGivesTheSameQueryWhateverItsLength) {
    // Few atoms are compared pairwise, many are looked up by hash: atoms
    // with inputs of their own ahead of the repeated lookups change nothing.
    for (size_t ahead : {0u, 11u, 12u, 20u}) {
        std::vector<CoreAtom> query;
        std::string kept;
        for (size_t i = 0; i < ahead; ++i) {
            const std::string p = "p" + std::to_string(i), q = "q" + std::to_string(i);
            // These use k like the repeated lookups do, but each has an input of its own, so none
            // of them may merge and all must come out first, unchanged and in order.
            query.push_back(call(k, v(p.c_str()), v(q.c_str())));
            kept += "(k " + p + " " + q + ")";
        }
        for (const CoreAtom& a : {call(f, v("a"), v("y1")), call(k, v("a"), v("z1")), call(f, v("a"), v("y2")),
                                  call(k, v("a"), v("z2")), call(f, v("a"), v("y3"))}) {
            query.push_back(a);
        }
        // Five atoms follow the ones ahead, so the queries hold 5, 16, 17 and 25 atoms.
        CoreRule r{RuleSpan(), std::move(query), {}};
        EXPECT_EQ(text(merge_duplicate_atoms(std::move(r), value_eq)),
                  kept + "(f a y3)(k a z2) | let z1 z2 let y2 y3 let y1 y2")
            << ahead << " atoms ahead";
    }
}

// A NaN term equals any other NaN here, though the numbers themselves never compare equal. A float
// and an integer stay different terms even when both are one.
TEST_F(CoreRuleTest, FloatLiteralTermsCompareByValue) {
    auto fl = [](double x) { return AtomTerm::of_literal(RuleSpan(), Literal::floating(x)); };
    EXPECT_EQ(fl(NAN), fl(-NAN));
    EXPECT_EQ(fl(0.0), fl(-0.0));
    // Both zeros are equal terms, so they must hash alike, or a hash lookup with one would miss an
    // entry stored under the other.
    EXPECT_EQ(AtomTermHash{}(fl(0.0)), AtomTermHash{}(fl(-0.0)));
    EXPECT_FALSE(fl(1.0) == lit(1));
}

TEST_F(CoreRuleTest, TermViewsHashAndCompareAsTheirTerms) {
    // A variable's view made from the variable alone is the view of its term.
    const ResolvedVar x = var("x");
    // The list varies one thing at a time from x: its name, its sort, being global, then literals,
    // with the two zeros as distinct objects that compare equal.
    const AtomTerm terms[] = {v("x"),
                              v("y"),
                              AtomTerm::of_var(RuleSpan(), ResolvedVar{"x", expr, false}),
                              AtomTerm::of_global(RuleSpan(), var("x")),
                              lit(1),
                              AtomTerm::of_literal(RuleSpan(), Literal::floating(0.0)),
                              AtomTerm::of_literal(RuleSpan(), Literal::floating(-0.0))};
    for (const AtomTerm& a : terms) {
        for (const AtomTerm& b : terms) {
            // Which terms are equal is not fixed here, only that views agree with terms on every
            // ordered pair, each term with itself included.
            EXPECT_EQ(AtomTermView::of(a) == AtomTermView::of(b), a == b) << text(a) << " " << text(b);
        }
        EXPECT_EQ(AtomTermViewHash{}(AtomTermView::of(a)), AtomTermHash{}(a)) << text(a);
        EXPECT_EQ(AtomTermView::of_var(x) == AtomTermView::of(a), a == v("x")) << text(a);
    }
    EXPECT_EQ(AtomTermViewHash{}(AtomTermView::of_var(x)), AtomTermHash{}(v("x")));
}

TEST_F(CoreRuleTest, BoundVariablesAreTheirNameAndSort) {
    BoundVars bound;
    {
        // A copied name outlives the variable it came from.
        const std::string name = "a variable name too long to be held inline";
        // The long name lives on the heap and is freed at the end of this block, so the lookups
        // below succeed only if insert kept a copy.
        bound.insert(ResolvedVar{name, i64, false});
    }
    // A named variable rather than a temporary: what is inserted as a view must stay alive for as
    // long as bound is asked about it.
    const ResolvedVar kept{"q", expr, false};
    bound.insert_view(kept);
    EXPECT_TRUE(bound.contains(ResolvedVar{"a variable name too long to be held inline", i64, false}));
    EXPECT_FALSE(bound.contains(ResolvedVar{"a variable name too long to be held inline", expr, false}));
    EXPECT_TRUE(bound.contains(ResolvedVar{"q", expr, false}));
    // The same name with the sort i64 is another variable, and is found only after its own
    // insertion.
    EXPECT_FALSE(bound.contains(var("q")));
    bound.insert(var("q"));
    EXPECT_TRUE(bound.contains(var("q")));
}

class LowerActionsTest : public CoreRuleTest {
protected:
    BoundVars bound;
    SymbolGen symbols;
    ResolvedExpr e_var(const char* name) { return ResolvedExpr::var(RuleSpan(), var(name)); }
    ResolvedExpr e_call(const FuncTypeRef& fn, ResolvedExpr arg) {
        return ResolvedExpr::call(RuleSpan(), ResolvedCall::func(fn), {std::move(arg)});
    }
    // The context works on the fixture's bound and symbols, so variables bound by one call are
    // still bound in the next and generated names keep counting. Steps are joined by "; ", and
    // actions that need no step give an empty string.
    Result<std::string, TypeError> lower(std::vector<ResolvedAction> actions, bool union_to_set = true) {
        LoweringContext ctx{eg.type_info(), bound, symbols, union_to_set};
        auto out = lower_actions(actions, ctx);
        if (!out) return Err(out.error());
        std::string s;
        for (const CoreAction& a : out.value()) s += (s.empty() ? "" : "; ") + text(a);
        return s;
    }
};

TEST_F(LowerActionsTest, NestedCallsBecomeStepsInsideOut) {
    ResolvedAction let{ResolvedAction::Let{RuleSpan(), var("x"),
                                           e_call(f, e_call(k, ResolvedExpr::lit(RuleSpan(), Literal::integer(1))))}};
    // The inner call runs first and its result gets a name made from the head, @k, which the outer
    // call then reads. x is bound last, to @f.
    EXPECT_EQ(lower({let}).value(), "let @k k 1; let @f f @k; let x @f");
    EXPECT_TRUE(bound.contains(var("x")));
    // The first lowering left x in bound, so the same let is now a second definition.
    auto again = lower({let});
    ASSERT_FALSE(again.ok());
    EXPECT_NE(std::get_if<type_errors::AlreadyDefined>(&again.error().variant()), nullptr);
}

TEST_F(LowerActionsTest, UnboundVariableAndBareLeaves) {
    auto r = lower({ResolvedAction{ResolvedAction::Expr{RuleSpan(), e_var("q")}}});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(std::get_if<type_errors::Unbound>(&r.error().variant()), nullptr);
    bound.insert(var("q"));
    // A variable on its own has nothing to run: once bound it passes the check and yields no step.
    EXPECT_EQ(lower({ResolvedAction{ResolvedAction::Expr{RuleSpan(), e_var("q")}}}).value(), "");
}

TEST_F(LowerActionsTest, UnionWithAConstructorCallBecomesASet) {
    bound.insert(var("x"));
    bound.insert(var("a"));
    ResolvedAction with_k{ResolvedAction::Union{RuleSpan(), e_var("x"), e_call(k, e_var("a"))}};
    ResolvedAction with_f{ResolvedAction::Union{RuleSpan(), e_var("x"), e_call(f, e_var("a"))}};
    // The row of k at a can take x as its output directly, so no step names the call's result.
    EXPECT_EQ(lower({with_k}).value(), "set k a = x");
    // The name is @k1 and not @k because the lowering above already drew @k, though its set does
    // not show it. Swapping these two lines would change the expected text.
    EXPECT_EQ(lower({with_k}, false).value(), "let @k1 k a; union x @k1");
    // f is not a constructor, so even with the set form allowed its call is run first and the
    // result is then united with x.
    EXPECT_EQ(lower({with_f}).value(), "let @f f a; union x @f");
}

}  // namespace
}  // namespace tovelin::zarnic::core::core_rule_test
