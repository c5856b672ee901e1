// Tests of the type-constraint solver, over atom terms and sorts.
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zarnic/core/sort_constraints.h"

#include "named_sort.h"

namespace tovelin::zarnic::core::type_constraint_test {
namespace {

using testing::sort;

// The numbers of every term the tests make: a name is one term throughout.
SortTerms& terms() {
    // One numbering lives for the whole test program and is shared by the tests that go through
    // term() or var(), so var("x") in a constraint and var("x") in a later lookup are equal terms.
    // Tests that count terms, or look them up by name alone, make a SortTerms of their own
    // instead.
    static SortTerms numbered;
    return numbered;
}
SortTerm term(AtomArg arg) { return terms().own(std::move(arg)); }
SortTerm var(const std::string& name) { return term(AtomArg::var(RuleSpan(), name)); }

using C = SortConstraint;

// Builds a constraint list from its arguments. A braced vector copies its elements, whereas this
// moves each pointer in. The comma fold runs left to right, so the list keeps the argument order,
// which the tests on error order and on described alternatives depend on.
template <typename... Cs>
std::vector<SortConstraintPtr> constraints(Cs... cs) {
    std::vector<SortConstraintPtr> out;
    (out.push_back(std::move(cs)), ...);
    return out;
}

// A compact rendering of solver errors for comparisons.
std::string error_text(const SortSolveError& error) {
    // The text puts the term first, then the demanded value, then the held one. With t holding
    // String and a constraint asking for bool, it reads Inconsistent(t, bool, String). Swapping
    // the last two would break the expected strings throughout these tests.
    if (auto* e = error.get_if<InconsistentConstraint<SortTerm, SortRef>>()) {
        return "Inconsistent(" + debug_text(e->term) + ", " + debug_text(e->demanded) + ", " + debug_text(e->held) + ")";
    }
    if (auto* e = error.get_if<UnconstrainedVar<SortTerm>>()) return "Unconstrained(" + debug_text(e->term) + ")";
    // A failed choice carries one error per alternative, and each may itself be a failed choice,
    // so the text is built by recursion. Two failures come out as NoneSatisfied[first; second], in
    // the order the errors are stored.
    if (auto* e = error.get_if<NoConstraintSatisfied<SortTerm, SortRef>>()) {
        std::string out = "NoneSatisfied[";
        for (size_t i = 0; i < e->errors.size(); ++i) out += (i ? "; " : "") + error_text(e->errors[i]);
        return out + "]";
    }
    // The other kinds have returned by now, so what is left is read as an impossible case without
    // a test for null. A further kind of solver error needs its own branch above this line.
    auto* e = error.get_if<ImpossibleCaseIdentified<SortTerm>>();
    return "Impossible(" + describe_impossible_case<SortTerm>(e->impossible) + ")";
}

// name=sort pairs of every listed term that has a value; "-" for the others.
std::string values_text(const SortValues& values, const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        // Terms are looked up through the shared numbering, so this helper fits only stores whose
        // keys came from term() or var(). A null result means that the term has no value, which is
        // shown as "-" and is no failure.
        const SortRef* s = values.get(var(name));
        out += (out.empty() ? "" : " ") + name + "=" + (s ? debug_text(*s) : std::string("-"));
    }
    return out;
}

// Counts the passes of a solve: runs once per pass, never changes anything.
class PassCounter final : public C {
public:
    explicit PassCounter(int* passes) : m_passes(passes) {}
    // The copy points at the same counter, so runs of a duplicate add to the same total as runs of
    // the original.
    Ptr duplicate() const override { return std::make_unique<PassCounter>(m_passes); }
    Result<bool, Error> propagate(Values&, ValueKey<SortRef>) override {
        ++*m_passes;
        // Reporting no change matters: a counter that claimed one would itself ask for another
        // pass and spoil the number it measures.
        return false;
    }
    std::string describe() const override { return "pass"; }
    bool rewrites_itself() const override { return false; }
    // Staying unsettled keeps the counter in every pass. If it said true, it would be dropped
    // after its first run and the count would stop at 1.
    bool settled(const Values&) const override { return false; }

private:
    // Not owned. The integer belongs to the test and has to outlive the problem that holds this
    // constraint.
    int* m_passes;
};

// Counts its runs and never changes anything; settled or not as it is told.
class RunCounter final : public C {
public:
    RunCounter(int* runs, bool settles) : m_runs(runs), m_settles(settles) {}
    // Both the counter and the settled answer carry over, so a copy made of a choice or a group
    // behaves and counts like the original.
    Ptr duplicate() const override { return std::make_unique<RunCounter>(m_runs, m_settles); }
    Result<bool, Error> propagate(Values&, ValueKey<SortRef>) override {
        ++*m_runs;
        return false;
    }
    std::string describe() const override { return "run"; }
    bool rewrites_itself() const override { return false; }
    // The answer is fixed when the counter is made and ignores the values, which lets a test set
    // settling apart from what has been bound.
    bool settled(const Values&) const override { return m_settles; }

private:
    int* m_runs;
    bool m_settles;
};

// Makes a constraint that fails whenever it is propagated. The expected count is only carried into
// the error and isn't compared with the arguments here: ("f", {"x", "y", "r"}, 2) gives the atom
// (f x y r) with expected: 2.
SortConstraintPtr arity_mismatch(std::string head, std::vector<std::string> args, size_t expected) {
    GenericAtom<SortTerm> atom{RuleSpan(), AtomHead::called(std::move(head)), {}};
    for (auto& a : args) atom.args.push_back(var(a));
    return C::unsatisfiable(ArityMismatch<SortTerm>{std::move(atom), expected});
}

TEST(TypeConstraintSolver, EmptyProblemGivesEmptyValues) {
    SortProblem problem;
    // With nothing to bind and nothing required, solving succeeds with an empty store; an empty
    // problem is no error.
    auto values = problem.solve(sort_key);
    ASSERT_TRUE(values.ok());
    EXPECT_TRUE(values->empty());
}

TEST(TypeConstraintSolver, RequiredTermWithoutValueIsUnconstrained) {
    SortProblem problem;
    problem.require(var("x"));
    auto values = problem.solve(sort_key);
    ASSERT_FALSE(values.ok());
    EXPECT_EQ(error_text(values.error()), "Unconstrained(x)");

    SortProblem fixed;
    fixed.add(C::fixed_value(var("x"), sort("i64")));
    // Neither side ever gets a value. Only z is required below, so the error names z, although y
    // is just as unbound and would sort before it.
    fixed.add(C::same_value(var("y"), var("z")));
    fixed.required_vars = {var("x"), var("z")};
    auto partly = fixed.solve(sort_key);
    ASSERT_FALSE(partly.ok());
    EXPECT_EQ(error_text(partly.error()), "Unconstrained(z)");

    // Of the terms left without a value, the least is named (whatever the
    // order they were required in), with the span it was first required at.
    SortProblem several;
    several.add(C::fixed_value(var("m"), sort("i64")));
    const RuleSpan first = RuleSpan::host("first.cpp", 1, 1);
    // Here m has a value, which leaves q, b and k, and b is the least of them. It is listed twice
    // with different spans; the two count as one term, and the error must carry the span from
    // first.cpp, the earlier of the two.
    several.required_vars = {var("m"), var("q"), term(AtomArg::var(first, "b")), var("m"),
                             term(AtomArg::var(RuleSpan::host("second.cpp", 2, 2), "b")), var("k")};
    auto least = several.solve(sort_key);
    ASSERT_FALSE(least.ok());
    EXPECT_EQ(error_text(least.error()), "Unconstrained(b)");
    const auto* unconstrained = least.error().get_if<UnconstrainedVar<SortTerm>>();
    ASSERT_NE(unconstrained, nullptr);
    // Checked with ASSERT because the next line dereferences the host span, which is null for a
    // span of another kind.
    ASSERT_NE(unconstrained->term.arg().span().as_host(), nullptr);
    EXPECT_EQ(unconstrained->term.arg().span().as_host()->file, "first.cpp");
}

TEST(TypeConstraintSolver, ChainNeedsOnePassPerLinkAndAFinalQuietPass) {
    int passes = 0;
    SortProblem problem;
    // The links are listed against the direction in which the value travels. Pass 1 binds only c,
    // pass 2 gives b its value from c, pass 3 gives a its value from b, and pass 4 changes nothing
    // and so ends the solve. That makes the count of 4 below.
    problem.add(C::same_value(var("a"), var("b")));
    problem.add(C::same_value(var("b"), var("c")));
    problem.add(C::fixed_value(var("c"), sort("String")));
    problem.add(std::make_unique<PassCounter>(&passes));
    problem.required_vars = {var("a"), var("b"), var("c")};
    auto values = problem.solve(sort_key);
    ASSERT_TRUE(values.ok());
    EXPECT_EQ(passes, 4);
    EXPECT_EQ(values_text(*values, {"a", "b", "c"}), "a=String b=String c=String");
}

// The chain a = b, b = c, c = String takes four passes (the last adds
// nothing); a constraint settled in one pass is not run in the later ones,
// and what the solve binds is the same either way.
TEST(TypeConstraintSolver, SettledConstraintsRunNoMore) {
    struct Case {
        const char* name;
        std::function<SortConstraintPtr(int*)> build;
        // The total expected over all counters in the constraint, not per counter: an open choice
        // between two counters makes 2 runs in each of 4 passes, which is 8.
        int runs;
    };
    // The return type is spelled out so that the lambda yields the base pointer, which the builder
    // of the deferred case must return as well.
    auto counter = [](int* runs, bool settles) -> SortConstraintPtr { return std::make_unique<RunCounter>(runs, settles); };
    // Settling goes by the whole constraint. In the group with u = w, the counter is settled by
    // itself, but nothing ever binds u or w, so the group stays unsettled and its counter runs in
    // all four passes.
    const std::vector<Case> cases = {
        {"a settled constraint runs once", [&](int* r) { return counter(r, true); }, 1},
        {"an unsettled one runs in every pass", [&](int* r) { return counter(r, false); }, 4},
        {"all of settled members settles",
         [&](int* r) { return C::all_of(constraints(C::fixed_value(var("z"), sort("i64")), counter(r, true))); }, 1},
        {"all of with an unsettled member runs on",
         [&](int* r) { return C::all_of(constraints(counter(r, true), C::same_value(var("u"), var("w")))); }, 4},
        {"a choice decided in the first pass settles with its alternative",
         [&](int* r) {
             // By the time this choice runs, the chain has bound c to String in the same pass, so
             // the i64 alternative fails at once. A count of 1 also shows that the survivor's
             // bindings are kept from its trial, without running it a second time.
             return C::exactly_one(constraints(C::all_of(constraints(C::fixed_value(var("c"), sort("String")), counter(r, true))),
                                               C::fixed_value(var("c"), sort("i64"))));
         },
         1},
        {"an open choice runs each alternative in every pass",
         [&](int* r) { return C::exactly_one(constraints(counter(r, true), counter(r, true))); }, 8},
        {"a deferred constraint settles once built (its input bound in the third pass)",
         [&](int* r) {
             // The builder is called during the solve, after this lambda has returned. It
             // therefore copies r, a parameter that is gone by then, and the counter maker, where
             // the other cases can capture by reference.
             auto builder = std::make_shared<const DeferredBuilder<SortTerm, SortRef>>(
                 [r, counter](const std::vector<SortRef>&) { return counter(r, true); });
             return C::deferred(var("out"), {var("a")}, builder);
         },
         1},
    };
    for (const Case& c : cases) {
        int runs = 0;
        SortProblem problem;
        problem.add(C::same_value(var("a"), var("b")));
        problem.add(C::same_value(var("b"), var("c")));
        problem.add(C::fixed_value(var("c"), sort("String")));
        // Added after the chain, so that it sees what the chain has bound in the same pass. Placed
        // first, it would meet c without a value in pass 1, and the decided choice would need a
        // second run.
        problem.add(c.build(&runs));
        problem.required_vars = {var("a"), var("b"), var("c")};
        auto values = problem.solve(sort_key);
        ASSERT_TRUE(values.ok()) << c.name << ": " << error_text(values.error());
        EXPECT_EQ(runs, c.runs) << c.name;
        EXPECT_EQ(values_text(*values, {"a", "b", "c"}), "a=String b=String c=String") << c.name;
    }
}

TEST(TypeConstraintSolver, FirstErrorInConstraintOrderEndsTheSolve) {
    struct Case {
        const char* name;
        // A function that makes the constraints, not the constraints themselves: the braced list
        // of cases copies its elements, while constraint pointers are only moved about here.
        std::function<std::vector<SortConstraintPtr>()> build;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"fixed after fixed: demanded value first, held value second",
         [] { return constraints(C::fixed_value(var("t"), sort("String")), C::fixed_value(var("t"), sort("bool"))); },
         "Inconsistent(t, bool, String)"},
        {"same value: left value first, right value second",
         [] {
             // When both sides of an equality are bound and differ, the error names the left term,
             // puts the left value in the demanded place and the right value in the held place.
             return constraints(C::fixed_value(var("a"), sort("i64")), C::fixed_value(var("b"), sort("f64")),
                                C::same_value(var("a"), var("b")));
         },
         "Inconsistent(a, i64, f64)"},
        {"the earlier of two failing constraints in one pass",
         [] {
             // The second constraint and the arity mismatch would both fail in pass 1. The solve
             // stops at the one added earlier and never reaches the other.
             return constraints(C::fixed_value(var("a"), sort("i64")), C::fixed_value(var("a"), sort("bool")),
                                arity_mismatch("f", {"a"}, 2));
         },
         "Inconsistent(a, bool, i64)"},
        {"a contradiction that only the second pass meets",
         [] {
             // In pass 1 the equality finds both sides unbound and does nothing, and the two fixed
             // values then go in unopposed. Only when pass 2 returns to a = b do bool and i64
             // meet.
             return constraints(C::same_value(var("a"), var("b")), C::fixed_value(var("b"), sort("i64")),
                                C::fixed_value(var("a"), sort("bool")));
         },
         "Inconsistent(a, bool, i64)"},
        {"an impossible case",
         [] { return constraints(arity_mismatch("f", {"x", "y", "r"}, 2)); },
         "Impossible(ArityMismatch { atom: (f x y r), expected: 2 })"},
    };
    for (const auto& c : cases) {
        SortProblem problem;
        problem.add_all(c.build());
        auto values = problem.solve(sort_key);
        ASSERT_FALSE(values.ok()) << c.name;
        EXPECT_EQ(error_text(values.error()), c.error) << c.name;
    }
}

