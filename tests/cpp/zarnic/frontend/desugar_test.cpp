// Desugaring: normalized commands, generated names, rule names and errors.
#include <gtest/gtest.h>

#include "parse_and_print.h"
#include "zarnic/frontend/desugar.h"

namespace tovelin::zarnic::desugar_test {
namespace {

// Desugars every command of `text` with one parser's generator; prints the
// normalized commands (as surface commands) one per line, or the error.
std::string desugar_text(Parser& parser, std::string_view text, bool prove_checks = false) {
    auto parsed = parser.parse_program(std::nullopt, text);
    // Either kind of error is returned by itself: output gathered from earlier commands is
    // dropped, so an expected string is wholly commands or wholly an error.
    if (!parsed.ok()) return parsed.error().to_string();
    std::string out;
    for (Command& c : parsed.value()) {
        // The command is moved from and must not be read afterwards. Passing the parser's own
        // generator keeps names drawn while desugaring distinct from those the parser drew for
        // wildcards.
        auto r = desugar_command(std::move(c), parser.symbol_gen, prove_checks);
        if (!r.ok()) return r.error().to_string();
        for (const NCommand& n : r.value()) {
            out += command_text(to_command(n));
            out += '\n';
        }
    }
    return out;
}

// Starts with a fresh parser on every call, so numbering of generated names begins anew and table
// cases do not influence one another.
std::string desugar_text(std::string_view text, bool prove_checks = false) {
    Parser parser;
    return desugar_text(parser, text, prove_checks);
}

TEST(Desugar, Declarations) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // In `datatype*` the sorts of all datatypes come first, then container sorts, then
    // constructors. `Bs` is a Vec of `B`, which the source declares later, so source order would
    // use `B` before it exists. The relation sort name drops the hyphen, so my-edge and myedge
    // both ask for @myedgeSort and the second gets the suffix 1. A :no-merge function comes out
    // marked :unextractable.
    const Case cases[] = {
        {"(datatype Math (Num i64) (Var String :unextractable) (Add Math Math :cost 2))",
         "(sort Math)\n(constructor Num (i64) Math)\n(constructor Var (String) Math :unextractable)\n"
         "(constructor Add (Math Math) Math :cost 2)\n"},
        {"(datatype Empty)", "(sort Empty)\n"},
        {"(datatype* (A (MkA B :unextractable)) (sort Bs (Vec B)) (B (MkB A :cost 1)))",
         "(sort A)\n(sort B)\n(sort Bs (Vec B))\n(constructor MkA (B) A)\n(constructor MkB (A) B :cost 1)\n"},
        {"(datatype*)", ""},
        {"(function f (i64) i64 :no-merge)", "(function f (i64) i64 :no-merge :unextractable)\n"},
        {"(function f (i64) i64 :merge new :internal-term-constructor T)",
         "(function f (i64) i64 :merge new :internal-term-constructor T)\n"},
        {"(constructor C () T :cost 3 :internal-hidden)", "(constructor C () T :cost 3 :internal-hidden)\n"},
        {"(relation my-edge (i64 i64)) (relation myedge (i64))",
         "(sort @myedgeSort)\n(constructor my-edge (i64 i64) @myedgeSort)\n"
         "(sort @myedgeSort1)\n(constructor myedge (i64) @myedgeSort1)\n"},
        {"(sort S) (ruleset r) (push 2) (let x 1) (input t \"f\")",
         "(sort S)\n(ruleset r)\n(push 2)\n(let x 1)\n(input t \"f\")\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(desugar_text(c.text), c.expected) << c.text;
}

TEST(Desugar, SortFlagsOfGeneratedDeclarations) {
    Parser parser;
    auto parsed = parser.parse_program(std::nullopt, "(relation r (i64)) (datatype T (A :unextractable))");
    ASSERT_TRUE(parsed.ok());
    auto rel = desugar_command(std::move(parsed.value()[0]), parser.symbol_gen, false);
    ASSERT_TRUE(rel.ok());
    // Read from the struct because the printed text cannot show it: `(sort S)` looks the same
    // whether or not the sort is unionable. A relation's sort is not, while the sort of a datatype
    // below is.
    EXPECT_FALSE(std::get<SortCommand>(rel.value()[0].node).unionable);
    const auto& decl = std::get<FunctionDecl>(rel.value()[1].node);
    EXPECT_EQ(decl.subtype, FunctionSubtype::Constructor);
    EXPECT_FALSE(decl.unextractable);
    auto dt = desugar_command(std::move(parsed.value()[1]), parser.symbol_gen, false);
    ASSERT_TRUE(dt.ok());
    EXPECT_TRUE(std::get<SortCommand>(dt.value()[0].node).unionable);
    EXPECT_TRUE(std::get<FunctionDecl>(dt.value()[1].node).unextractable);
    // The constructor keeps the span of its variant, not of the whole datatype. The relation and
    // the blank after it fill 19 columns and `(datatype T ` another 12, so the variant starts at
    // 32 and its 18 characters end at 49.
    EXPECT_EQ(std::get<FunctionDecl>(dt.value()[1].node).span.to_string(), "In 1:32-49: (A :unextractable)");
}

TEST(Desugar, RewritesBecomeNamedRules) {
    Parser parser;
    // The default name is the text of the rewrite with double quotes turned into single ones, so
    // that it fits inside the quoted :name string.
    EXPECT_EQ(desugar_text(parser, "(rewrite (f x) (g \"s\"))"),
              "(rule ((= @rewrite_var__ (f x)))\n      ((union @rewrite_var__ (g \"s\")))\n        "
              " :name \"(rewrite (f x) (g 's'))\")\n");
    // Facts from :when follow the generated equality, and :subsume adds an action on the left-hand
    // side after the union. An explicit :name replaces the generated text.
    EXPECT_EQ(desugar_text(parser, "(rewrite (f x) (g x) :subsume :when ((h x)) :ruleset r :name \"mine\")"),
              "(rule ((= @rewrite_var__1 (f x))\n       (h x))\n      ((union @rewrite_var__1 (g x))\n       "
              "(subsume (f x)))\n        :ruleset r :name \"mine\")\n");
    // One birewrite gives two rules, each with its own variable (suffixes 2 and 3). Both names
    // carry the text of the birewrite, and the endings => and <= keep them apart.
    EXPECT_EQ(desugar_text(parser, "(birewrite a b)"),
              "(rule ((= @rewrite_var__2 a))\n      ((union @rewrite_var__2 b))\n         :name \"(birewrite a b)=>\")\n"
              "(rule ((= @rewrite_var__3 b))\n      ((union @rewrite_var__3 a))\n         :name \"(birewrite a b)<=\")\n");
    // A failing subsumed rewrite still used its variable name.
    EXPECT_EQ(desugar_text(parser, "(rewrite x (g x) :subsume)"),
              "In 1:10-10: x\nsubsumed rewrite must have a function call on the lhs");
    // Suffix 4 went to the failed rewrite above, which is why this one gets 5.
    EXPECT_NE(desugar_text(parser, "(rewrite (f y) y)").find("@rewrite_var__5"), std::string::npos);
}

TEST(Desugar, UnnamedRulesAreNamedByTheirText) {
    // The name is the whole printed rule, line breaks and blank option slots included, with the
    // inner quotes made single. A change in how rules are printed therefore changes these names
    // too.
    EXPECT_EQ(desugar_text("(rule ((f x)) ((panic \"p\")))"),
              "(rule ((f x))\n      ((panic \"p\"))\n         :name \"(rule ((f x))\n      ((panic 'p'))\n         )\")\n");
}

TEST(Desugar, ProveAndChecks) {
    Parser parser;
    const char* expected =
        "(sort @ExistsSort)\n(constructor @ExistsConstructor () @ExistsSort :internal-hidden)\n(ruleset @exists)\n"
        "(rule ((f x))\n      ((@ExistsConstructor))\n        :ruleset @exists :name \"@prove_exists_rule\")\n"
        "(run-schedule (run @exists))\n(prove-exists @ExistsConstructor)\n";
    // The facts become the query of a rule whose only action builds a hidden constructor. That
    // rule sits in a ruleset of its own, is run once, and then the existence of the constructor's
    // term is what gets proved.
    EXPECT_EQ(desugar_text(parser, "(prove (f x))"), expected);
    // With prove_checks set, a check takes the same route as prove. The parser is shared with the
    // call above, so the generated names now end in 1.
    std::string second = desugar_text(parser, "(check (f x))", true);
    EXPECT_NE(second.find("(sort @ExistsSort1)"), std::string::npos);
    EXPECT_NE(second.find(":name \"@prove_exists_rule1\""), std::string::npos);
    // Without the flag a check passes through unchanged.
    EXPECT_EQ(desugar_text(parser, "(check (f x))", false), "(check (f x))\n");
}

TEST(Desugar, Fail) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // When the inner command expands to several, only the last is wrapped in fail; the relation's
    // sort is declared outside it. An empty expansion is an error because nothing is left to wrap.
    // Errors from inside nested fails keep their own span, here the `x` at column 22.
    const Case cases[] = {
        {"(fail (check (f x)))", "(fail (check (f x)))\n"},
        {"(fail (relation r (i64)))", "(sort @rSort)\n(fail (constructor r (i64) @rSort))\n"},
        {"(fail (datatype*))", "In 1:1-18: (fail (datatype*))\nthe command inside (fail ...) expands to no commands"},
        {"(fail (include \"f\"))", "In 1:1-20: (fail (include \"f\"))\ninclude is not allowed inside (fail ...)"},
        {"(fail (fail (rewrite x y :subsume)))", "In 1:22-22: x\nsubsumed rewrite must have a function call on the lhs"},
    };
    for (const Case& c : cases) EXPECT_EQ(desugar_text(c.text), c.expected) << c.text;
}

TEST(Desugar, IncludeMustBeExpandedFirst) {
    Parser parser;
    auto parsed = parser.parse_program(std::nullopt, "(include \"f\")");
    ASSERT_TRUE(parsed.ok());
    // An include that gets this far throws instead of returning an error result, unlike one inside
    // fail, so callers must expand includes before desugaring. The cast to void discards a result
    // that is of no interest here.
    EXPECT_THROW((void)desugar_command(std::move(parsed.value()[0]), parser.symbol_gen, false), InternalError);
}

}  // namespace
}  // namespace tovelin::zarnic::desugar_test
