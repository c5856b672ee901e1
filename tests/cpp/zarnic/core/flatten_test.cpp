// Tests of flattening facts and actions into atoms, flat actions and constraints.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zarnic/core/flatten.h"

#include "typing_fixture.h"

namespace tovelin::zarnic::core::flatten_test {
namespace {

using testing::TypingEngine;

// Renders an atom as its head followed by its arguments in parentheses. Equality atoms print "="
// in place of head.name. A call's result variable is simply the last argument, so (g x) reads as
// g(x, @g).
std::string atom_text(const Atom& atom) {
    std::string out = atom.head.kind == AtomHead::Kind::Equality ? std::string("=") : atom.head.name;
    out += '(';
    for (size_t i = 0; i < atom.args.size(); ++i) out += (i ? ", " : "") + debug_text(atom.args[i]);
    return out + ')';
}

// Joins the atoms in query order, so comparing this text checks their sequence as well as their
// content. An empty query gives an empty string.
std::string atoms_text(const FlatQuery& q) {
    std::string out;
    for (const Atom& a : q) {
        if (!out.empty()) out += ' ';
        out += atom_text(a);
    }
    return out;
}

// Writes each call as result=head(arguments), unlike atom_text, which shows the result as the last
// argument. Any other kind of action collapses to "other", so its details are not compared.
std::string flat_text(const std::vector<FlatAction>& actions) {
    std::string out;
    for (const FlatAction& a : actions) {
        if (!out.empty()) out += " ";
        if (a.kind == FlatAction::Kind::Call) {
            out += a.var + "=" + a.head + "(";
            for (size_t i = 0; i < a.terms.size(); ++i) out += (i ? ", " : "") + debug_text(a.terms[i]);
            out += ")";
        } else {
            out += "other";
        }
    }
    return out;
}

class Flattening : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so generated names start again from the
    // unsuffixed form in every test, while all calls within one test draw on the same symbol_gen.
    TypingEngine engine;
    Fact fact(std::string_view text) { return std::move(engine.parser.parse_fact_text(std::nullopt, text)).value(); }
    // Parses the text as a program and takes only its first command. That command has to be an
    // action, since std::get throws std::bad_variant_access for any other alternative.
    Action action(std::string_view text) {
        auto sexp = engine.parser.parse_program(std::nullopt, std::string(text));
        return std::get<ActionCommand>(std::move(sexp).value().at(0).node).action;
    }
};

TEST_F(Flattening, QueryAtomsComeInPostOrderButOuterCallsAreNamedFirst) {
    struct Case {
        const char* fact;
        const char* atoms;
    };
    // The cases share one generator, so their order matters: the first uses @f, the second @f1,
    // and the third @f2 and @f3. In the third, the outer call holds the lower number, @f2,
    // although its atom comes last, which shows that naming runs outside in while emission runs
    // inside out.
    const std::vector<Case> cases = {
        {"(f (g x))", "g(x, @g) f(@g, @f)"},
        {"(= a (f b))", "f(b, @f1) =(a, @f1)"},
        {"(f (f x))", "f(x, @f3) f(@f3, @f2)"},
        {"(= 1 \"s\")", "=(1, \"s\")"},
    };
    for (const auto& c : cases) {
        const FlatQuery atoms = flatten_facts({fact(c.fact)}, engine.info, engine.parser.symbol_gen);
        EXPECT_EQ(atoms_text(atoms), c.atoms) << c.fact;
    }
}

TEST_F(Flattening, TheQueryNamesTheResultVariableOfEveryCall) {
    const FlatQuery atoms = flatten_facts({fact("(f (g x))")}, engine.info, engine.parser.symbol_gen);
    const BoundNames names = query_var_names(atoms);
    // Variables written by the user and generated results both count as names; function heads do
    // not.
    for (const char* name : {"x", "@g", "@f"}) EXPECT_TRUE(names.contains(name)) << name;
    for (const char* name : {"f", "g"}) EXPECT_FALSE(names.contains(name)) << name;
}

TEST_F(Flattening, ActionCallsAreNamedAfterTheirArguments) {
    BoundNames bound;
    bound.insert("x");
    FlattenContext ctx{engine.info, bound, engine.parser.symbol_gen};
    auto r = flatten_actions(std::vector<Action>{action("(f (f x))")}, ctx);
    ASSERT_TRUE(r.ok());
    // The inner call takes @f and the outer one @f1, the reverse of the numbering that facts get.
    EXPECT_EQ(flat_text(r.value()), "@f=f(x) @f1=f(@f)");
    // Flattening adds its generated names to the caller's set through ctx.
    EXPECT_TRUE(bound.contains("@f1"));
}

TEST_F(Flattening, ADeepExpressionFlattensWithoutRecursion) {
    const int depth = 200000;
    Expr e = Expr::var(RuleSpan(), "x");
    // Each pass wraps the previous expression in one more call, leaving x innermost. Every call
    // yields one atom, hence the expected size equals depth.
    for (int i = 0; i < depth; ++i) {
        std::vector<Expr> args;
        args.push_back(std::move(e));
        e = Expr::call(RuleSpan(), "f", std::move(args));
    }
    const FlatQuery atoms = flatten_facts({Fact::holds(std::move(e))}, engine.info, engine.parser.symbol_gen);
    EXPECT_EQ(atoms.size(), static_cast<size_t>(depth));
}

TEST_F(Flattening, AChangeTakesOneFreshNameForItsCallAndOneForItsOutputColumn) {
    ASSERT_TRUE(engine.run("(function t (i64) i64 :no-merge)").ok());
    BoundNames bound;
    bound.insert("x");
    FlattenContext ctx{engine.info, bound, engine.parser.symbol_gen};
    auto r = flatten_actions(std::vector<Action>{action("(delete (t x))")}, ctx);
    ASSERT_TRUE(r.ok());
    SortTerms terms;
    auto constraints = flat_action_constraints(r.value().at(0), terms, engine.info, engine.parser.symbol_gen,
                                               PrimitiveContext::Full);
    ASSERT_TRUE(constraints.ok());
    // Flattening and constraint building together have used up @t and @t1, so the next request for
    // "t" yields @t2. One extra or missing fresh name in either step would change this suffix.
    EXPECT_EQ(engine.parser.symbol_gen.fresh("t"), "@t2");
}

TEST_F(Flattening, ASetListsItsLiteralConstraintsBeforeTheSignature) {
    ASSERT_TRUE(engine.run("(function t (i64) i64 :no-merge)").ok());
    BoundNames bound;
    bound.insert("x");
    FlattenContext ctx{engine.info, bound, engine.parser.symbol_gen};
    auto r = flatten_actions(std::vector<Action>{action("(set (t x) 1)")}, ctx);
    ASSERT_TRUE(r.ok());
    SortTerms terms;
    auto constraints = flat_action_constraints(r.value().at(0), terms, engine.info, engine.parser.symbol_gen,
                                               PrimitiveContext::Full);
    ASSERT_TRUE(constraints.ok());
    std::string text;
    for (size_t i = 0; i < constraints.value().size(); ++i)
        text += (text.empty() ? "" : "; ") + constraints.value().describe(i);
    // The literal 1 appears twice: first for its own type, then after x as the output column of
    // t's signature.
    EXPECT_EQ(text, "1 = i64; x = i64; 1 = i64");
}

TEST_F(Flattening, ACallOfAnOverloadedPrimitiveIsOneChoiceInRegistrationOrder) {
    SortTerms terms;
    // The result variable r goes last, after the two operands.
    const std::vector<SortTerm> args = {terms.own(AtomArg::var(RuleSpan(), "a")), terms.own(AtomArg::var(RuleSpan(), "b")),
                                        terms.own(AtomArg::var(RuleSpan(), "r"))};
    SortConstraints out;
    auto r = call_atom_constraints("+", args, terms, RuleSpan(), engine.info, PrimitiveContext::Pure, out);
    ASSERT_TRUE(r.ok());
    // Both overloads sit inside a single disjunction instead of adding one constraint each.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.describe(0), "((r = String /\\ a = String /\\ b = String) \\/ (a = i64 /\\ b = i64 /\\ r = i64))");
}

}  // namespace
}  // namespace tovelin::zarnic::core::flatten_test