TEST(TypeConstraintSolver, AllOfUndoesEarlierMembersOnFailure) {
    SortValues values;
    values.insert(var("x"), sort("String"));
    // The middle member fails against the String held by x. By then y has been bound and must be
    // taken back, while z is never tried.
    auto all = C::all_of(constraints(C::fixed_value(var("y"), sort("i64")), C::fixed_value(var("x"), sort("bool")),
                                     C::fixed_value(var("z"), sort("i64"))));
    auto r = all->propagate(values, sort_key);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_text(r.error()), "Inconsistent(x, bool, String)");
    EXPECT_EQ(values_text(values, {"x", "y", "z"}), "x=String y=- z=-");

    // The first member finds its value held already and changes nothing; the second binds y. One
    // member that changes something is enough for the group to report a change.
    auto fine = C::all_of(constraints(C::fixed_value(var("x"), sort("String")), C::fixed_value(var("y"), sort("i64"))));
    auto changed = fine->propagate(values, sort_key);
    ASSERT_TRUE(changed.ok());
    EXPECT_TRUE(*changed);
    EXPECT_EQ(values_text(values, {"x", "y"}), "x=String y=i64");
}

TEST(TypeConstraintSolver, ExactlyOneDecidesOnlyWhenOneAlternativeRemains) {
    auto choice = C::exactly_one(constraints(C::fixed_value(var("x"), sort("bool")),
                                             C::all_of(constraints(C::fixed_value(var("x"), sort("String")),
                                                                   C::fixed_value(var("y"), sort("i64"))))));
    SortValues values;
    // With x unbound either alternative could hold. That is no error and no change: each trial's
    // bindings are taken back and the choice stays open for a later pass.
    auto open = choice->propagate(values, sort_key);
    ASSERT_TRUE(open.ok());
    EXPECT_FALSE(*open);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(choice->describe(), "(x = bool \\/ (x = String /\\ y = i64))");

    // This rules out x = bool, so a single alternative is left and the choice can commit to it,
    // which binds y.
    values.insert(var("x"), sort("String"));
    auto decided = choice->propagate(values, sort_key);
    ASSERT_TRUE(decided.ok());
    EXPECT_TRUE(*decided);
    EXPECT_EQ(values_text(values, {"x", "y"}), "x=String y=i64");
    // The outer parentheses belong to the choice, which now has one alternative, and the inner
    // ones to the group inside it.
    EXPECT_EQ(choice->describe(), "((x = String /\\ y = i64))");

    // Collapsed for good: only the survivor is propagated from now on.
    auto again = choice->propagate(values, sort_key);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);

    // ... and its failure is the choice's, with the values left as they were.
    SortValues clash;
    // The choice remembers its decision even when given another store. Its x = bool would fail
    // here too, yet the error below lists one failure only, because that alternative was dropped
    // earlier.
    clash.insert(var("x"), sort("String"));
    clash.insert(var("y"), sort("bool"));
    auto failed = choice->propagate(clash, sort_key);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(error_text(failed.error()), "NoneSatisfied[Inconsistent(y, i64, bool)]");
    EXPECT_EQ(values_text(clash, {"x", "y"}), "x=String y=bool");
}

