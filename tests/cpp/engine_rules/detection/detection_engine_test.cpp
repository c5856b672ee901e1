// The engine of a detection run end to end on hand-loaded facts: the typed
// decision variables and constraint terms of a model, run through the
// propagation and hint rules, and the hints read back.
#include "engine_rules/detection/detection_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "../rules/rule_set_engines.h"
#include "engine_rules/detection/detection_rules.h"
#include "engine_rules/model_egraph.h"
#include "zarnic/core/prelude.h"
#include "zarnic/core/run_report.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::engine::detection_engine_test {
namespace {

using zarnic::core::EGraph;
using rule_set_engines::num;

// The type texts are bare terms, not commands: they do nothing until typed() splices one of them
// into a set command. Cases that use kInteger or kFloat for a summand expect no hint on that sum.
const std::string kBinary = "(ScalarTy (Binary) (Dynamic))";
const std::string kInteger = "(ScalarTy (Integer) (Dynamic))";
const std::string kFloat = "(ScalarTy (Float) (Dynamic))";

// Gives the text of a term. The name goes between the quotes unescaped, so it must not hold a
// quote or a backslash itself.
std::string fvar(const std::string& name) { return "(FVar \"" + name + "\")"; }
//! name[i], one integer subscript.
std::string at(const std::string& name, int i) {
    // The subscript is written as a float literal: at("x", 0) hands num the text "0.0".
    // instantiated(name, int) builds its subscript from the same text, so x[0] and the constraint
    // member m[0] carry an identical subscript term.
    return "(Subscript " + fvar(name) + " (ConsExprs " + num(std::to_string(i) + ".0") + " (NilExprs)) (MkNoExt))";
}
//! name[i], i a stand-in for the bound variable of a comprehension.
std::string at_i(const std::string& name) {
    // Here the subscript is the term fvar("i") rather than a number. A constraint meant to range
    // along with such a variable has to be given that same term, as the big-M case over a
    // comprehension does with instantiated("m", fvar("i")).
    return "(Subscript " + fvar(name) + " (ConsExprs " + fvar("i") + " (NilExprs)) (MkNoExt))";
}
//! The sum of `body` over a comprehension.
std::string fold_sum(const std::string& body) {
    // The condition list holds one entry, the trivially true one, and ends in NilConditions.
    // Nothing here binds i; it simply stays a named variable inside the body.
    return "(Fold (Sum) (ConsConditions (SuchThat (Bool true)) (NilConditions)) " + body + " (MkNoExt))";
}
// The operator is passed as a bare constructor name and gets its parentheses here: bin(fvar("x"),
// "BAdd", fvar("y")) becomes (Bin (FVar "x") (BAdd) (FVar "y")).
std::string bin(const std::string& l, const std::string& op, const std::string& r) {
    return "(Bin " + l + " (" + op + ") " + r + ")";
}
// Unlike the term builders above, this gives a whole command, so results can be joined with + into
// a program. The term has to be written just as the constraint writes it, or the type lands on a
// different term.
std::string typed(const std::string& term, const std::string& type) {
    return "(set (type_of " + term + ") " + type + ")";
}
std::string single(const std::string& name) { return "(MkConstraintSource \"" + name + "\" (Single))"; }
// Takes the subscript as a term already written out, which lets a caller pass a number or
// fvar("i"). The overload below handles plain integers by way of this one.
std::string instantiated(const std::string& name, const std::string& subscript) {
    return "(MkConstraintSource \"" + name + "\" (Instantiated (ConsExprs " + subscript + " (NilExprs))))";
}
std::string instantiated(const std::string& name, int i) { return instantiated(name, num(std::to_string(i) + ".0")); }
//! The constraint `comparison`, stated by the source.
std::string constraint(const std::string& comparison, const std::string& source) {
    // The comparison is the key of the row and the source its value. Stating one comparison under
    // two names therefore writes to the same row twice, and the case with two names expects both
    // sources back in a single hint, "c,d".
    return "(set (constraint_sources " + comparison + ") (set-of " + source + "))";
}
// States a fact without a source. The bounds a big-M constraint relies on are given this way, so
// they add no constraint name to the expected hints.
std::string have(const std::string& comparison) { return "(have " + comparison + ")"; }

//! c <= m * x with 0 <= c and c <= m known: bounded c tied to binary x.
std::string big_m(const std::string& c, const std::string& x, const std::string& m, const std::string& source) {
    // For c1, x, "10.0" and m1 this states c1 <= 10.0 * x with the source m1, then 0.0 <= c1 and
    // c1 <= 10.0 as plain facts. One text m serves as both coefficient and upper bound; the cases
    // where the two differ, or where a bound is left out, write these commands by hand.
    return constraint(bin(c, "BLeq", bin(num(m), "BMul", x)), source) + have(bin(num("0.0"), "BLeq", c)) +
           have(bin(c, "BLeq", num(m)));
}

// Leaves max_hints at its default; the test of the cap sets it afterwards. An empty max_iter asks
// for a run without a bound on its passes.
ConstraintDetectionOptions options(std::optional<uint64_t> max_iter, std::vector<HintKind> kinds) {
    ConstraintDetectionOptions o;
    o.max_iter = max_iter;
    for (HintKind kind : kinds) o.hints.insert(kind);
    return o;
}

const std::vector<HintKind> kBoth{HintKind::OneHot, HintKind::Sos1};

//! The variable names of a set, sorted: the algebraic rules may turn sums around.
void names_of(const Variables& vars, std::vector<std::string>& out) {
    // Appends names in the order of the tree and leaves sorting to listed(). A subscript is
    // reduced to "[]", so x[0] and x[1] both read "x[]" and a case cannot tell them apart, only
    // count them.
    if (const auto* var = std::get_if<Variables::Var>(&vars.node)) {
        out.push_back(std::string(var->var.str()) + (var->subs.empty() ? "" : "[]"));
    } else if (const auto* u = std::get_if<Variables::Union>(&vars.node)) {
        names_of(*u->left, out);
        names_of(*u->right, out);
    } else if (const auto* f = std::get_if<Variables::Family>(&vars.node)) {
        names_of(*f->body, out);
    } else {
        // Whatever is not one of the three kinds above has to be a stream, marked with a star;
        // std::get throws if a further kind ever reaches this branch.
        out.push_back(std::string(std::get<Variables::Stream>(vars.node).body.str()) + "*");
    }
}

// The same walk over constraint instances, but with no final else: a node of another kind adds no
// name. An SOS1 hint without big-M sources thus prints nothing between the slash and the colon.
void names_of(const ConstraintInstances& insts, std::vector<std::string>& out) {
    if (const auto* i = std::get_if<ConstraintInstances::Instance>(&insts.node)) {
        out.push_back(i->instance.name + (i->instance.subscripts.empty() ? "" : "[]"));
    } else if (const auto* u = std::get_if<ConstraintInstances::Union>(&insts.node)) {
        names_of(*u->left, out);
        names_of(*u->right, out);
    } else if (const auto* f = std::get_if<ConstraintInstances::Family>(&insts.node)) {
        names_of(*f->body, out);
    }
}

// Both names_of overloads have to stand above this template, because ordinary lookup of the name
// happens where the template is defined.
template <typename T>
std::string listed(const T& value) {
    std::vector<std::string> names;
    names_of(value, names);
    // Sorting makes the text independent of how a sum was turned around, yet repeats survive: a
    // sum listing y, x and y becomes "x,y,y". The case with an integer coefficient depends on
    // that.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ",") + n;
    return out;
}

// Joins the names in the order items() gives them, without sorting, and leaves out whether a
// source is single or instantiated.
std::string sources_of(const ConstraintSources& sources) {
    std::string out;
    for (const ConstraintSource& s : sources.items()) out += (out.empty() ? "" : ",") + s.name;
    return out;
}

//! The engine a detection run copies: the vocabulary, then the detection
//! declarations with the scheduled rule sets planned.
Result<zarnic::core::OwnedEGraph, ZarnicConversionError> new_planned_detection_egraph() {
    // Has the signature of EngineMaker, so run_of can take it in place of new_detection_egraph. A
    // refusal at either step is handed back as an error for the caller to raise.
    auto made = new_model_egraph(Vocabulary::ConstraintDetection);
    if (!made.ok()) return made;
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    EGraph& egraph = *egraph_owned;
    if (auto r = declare_planned_detection_rules(egraph); !r.ok()) return Err(std::move(r).error());
    return egraph_owned;
}

using EngineMaker = Result<zarnic::core::OwnedEGraph, ZarnicConversionError> (*)();

//! What a run leaves: its hints (see hints_of) and the rows of every function.
struct RunOutcome {
    std::vector<std::string> hints;
    // Compared as a whole between two runs, so the function names, their order and their row
    // counts must all agree.
    std::vector<std::pair<std::string, size_t>> sizes;
};

// Declared ahead because the two run helpers below call it before its definition.
std::vector<std::string> read_hints(DetectedHints& run);

//! A run on the engine `make` gives, the run rules declared after the facts.
RunOutcome run_of(const std::string& program, const ConstraintDetectionOptions& o, EngineMaker make) {
    // Each call makes a fresh engine, so no facts or rules carry over from one case to the next.
    // Failures are thrown because the ASSERT macros of GoogleTest need a function returning void,
    // and this one returns a value.
    auto made = make();
    if (!made.ok()) throw std::runtime_error(made.error().debug());
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    EGraph& egraph = *egraph_owned;
    if (!rule_set_engines::holds(egraph, program)) throw std::runtime_error("facts refused: " + program);
    auto run = run_detection(egraph, o);
    if (!run.ok()) throw std::runtime_error(run.error().debug());
    // A braced list is evaluated from left to right, so the hints are drained before the rows are
    // counted. declared_run_of keeps the same order, which puts both counts at the same point of a
    // run.
    return RunOutcome{read_hints(*run), zarnic::core::function_sizes(egraph)};
}

//! A run as the compile makes it: the engine declared for the requested
//! kinds, the run rules among its declarations, the facts loaded after them.
RunOutcome declared_run_of(const std::string& program, const ConstraintDetectionOptions& o) {
    auto made = new_model_egraph(Vocabulary::ConstraintDetection);
    if (!made.ok()) throw std::runtime_error(made.error().debug());
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    EGraph& egraph = *egraph_owned;
    // planned_detection_declaration gives back a callable that is applied to the engine at once.
    // It gets the kinds from the same options that run_declared_detection receives below, so the
    // rules declared and the run asked for agree.
    if (auto r = planned_detection_declaration(o.hints)(egraph); !r.ok()) throw std::runtime_error(r.error().debug());
    if (!rule_set_engines::holds(egraph, program)) throw std::runtime_error("facts refused: " + program);
    auto run = run_declared_detection(egraph, o);
    if (!run.ok()) throw std::runtime_error(run.error().debug());
    return RunOutcome{read_hints(*run), zarnic::core::function_sizes(egraph)};
}

//! Each hint as "OneHot sources:vars" or "Sos1 sources/big-M:vars", in the
//! order they are read back.
std::vector<std::string> hints_of(const std::string& program, const ConstraintDetectionOptions& o,
                                  EngineMaker make = &new_detection_egraph) {
    // Without a third argument the run uses the full engine; the planned one has to be named.
    return run_of(program, o, make).hints;
}

// Drains the run, so a second call on the same one would find no hints left.
std::vector<std::string> read_hints(DetectedHints& run) {
    std::vector<std::string> out;
    while (auto hint = run.next()) {
        if (const auto* one_hot = std::get_if<ConstraintHint::OneHot>(&hint->node)) {
            out.push_back("OneHot " + sources_of(one_hot->sources) + ":" + listed(one_hot->binary_sum));
        } else {
            // A hint that is not one-hot is taken to be SOS1, and std::get throws for any other
            // kind.
            const auto& sos1 = std::get<ConstraintHint::Sos1>(hint->node);
            out.push_back("Sos1 " + sources_of(sos1.binary_var_source) + "/" + listed(sos1.big_m_source) + ":" +
                          listed(sos1.variables));
        }
    }
    // The result is in text order, whatever order the engine gave. "OneHot" sorts before "Sos1",
    // and "Sos1 b/:x,y" before "Sos1 b/m1,m2:c1,c2" since a colon precedes letters; expected lists
    // must be written in that order.
    std::sort(out.begin(), out.end());
    return out;
}

// kXY is a pair of commands and kSumXY a term, so the first is added to a program while the second
// goes inside a comparison. Both build on the constants above them, which are initialised first
// because they come first in the file.
const std::string kXY = typed(fvar("x"), kBinary) + typed(fvar("y"), kBinary);
const std::string kSumXY = bin(fvar("x"), "BAdd", fvar("y"));

// `hints` holds the exact texts read_hints makes, in its sorted order; an empty list means the run
// must find nothing.
struct Case {
    const char* what;
    std::string program;
    std::vector<HintKind> kinds;
    std::vector<std::string> hints;
};

// Each case runs three times: on the full engine, on the planned engine, and on one whose run
// rules are declared before the facts. A new case needs just one row in the table to be checked in
// all three.
TEST(DetectionEngine, HintsOfConstraintTerms) {
    const std::string x0x1 = typed(at("x", 0), kBinary) + typed(at("x", 1), kBinary);
    const std::string bounded = typed(fvar("c1"), kFloat) + typed(fvar("c2"), kFloat);
    const std::string bounded_at = typed(at("c", 0), kFloat) + typed(at("c", 1), kFloat);
    const std::string binary_le = constraint(bin(kSumXY, "BLeq", num("1.0")), single("b"));
    // The binary sum <= 1 yields its own hint, "Sos1 b/:x,y", even when the big-M part fails, so a
    // failing big-M case expects that one hint rather than none. It fails, for instance, when c2
    // <= 20 * y meets a known bound of 30 instead of 20, when 0 <= c2 is not stated, or when c2
    // has no constraint at all. Subscripted variables get a big-M hint from instantiated sources
    // but not from single ones.
    const Case cases[] = {
        {"sum == 1 over binaries", kXY + constraint(bin(kSumXY, "BEql", num("1.0")), single("c")), kBoth,
         {"OneHot c:x,y"}},
        {"sum <= 1 over binaries", kXY + binary_le, kBoth, {"Sos1 b/:x,y"}},
        {"subscripted binaries", x0x1 + constraint(bin(bin(at("x", 0), "BAdd", at("x", 1)), "BEql", num("1.0")),
                                                   single("c")),
         kBoth, {"OneHot c:x[],x[]"}},
        {"two names for one constraint",
         kXY + constraint(bin(kSumXY, "BEql", num("1.0")), single("c")) +
             constraint(bin(kSumXY, "BEql", num("1.0")), single("d")),
         kBoth, {"OneHot c,d:x,y"}},
        {"a non-binary variable", typed(fvar("x"), kBinary) + typed(fvar("y"), kInteger) +
                                      constraint(bin(kSumXY, "BEql", num("1.0")), single("c")),
         kBoth, {}},
        {"a continuous variable", typed(fvar("x"), kBinary) + typed(fvar("y"), kFloat) + binary_le, kBoth, {}},
        {"mixed coefficients",
         kXY + constraint(bin(bin(fvar("x"), "BAdd", bin(num("0.5"), "BMul", fvar("y"))), "BEql", num("1.0")),
                          single("c")),
         kBoth, {}},
        {"mixed coefficients, <= 1",
         kXY + constraint(bin(bin(bin(num("0.5"), "BMul", fvar("x")), "BAdd", fvar("y")), "BLeq", num("1.0")),
                          single("b")),
         kBoth, {}},
        // The algebraic rules write 2 * y as y + y: the sum then lists y twice.
        // Every solution still has exactly one of x and y at 1 (y must be 0).
        {"an integer coefficient",
         kXY + constraint(bin(bin(fvar("x"), "BAdd", bin(num("2.0"), "BMul", fvar("y"))), "BEql", num("1.0")),
                          single("c")),
         kBoth, {"OneHot c:x,y,y"}},
        {"sum == 2", kXY + constraint(bin(kSumXY, "BEql", num("2.0")), single("c")), kBoth, {}},
        {"sum >= 1", kXY + constraint(bin(kSumXY, "BGeq", num("1.0")), single("c")), kBoth, {}},
        {"== 1 with only SOS1 asked for", kXY + constraint(bin(kSumXY, "BEql", num("1.0")), single("c")),
         {HintKind::Sos1}, {}},
        {"<= 1 with only one-hot asked for", kXY + binary_le, {HintKind::OneHot}, {}},
        {"big-M on two variables",
         kXY + bounded + binary_le + big_m(fvar("c1"), fvar("x"), "10.0", single("m1")) +
             big_m(fvar("c2"), fvar("y"), "20.0", single("m2")),
         kBoth, {"Sos1 b/:x,y", "Sos1 b/m1,m2:c1,c2"}},
        {"big-M from family members",
         kXY + bounded + binary_le + big_m(fvar("c1"), fvar("x"), "10.0", instantiated("m", 0)) +
             big_m(fvar("c2"), fvar("y"), "10.0", instantiated("m", 1)),
         kBoth, {"Sos1 b/:x,y", "Sos1 b/m[],m[]:c1,c2"}},
        {"big-M on subscripted variables",
         x0x1 + bounded_at + constraint(bin(bin(at("x", 0), "BAdd", at("x", 1)), "BLeq", num("1.0")), single("b")) +
             big_m(at("c", 0), at("x", 0), "10.0", instantiated("m", 0)) +
             big_m(at("c", 1), at("x", 1), "10.0", instantiated("m", 1)),
         kBoth, {"Sos1 b/:x[],x[]", "Sos1 b/m[],m[]:c[],c[]"}},
        {"subscripted big-M from a single constraint",
         x0x1 + bounded_at + constraint(bin(bin(at("x", 0), "BAdd", at("x", 1)), "BLeq", num("1.0")), single("b")) +
             big_m(at("c", 0), at("x", 0), "10.0", single("m0")) + big_m(at("c", 1), at("x", 1), "10.0", single("m1")),
         kBoth, {"Sos1 b/:x[],x[]"}},
        {"sum over a comprehension == 1",
         typed(at_i("x"), kBinary) + constraint(bin(fold_sum(at_i("x")), "BEql", num("1.0")), single("c")), kBoth,
         {"OneHot c:x[]"}},
        {"big-M over a comprehension",
         typed(at_i("x"), kBinary) + typed(at_i("c"), kFloat) +
             constraint(bin(fold_sum(at_i("x")), "BLeq", num("1.0")), single("b")) +
             big_m(at_i("c"), at_i("x"), "10.0", instantiated("m", fvar("i"))),
         kBoth, {"Sos1 b/:x[]", "Sos1 b/m[]:c[]"}},
        {"one binary variable without its big-M",
         kXY + bounded + binary_le + big_m(fvar("c1"), fvar("x"), "10.0", single("m1")), kBoth, {"Sos1 b/:x,y"}},
        {"an upper bound with another coefficient",
         kXY + bounded + binary_le + big_m(fvar("c1"), fvar("x"), "10.0", single("m1")) +
             constraint(bin(fvar("c2"), "BLeq", bin(num("20.0"), "BMul", fvar("y"))), single("m2")) +
             have(bin(num("0.0"), "BLeq", fvar("c2"))) + have(bin(fvar("c2"), "BLeq", num("30.0"))),
         kBoth, {"Sos1 b/:x,y"}},
        {"a bounded variable not known non-negative",
         kXY + bounded + binary_le + big_m(fvar("c1"), fvar("x"), "10.0", single("m1")) +
             constraint(bin(fvar("c2"), "BLeq", bin(num("20.0"), "BMul", fvar("y"))), single("m2")) +
             have(bin(fvar("c2"), "BLeq", num("20.0"))),
         kBoth, {"Sos1 b/:x,y"}},
        {"big-M stated twice under two names",
         kXY + bounded + binary_le + big_m(fvar("c1"), fvar("x"), "10.0", single("m1")) +
             big_m(fvar("c1"), fvar("x"), "10.0", single("m1b")) + big_m(fvar("c2"), fvar("y"), "20.0", single("m2")),
         kBoth, {"Sos1 b/:x,y", "Sos1 b/m1,m2:c1,c2"}},
    };
    for (const Case& c : cases) {
        // Ten passes leave room to spare: PassesDecideWhatComesBack gets its big-M hint after
        // five.
        EXPECT_EQ(hints_of(c.program, options(10, c.kinds)), c.hints) << c.what;
        // The planned engine finds the same.
        const RunOutcome planned = run_of(c.program, options(10, c.kinds), &new_planned_detection_egraph);
        EXPECT_EQ(planned.hints, c.hints) << c.what << " (planned engine)";
        // So does the engine declared with the run rules of its kinds before
        // the facts come, and every function ends with the same rows.
        const RunOutcome declared = declared_run_of(c.program, options(10, c.kinds));
        EXPECT_EQ(declared.hints, c.hints) << c.what << " (run rules declared first)";
        // Row counts are compared between the two planned engines; for the full engine just the
        // hints are checked.
        EXPECT_EQ(declared.sizes, planned.sizes) << c.what << " (run rules declared first)";
    }
}

//! The planned engine loads what the full one does, the typing and bound rule
//! sets with their rules among it; the schedule never runs those two, so a
//! run's report names neither.
TEST(DetectionEngine, PlannedEngineLoadsTheRuleSetsDetectionNeverRuns) {
    // The full engine serves as the yardstick for the declarations and is never run; facts are
    // loaded into the planned one alone. The double star first opens the result, then the owning
    // handle.
    auto full = new_detection_egraph();
    ASSERT_TRUE(full.ok()) << full.error().debug();
    auto planned = new_planned_detection_egraph();
    ASSERT_TRUE(planned.ok()) << planned.error().debug();
    EXPECT_EQ(zarnic::core::function_names(**planned), zarnic::core::function_names(**full));
    // DETECTION_PREDICATES stands beside the two idle rule sets as the one that does run, which
    // the report confirms further down.
    for (const char* ruleset : {"typing_rules", "BOUND_ANALYSIS", "DETECTION_PREDICATES"}) {
        ASSERT_TRUE(zarnic::core::has_ruleset(**planned, std::string(ruleset))) << ruleset;
        EXPECT_EQ(zarnic::core::ruleset_rule_names(**planned, ruleset), zarnic::core::ruleset_rule_names(**full, ruleset))
            << ruleset;
    }
    const std::string program = kXY + constraint(bin(kSumXY, "BEql", num("1.0")), single("c"));
    ASSERT_TRUE(rule_set_engines::holds(**planned, program));
    zarnic::core::RunReport report;
    auto run = run_detection(**planned, options(5, kBoth), &report);
    ASSERT_TRUE(run.ok()) << run.error().debug();
    EXPECT_EQ(read_hints(*run), std::vector<std::string>{"OneHot c:x,y"});
    // Shows that the report was filled in, so the zero counts that follow mean the rule sets did
    // not run rather than that nothing was recorded.
    EXPECT_EQ(report.search_and_apply_time_per_ruleset.count("DETECTION_PREDICATES"), 1u);
    for (const char* ruleset : {"typing_rules", "BOUND_ANALYSIS"}) {
        // A rule set without rules could be absent from the report for that reason alone, so it is
        // first shown to have some.
        EXPECT_FALSE(zarnic::core::ruleset_rule_names(**planned, ruleset).empty()) << ruleset;
        EXPECT_EQ(report.search_and_apply_time_per_ruleset.count(ruleset), 0u) << ruleset;
    }
}

//! A fact derived in one pass is seen by the rules in the next: a sum of two
//! variables has its one-hot and SOS1 hints after four passes, the big-M
//! hint after five.
TEST(DetectionEngine, PassesDecideWhatComesBack) {
    // Each program is run with the smallest number of passes that suffices and with one fewer:
    // four against three for the one-hot hint, five against four for the big-M hint. A change to
    // the rules that lengthens or shortens a chain of derivations shows up here first.
    const std::string one_hot = kXY + constraint(bin(kSumXY, "BEql", num("1.0")), single("c"));
    const std::string sos1 = kXY + typed(fvar("c1"), kFloat) + typed(fvar("c2"), kFloat) +
                             constraint(bin(kSumXY, "BLeq", num("1.0")), single("b")) +
                             big_m(fvar("c1"), fvar("x"), "10.0", single("m1")) +
                             big_m(fvar("c2"), fvar("y"), "20.0", single("m2"));
    const std::vector<std::string> none;
    EXPECT_EQ(hints_of(one_hot, options(4, kBoth)), std::vector<std::string>{"OneHot c:x,y"});
    EXPECT_EQ(hints_of(one_hot, options(3, kBoth)), none);
    EXPECT_EQ(hints_of(one_hot, options(0, kBoth)), none);
    // The parentheses around the expected vector are needed: the preprocessor would otherwise
    // split the macro's arguments at the comma between the two strings.
    EXPECT_EQ(hints_of(sos1, options(5, kBoth)), (std::vector<std::string>{"Sos1 b/:x,y", "Sos1 b/m1,m2:c1,c2"}));
    EXPECT_EQ(hints_of(sos1, options(4, kBoth)), std::vector<std::string>{"Sos1 b/:x,y"});
    // Without a bound the loop runs until nothing changes, within its cap.
    EXPECT_EQ(hints_of(one_hot, options(std::nullopt, kBoth)), std::vector<std::string>{"OneHot c:x,y"});
    // No kinds asked for: no hint rule runs.
    EXPECT_EQ(hints_of(one_hot, options(5, {})), none);
}

// The program yields exactly two hints, one-hot from the sum == 1 and SOS1 from the sum <= 1. Caps
// of one and zero then cut into that; just the count is checked, so either hint may be the one
// that stays.
TEST(DetectionEngine, HintsAreCappedByMaxHints) {
    const std::string program = kXY + constraint(bin(kSumXY, "BEql", num("1.0")), single("c")) +
                                constraint(bin(kSumXY, "BLeq", num("1.0")), single("b"));
    ConstraintDetectionOptions o = options(5, kBoth);
    EXPECT_EQ(hints_of(program, o).size(), 2u);
    o.max_hints = 1;
    EXPECT_EQ(hints_of(program, o).size(), 1u);
    o.max_hints = 0;
    EXPECT_EQ(hints_of(program, o).size(), 0u);
}

//! An engine refusal ends the run with the engine's message.
TEST(DetectionEngine, EngineRefusalIsReturned) {
    auto made = new_detection_egraph();
    ASSERT_TRUE(made.ok());
    zarnic::core::OwnedEGraph egraph_owned = std::move(made).value();
    EGraph& egraph = *egraph_owned;
    // The first run succeeds even with no facts loaded. The second, on the same engine, is
    // refused, so an engine serves one run_detection call and a caller needs a new engine for
    // another.
    ASSERT_TRUE(run_detection(egraph, options(1, kBoth)).ok());
    auto again = run_detection(egraph, options(1, kBoth));
    ASSERT_FALSE(again.ok());
    // Only the start of the message is compared, enough to show that the error came from the
    // engine without tying the test to its wording.
    EXPECT_TRUE(again.error().debug().starts_with("ZarnicError(")) << again.error().debug();
}

}  // namespace
}  // namespace tovelin::engine::detection_engine_test