// The survivor's bindings are all that a decided choice leaves, whether it
// comes before or after the failures, and whatever a failed alternative bound
// before it failed.
TEST(TypeConstraintSolver, ExactlyOneKeepsOnlyTheSurvivorsBindings) {
    struct Case {
        const char* name;
        std::function<std::vector<SortConstraintPtr>()> alternatives;
        const char* values;
        const char* decided;
    };
    const std::vector<Case> cases = {
        {"survivor first",
         [] {
             // The second alternative binds z before it fails on x, so z must be gone afterwards
             // while the y bound by the earlier survivor stays. Undoing the failure must not reach
             // back into the survivor's bindings.
             return constraints(C::all_of(constraints(C::fixed_value(var("x"), sort("String")),
                                                      C::fixed_value(var("y"), sort("i64")))),
                                C::all_of(constraints(C::fixed_value(var("z"), sort("f64")),
                                                      C::fixed_value(var("x"), sort("bool")))));
         },
         "x=String y=i64 z=- w=-", "((x = String /\\ y = i64))"},
        {"survivor after a failure",
         [] {
             // Here the failure comes first and leaves w behind to be taken back. The survivor
             // then binds y and, through the equality in the same run, z.
             return constraints(C::all_of(constraints(C::fixed_value(var("w"), sort("i64")),
                                                      C::fixed_value(var("x"), sort("bool")))),
                                C::all_of(constraints(C::fixed_value(var("y"), sort("f64")),
                                                      C::same_value(var("y"), var("z")))));
         },
         "x=String y=f64 z=f64 w=-", "((y = f64 /\\ y = z))"},
        {"survivor holding a decided choice",
         [] {
             // The second alternative is itself a choice, and it decides for y = bool during the
             // trial. That inner decision has to be kept along with the binding, hence the doubled
             // parentheses in ((y = bool)): a choice of one around a choice of one.
             return constraints(C::fixed_value(var("x"), sort("i64")),
                                C::exactly_one(constraints(C::fixed_value(var("y"), sort("bool")),
                                                           C::fixed_value(var("x"), sort("bool")))));
         },
         "x=String y=bool z=- w=-", "((y = bool))"},
    };
    for (const auto& c : cases) {
        auto choice = C::exactly_one(c.alternatives());
        SortValues values;
        // Each case relies on this binding: it is what makes the alternatives asking for another
        // sort of x fail.
        values.insert(var("x"), sort("String"));
        auto r = choice->propagate(values, sort_key);
        ASSERT_TRUE(r.ok()) << c.name << ": " << error_text(r.error());
        EXPECT_TRUE(*r) << c.name;
        EXPECT_EQ(values_text(values, {"x", "y", "z", "w"}), c.values) << c.name;
        EXPECT_EQ(choice->describe(), c.decided) << c.name;
    }
}

TEST(TypeConstraintSolver, ExactlyOneWithTwoSuccessesLeavesValuesAndListAlone) {
    // None of the alternatives mentions x or conflicts with what is held, so more than one can
    // succeed and nothing may be picked.
    auto choice = C::exactly_one(constraints(C::fixed_value(var("y"), sort("i64")),
                                             C::fixed_value(var("z"), sort("f64")),
                                             C::fixed_value(var("w"), sort("bool"))));
    SortValues values;
    values.insert(var("x"), sort("i64"));
    auto r = choice->propagate(values, sort_key);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
    // The value held beforehand stays, and none of the trial bindings for y, z and w remains.
    EXPECT_EQ(values_text(values, {"x", "y", "z", "w"}), "x=i64 y=- z=- w=-");
    EXPECT_EQ(choice->describe(), "(y = i64 \\/ z = f64 \\/ w = bool)");
}

TEST(TypeConstraintSolver, ExactlyOneWithoutSuccessReportsEveryAlternativeInOrder) {
    // The alternatives fail in three ways: directly, after binding y, and as an impossible case.
    // Each leaves its own error, in list order.
    auto choice = C::exactly_one(constraints(C::fixed_value(var("x"), sort("bool")),
                                             C::all_of(constraints(C::fixed_value(var("y"), sort("i64")),
                                                                   C::fixed_value(var("x"), sort("f64")))),
                                             arity_mismatch("g", {"x"}, 3)));
    SortValues values;
    values.insert(var("x"), sort("String"));
    auto r = choice->propagate(values, sort_key);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_text(r.error()),
              "NoneSatisfied[Inconsistent(x, bool, String); Inconsistent(x, f64, String); "
              "Impossible(ArityMismatch { atom: (g x), expected: 3 })]");
    EXPECT_EQ(values_text(values, {"x", "y"}), "x=String y=-");
    // A choice that fails altogether keeps its full list, where a decided one drops the losers.
    EXPECT_EQ(choice->describe(),
              "(x = bool \\/ (y = i64 /\\ x = f64) \\/ ArityMismatch { atom: (g x), expected: 3 })");
}

TEST(TypeConstraintSolver, SolveResolvesAnOverloadOnceAnArgumentSortIsKnown) {
    // (+ a b r) with i64 and f64 overloads; b's sort arrives from a later constraint.
    auto overload = [](const char* s) {
        // One overload fixes all three positions to a single sort, so knowing any one of them is
        // enough to refute the other overload.
        return C::all_of(constraints(C::fixed_value(var("a"), sort(s)), C::fixed_value(var("b"), sort(s)),
                                     C::fixed_value(var("r"), sort(s))));
    };
    SortProblem problem;
    // In pass 1 both overloads fit and only c is bound. In pass 2 the choice is still open when it
    // runs, and b then takes f64 from c. In pass 3 the i64 overload clashes on b, and the f64 one
    // gives a and r their sorts.
    problem.add(C::exactly_one(constraints(overload("i64"), overload("f64"))));
    problem.add(C::same_value(var("b"), var("c")));
    problem.add(C::fixed_value(var("c"), sort("f64")));
    problem.required_vars = {var("a"), var("b"), var("c"), var("r")};
    auto values = problem.solve(sort_key);
    ASSERT_TRUE(values.ok()) << error_text(values.error());
    EXPECT_EQ(values_text(*values, {"a", "b", "c", "r"}), "a=f64 b=f64 c=f64 r=f64");
}

TEST(TypeConstraintSolver, DeferredConstraintBuildsOnceEveryInputHasAValue) {
    int builds = 0;
    auto builder = std::make_shared<const DeferredBuilder<SortTerm, SortRef>>(
        [&builds](const std::vector<SortRef>& inputs) {
            ++builds;
            // The new sort's name is made from the inputs in order, so the expected texts check
            // which values reach the builder and where: x = i64 and y = bool give from-i64-bool.
            return C::fixed_value(var("out"), sort("from-" + std::string(inputs[0]->name()) + "-" +
                                                   std::string(inputs[1]->name())));
        });

    SortProblem never;
    // One input never gets a value, so the builder is not called. As out isn't required, waiting
    // forever is no error and the solve still succeeds.
    never.add(C::deferred(var("out"), {var("x"), var("missing")}, builder));
    never.add(C::fixed_value(var("x"), sort("i64")));
    auto quiet = never.solve(sort_key);
    ASSERT_TRUE(quiet.ok());
    EXPECT_EQ(builds, 0);
    EXPECT_EQ(values_text(*quiet, {"x", "out"}), "x=i64 out=-");

    SortProblem later;
    auto deferred = C::deferred(var("out"), {var("x"), var("y")}, builder);
    EXPECT_EQ(deferred->describe(), "x, y => out(x, y)");
    // Added before its inputs are bound, so it has to wait through pass 1, which binds x and then
    // y. It builds in pass 2, and later passes must use what was built and not call the builder
    // again.
    later.add(std::move(deferred));
    later.add(C::fixed_value(var("x"), sort("i64")));
    later.add(C::same_value(var("x"), var("y")));
    later.required_vars = {var("out")};
    auto built = later.solve(sort_key);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(values_text(*built, {"out"}), "out=from-i64-i64");

    // Once built, the built constraint's errors pass through.
    SortProblem clash;
    clash.add(C::fixed_value(var("x"), sort("i64")));
    clash.add(C::fixed_value(var("y"), sort("bool")));
    clash.add(C::fixed_value(var("out"), sort("String")));
    // By now out holds String and both inputs are bound, so the constraint is built and run at
    // once, and its own mismatch becomes the error of the solve.
    clash.add(C::deferred(var("out"), {var("x"), var("y")}, builder));
    auto failed = clash.solve(sort_key);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(error_text(failed.error()), "Inconsistent(out, from-i64-bool, String)");
}

TEST(TypeConstraintSolver, UndecidedChoiceDropsRewritesMadeDuringTheTrial) {
    int builds = 0;
    auto builder = std::make_shared<const DeferredBuilder<SortTerm, SortRef>>([&builds](const std::vector<SortRef>&) {
        ++builds;
        return C::fixed_value(var("out"), sort("Unit"));
    });
    // Since x has a value, the first alternative can build during its trial. The second is free to
    // bind z, so both succeed and the choice stays undecided.
    auto choice = C::exactly_one(constraints(C::deferred(var("out"), {var("x")}, builder),
                                             C::fixed_value(var("z"), sort("i64"))));
    SortValues values;
    values.insert(var("x"), sort("i64"));
    // The second round is the real check. Had the built constraint stayed in the list, the builder
    // would not be called again and the count would stay at 1; it must be 1 after the first trial
    // and 2 after the second.
    for (int trial = 1; trial <= 2; ++trial) {
        auto r = choice->propagate(values, sort_key);
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(*r);
        // The deferred alternative built in the trial, but the restored list still waits.
        EXPECT_EQ(builds, trial);
        EXPECT_EQ(values_text(values, {"x", "out", "z"}), "x=i64 out=- z=-");
    }
}

TEST(TypeConstraintSolver, DescribeTexts) {
    // The list is filled inside a lambda so that it can be const and the constraint pointers can
    // still be moved in one by one, which a braced list would not allow.
    const std::vector<std::pair<SortConstraintPtr, std::string>> cases = [] {
        std::vector<std::pair<SortConstraintPtr, std::string>> out;
        out.emplace_back(C::same_value(var("a"), term(AtomArg::global(RuleSpan(), "$g"))), "a = $g");
        // A string literal keeps its quotes in the text, and the floating literal 1 below is
        // written 1.0, so neither can be mistaken for a variable or an integer.
        out.emplace_back(C::fixed_value(term(AtomArg::literal(RuleSpan(), Literal::string("s"))), sort("String")),
                         "\"s\" = String");
        out.emplace_back(C::all_of(constraints(C::same_value(var("a"), var("b")),
                                               C::fixed_value(term(AtomArg::literal(RuleSpan(), Literal::floating(1))),
                                                              sort("f64")))),
                         "(a = b /\\ 1.0 = f64)");
        out.emplace_back(C::exactly_one(constraints(C::fixed_value(var("x"), sort("bool")),
                                                    C::fixed_value(var("x"), sort("String")))),
                         "(x = bool \\/ x = String)");
        out.emplace_back(arity_mismatch("f", {"x", "y"}, 3), "ArityMismatch { atom: (f x y), expected: 3 }");
        return out;
    }();
    for (const auto& [constraint, text] : cases) {
        EXPECT_EQ(constraint->describe(), text);
        // A duplicate must read the same as its original, for nested groups and choices too.
        EXPECT_EQ(constraint->duplicate()->describe(), text);
    }
}

// A problem held as flat entries (equalities and fixed values) solves as the
// same constraints made one object each: the same values, the same error, and
// an equality settles once both sides are bound.
TEST(FlatConstraintEntries, SolveAsTheirConstraintObjects) {
    struct Step {
        const char* left;
        const char* right;  // a term's name, or the sort of a fixed value when `fixed`
        bool fixed;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* values;
        // Empty when the case is meant to solve; in the failing cases it is the values text that
        // is left empty.
        const char* error;
    };
    const std::vector<Case> cases = {
        {"a chain solved backwards", {{"a", "b", false}, {"b", "c", false}, {"c", "i64", true}}, "a=i64 b=i64 c=i64", ""},
        {"a clash on the second side", {{"a", "i64", true}, {"b", "String", true}, {"a", "b", false}}, "", "Inconsistent(a, i64, String)"},
        {"a fixed value held already", {{"a", "i64", true}, {"a", "bool", true}}, "", "Inconsistent(a, bool, i64)"},
        {"an equality never bound", {{"a", "b", false}}, "", "Unconstrained(a)"},
    };
    for (const auto& c : cases) {
        SortProblem flat;
        SortProblem objects;
        for (const Step& s : c.steps) {
            // The same step goes into both problems: as an entry written straight into the
            // constraint list in one, and as a constraint object in the other.
            if (s.fixed) {
                flat.constraints.fixed(var(s.left), sort(s.right));
                objects.add(C::fixed_value(var(s.left), sort(s.right)));
            } else {
                flat.constraints.same(var(s.left), var(s.right));
                objects.add(C::same_value(var(s.left), var(s.right)));
            }
            // Only left sides are required. In the equality that is never bound, this makes a the
            // term reported, with b left out of the matter.
            flat.require(var(s.left));
            objects.require(var(s.left));
        }
        // Entries are compared by index, so both problems must hold as many constraints as there
        // are steps, in the same order and with the same text.
        for (size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(flat.constraints.describe(i), objects.constraints.describe(i));
        auto a = flat.solve(sort_key);
        auto b = objects.solve(sort_key);
        // Both must agree on success before either result is opened, since the branch below is
        // chosen by the first one alone.
        ASSERT_EQ(a.ok(), b.ok()) << c.name;
        if (a.ok()) {
            EXPECT_EQ(values_text(*a, {"a", "b", "c"}), c.values) << c.name;
            EXPECT_EQ(values_text(*b, {"a", "b", "c"}), c.values) << c.name;
        } else {
            EXPECT_EQ(error_text(a.error()), c.error) << c.name;
            EXPECT_EQ(error_text(b.error()), c.error) << c.name;
        }
    }
    // Inside a choice, flat members are tried and taken back like the others.
    SortConstraints first;
    first.fixed(var("p"), sort("i64"));
    first.same(var("p"), var("q"));
    SortConstraints second;
    // With q held as i64, this alternative binds p to String and then fails on q = p. That p must
    // be taken back, or it would clash with the i64 that the first alternative gives it.
    second.fixed(var("p"), sort("String"));
    second.same(var("q"), var("p"));
    std::vector<SortConstraintPtr> alternatives;
    alternatives.push_back(C::all_of(std::move(first)));
    alternatives.push_back(C::all_of(std::move(second)));
    SortProblem choice;
    choice.constraints.fixed(var("q"), sort("i64"));
    choice.add(C::exactly_one(std::move(alternatives)));
    EXPECT_EQ(choice.constraints.describe_all("; "), "(q = i64; ((p = i64 /\\ p = q) \\/ (p = String /\\ q = p)))");
    auto solved = choice.solve(sort_key);
    ASSERT_TRUE(solved.ok()) << error_text(solved.error());
    EXPECT_EQ(values_text(*solved, {"p", "q"}), "p=i64 q=i64");
}

// A lease taken while others are held gets a problem of its own, however
// deep; a later lease gets the kept problem back empty.
TEST(SortInferenceLeases, NestedUsesGetTheirOwnProblemAndEachUseStartsEmpty) {
    const AtomArg x = AtomArg::var(RuleSpan(), "x");
    SortInference* kept = nullptr;
    {
        const SortInferenceLease outer;
        // Only the address is kept, to be compared with later leases; it is not read through once
        // this lease has ended.
        kept = &*outer;
        // Leaves a term and a constraint in the outer problem. The nested leases must neither see
        // them nor clear them, which is checked inside the block and again after it.
        outer->problem.constraints.fixed(outer->terms.number(x), sort("i64"));
        {
            const SortInferenceLease inner;
            // Numbering x here only shows that the two nested leases are apart as well: one then
            // counts 1 term and the other 0.
            inner->terms.number(x);
            const SortInferenceLease innermost;
            for (const SortInferenceLease* held : {&inner, &innermost}) {
                EXPECT_NE(&**held, kept);
                EXPECT_TRUE((*held)->problem.constraints.empty());
            }
            EXPECT_NE(&*inner, &*innermost);
            EXPECT_EQ(inner->terms.size(), 1u);
            EXPECT_EQ(innermost->terms.size(), 0u);
        }
        EXPECT_EQ(outer->terms.size(), 1u);
        EXPECT_EQ(outer->problem.constraints.size(), 1u);
    }
    // Leases ending in another order than they were made leave no problem shared.
    auto first = std::make_unique<SortInferenceLease>();
    auto second = std::make_unique<SortInferenceLease>();
    SortInference* freed = &**first;
    EXPECT_EQ(freed, kept);
    first.reset();
    // Takes the problem just given back, while the second lease still holds its own. Handing out
    // that one would leave two users with one problem.
    const SortInferenceLease third;
    EXPECT_EQ(&*third, freed);
    EXPECT_NE(&*third, &**second);
    second.reset();

    // The third lease is still held, so this must be a different problem. It starts without terms,
    // constraints or required terms, and a name such as x is unknown to it.
    const SortInferenceLease again;
    EXPECT_NE(&*again, &*third);
    EXPECT_EQ(again->terms.size(), 0u);
    EXPECT_FALSE(again->terms.var_number("x").has_value());
    EXPECT_TRUE(again->problem.constraints.empty());
    EXPECT_TRUE(again->problem.required_vars.empty());
}

TEST(SortTermNumbers, IdentityIgnoresSpansAndTreatsFloatZerosAndNaNsAlike) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto lit = [](Literal l) { return AtomArg::literal(RuleSpan(), std::move(l)); };
    struct Case {
        AtomArg stored;
        AtomArg looked_up;
        bool same;
    };
    auto file = std::make_shared<const SourceFile>();
    // Plain floating comparison would find 0.0 equal to -0.0, but a NaN unequal even to itself, so
    // NaNs need a rule of their own to count as one term. Kind matters as much as content: the
    // floating 1.0 and the integer 1 are two terms, as are a variable and a string literal that
    // both read x.
    const std::vector<Case> cases = {
        {AtomArg::var(RuleSpan(), "x"), AtomArg::var(RuleSpan::source(file, 0, 1), "x"), true},
        {AtomArg::var(RuleSpan(), "x"), AtomArg::global(RuleSpan(), "x"), false},
        {lit(Literal::floating(0.0)), lit(Literal::floating(-0.0)), true},
        {lit(Literal::floating(nan)), lit(Literal::floating(-nan)), true},
        {lit(Literal::floating(nan)), lit(Literal::floating(1.0)), false},
        {lit(Literal::floating(1.0)), lit(Literal::integer(1)), false},
        {lit(Literal::string("x")), AtomArg::var(RuleSpan(), "x"), false},
        {lit(Literal::unit()), lit(Literal::unit()), true},
    };
    for (const auto& c : cases) {
        // A fresh numbering for each case, so that its size tells whether the second argument was
        // given a number of its own.
        SortTerms numbers;
        const SortTerm stored = numbers.number(c.stored);
        const SortTerm looked_up = numbers.number(c.looked_up);
        SortValues values;
        values.insert(stored, sort("S"));
        // The same answer is asked for in four ways: by lookup in a store, by comparing terms, by
        // the count of numbered terms (1 or 2), and by comparing the arguments themselves.
        EXPECT_EQ(values.contains(looked_up), c.same) << debug_text(c.stored) << " / " << debug_text(c.looked_up);
        EXPECT_EQ(stored == looked_up, c.same);
        EXPECT_EQ(numbers.size(), c.same ? 1u : 2u);
        EXPECT_EQ(c.stored == c.looked_up, c.same);
    }
}

TEST(VarValuesStore, AVariableIsFoundByItsNameAlone) {
    // Separate from the shared numbering, so that names used by other tests cannot answer the
    // lookups below.
    SortTerms numbers;
    SortValues values;
    values.insert(numbers.own(AtomArg::var(RuleSpan::host("a.cpp", 1, 1), "x")), sort("i64"));
    values.insert(numbers.own(AtomArg::global(RuleSpan(), "g")), sort("f64"));
    values.insert(numbers.own(AtomArg::literal(RuleSpan(), Literal::string("s"))), sort("String"));
    // Numbered but given no value. Its lookup must give null, just like that of a name which was
    // never numbered.
    numbers.own(AtomArg::var(RuleSpan(), "unbound"));
    const SolvedSorts solved{numbers, values};
    const SortRef* x = solved.var_sort("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(debug_text(*x), "i64");
    ASSERT_TRUE(numbers.var_term("x").has_value());
    // The term found by name still carries the host span it was made with, although the lookup was
    // given no span.
    EXPECT_NE(numbers.var_term("x")->arg().span().as_host(), nullptr);
    // Only variables: a global or a string literal of that name is another term.
    EXPECT_EQ(solved.var_sort("g"), nullptr);
    EXPECT_EQ(solved.var_sort("s"), nullptr);
    EXPECT_EQ(solved.var_sort("unbound"), nullptr);
    EXPECT_EQ(solved.var_sort("never"), nullptr);
}

// What a trial bound or rebound is taken back to the values of its opening;
// an inner trial takes back only its own bindings, and bindings made outside
// every trial stay.
TEST(VarValuesStore, TrialsTakeBackOnlyWhatWasBoundInsideThem) {
    SortValues values;
    values.insert(var("a"), sort("i64"));
    {
        const SortValues::Trial outer(values);
        values.insert(var("b"), sort("f64"));
        // Rebinds a value that was held before the trial opened. Undoing must bring i64 back, not
        // merely remove the bool.
        values.insert(var("a"), sort("bool"));
        {
            const SortValues::Trial inner(values);
            values.insert(var("c"), sort("String"));
            values.insert(var("b"), sort("i64"));
            // Removes what was bound since the inner mark and hands it over: c loses its value,
            // and b falls back to the f64 of the outer trial.
            auto made = values.take_since(inner.mark());
            EXPECT_EQ(values_text(values, {"a", "b", "c"}), "a=bool b=f64 c=-");
            // Puts the removed bindings back while the trial is open. The inner trial then ends
            // without an undo, so they stay and now count as part of the outer one.
            values.replay(std::move(made));
            EXPECT_EQ(values_text(values, {"a", "b", "c"}), "a=bool b=i64 c=String");
        }
        // Goes back to the outer mark and so also takes the bindings replayed in the inner trial,
        // which leaves a with its i64 and nothing else.
        values.undo(outer.mark());
        EXPECT_EQ(values_text(values, {"a", "b", "c"}), "a=i64 b=- c=-");
        // Bound after the undo but with the trial still open. The end of a trial takes nothing
        // back by itself, so d is still there in the last check.
        values.insert(var("d"), sort("f64"));
    }
    values.insert(var("e"), sort("bool"));
    {
        const SortValues::Trial later(values);
        values.insert(var("f"), sort("i64"));
        // Only f goes. Both d, left from the earlier trial, and e, bound between the two, lie
        // before this mark.
        values.undo(later.mark());
    }
    EXPECT_EQ(values_text(values, {"a", "d", "e", "f"}), "a=i64 d=f64 e=bool f=-");
}

TEST(VarValuesStore, CopiesAreIndependent) {
    SortValues original;
    original.insert(var("a"), sort("i64"));
    SortValues copy = original;
    // Binding in the copy must not show in the original, while the value of a, bound before the
    // copy was made, is in both.
    copy.insert(var("b"), sort("f64"));
    EXPECT_EQ(values_text(original, {"a", "b"}), "a=i64 b=-");
    EXPECT_EQ(values_text(copy, {"a", "b"}), "a=i64 b=f64");
}

}  // namespace
}  // namespace tovelin::zarnic::core::type_constraint_test
