#include "zarnic/experimental/user_primitive.h"

#include <gtest/gtest.h>

#include "support/program_output.h"
#include "zarnic/experimental/experimental_egraph.h"

namespace tovelin::zarnic::experimental {
namespace {

constexpr std::string_view kDecls =
    "(datatype Math (Num i64) (Add Math Math))\n"
    "(function weight (Math) i64 :no-merge)\n"
    "(set (weight (Num 1)) 10)\n";

//! Defines a primitive from the texts of its four arguments (or of as many as
//! given); the display text of the error, or "" on success.
std::string define(core::EGraph& egraph, std::vector<std::string_view> texts) {
    std::vector<Expr> args;
    for (std::string_view t : texts) {
        auto e = egraph.parser().parse_expr_text(std::nullopt, t);
        if (!e) return e.error().to_string();
        args.push_back(std::move(e).value());
    }
    auto done = define_primitive(egraph, args);
    return done ? "" : done.error().display();
}

std::string run(core::EGraph& egraph, std::string_view program) {
    return zarnic::testing::program_output(egraph, program);
}

core::EGraph engine() {
    core::EGraph egraph = new_experimental_egraph();
    EXPECT_EQ(run(egraph, kDecls), "");
    return egraph;
}

TEST(UserPrimitive, ParameterNamesCountFromTheFirstIndex) {
    EXPECT_EQ(primitive_param_names(0, 0), std::vector<std::string>{});
    EXPECT_EQ(primitive_param_names(0, 3), (std::vector<std::string>{"_0", "_1", "_2"}));
    EXPECT_EQ(primitive_param_names(9, 11), (std::vector<std::string>{"_9", "_10"}));
    EXPECT_EQ(primitive_param_names(3, 1), std::vector<std::string>{});
}

TEST(UserPrimitive, PureBodiesAreCallableEverywhere) {
    core::EGraph egraph = engine();
    EXPECT_EQ(define(egraph, {"answer", "()", "i64", "42"}), "");
    EXPECT_EQ(define(egraph, {"inc", "i64", "i64", "(+ _0 1)"}), "");
    EXPECT_EQ(define(egraph, {"mix", "(i64 i64 i64)", "i64", "(+ (* _0 100) (+ (* _1 10) _2))"}), "");
    EXPECT_EQ(run(egraph, "(check (= (answer) 42) (= (inc 2) 3) (= (mix 1 2 3) 123))"), "");
    // In a seminaive rule's query (Pure) and its actions (Write).
    EXPECT_EQ(run(egraph, "(relation out (i64))\n"
                          "(rule ((= x (inc 1))) ((out (mix x x x))))\n"
                          "(run 1)\n"
                          "(check (out 222))"),
              "");
}

TEST(UserPrimitive, TheBodysEffectDecidesTheContexts) {
    core::EGraph egraph = engine();
    EXPECT_EQ(define(egraph, {"make", "i64", "Math", "(Num _0)"}), "");          // Write, Full
    EXPECT_EQ(define(egraph, {"weigh", "Math", "i64", "(weight _0)"}), "");      // Read, Full
    EXPECT_EQ(define(egraph, {"both", "i64", "i64", "(weight (Num _0))"}), "");  // Full
    // Creating rows from a rule's actions (Write) works.
    EXPECT_EQ(run(egraph, "(relation seed (i64))\n(seed 7)\n"
                          "(rule ((seed n)) ((make n)))\n(run 1)\n(check (Num 7))"),
              "");
    // Reading from a one-off query (Read) works; a missing row gives no value.
    EXPECT_EQ(run(egraph, "(check (= (weigh (Num 1)) 10))"), "");
    EXPECT_NE(run(egraph, "(check (= (weigh (Num 7)) 10))"), "");
    // Neither fits a seminaive rule's query (Pure).
    EXPECT_NE(run(egraph, "(relation r (i64))\n(rule ((= w (weigh (Num 1)))) ((r w)))"), "");
    EXPECT_NE(run(egraph, "(rule ((= w (both 1))) ((r w)))"), "");
}

struct ErrorCase {
    std::vector<std::string_view> args;
    std::string_view error;
};

TEST(UserPrimitive, DefinitionErrors) {
    const ErrorCase cases[] = {
        {{"f", "()", "i64"}, "In 1:1-1: f\n#primitive expects 4 arguments, got 3"},
        {{"f", "()", "i64", "1", "2"}, "In 1:1-1: f\n#primitive expects 4 arguments, got 5"},
        {{"3", "()", "i64", "1"}, "In 1:1-1: 3\nprimitive name must be an atom"},
        {{"Math", "()", "i64", "1"}, "In 1:1-4: Math\nSort Math already declared."},
        {{"Num", "()", "i64", "1"}, "In 1:1-3: Num\nFunction already bound Num"},
        {{"+", "()", "i64", "1"}, "In 1:1-1: +\nPrimitive + already declared."},
        {{"f", "(i64 (i64))", "i64", "1"}, "In 1:6-10: (i64)\ninput sort list must only contain sort atoms"},
        {{"f", "3", "i64", "1"}, "In 1:1-1: 3\ninput sort list must be (), a sort atom, or a flat list of sort atoms"},
        {{"f", "(i64 nosuch)", "i64", "1"}, "In 1:6-11: nosuch\nUndefined sort nosuch"},
        {{"f", "i64", "(i64)", "1"}, "In 1:1-5: (i64)\noutput sort must be an atom"},
        {{"f", "i64", "nosuch", "1"}, "In 1:1-6: nosuch\nUndefined sort nosuch"},
        {{"f", "i64", "i64", "(+ _0 _1)"}, "In 1:7-8: _1\nUnbound symbol _1"},
    };
    for (const auto& c : cases) {
        core::EGraph egraph = engine();
        EXPECT_EQ(define(egraph, c.args), c.error) << c.args[0];
    }
    core::EGraph egraph = engine();
    EXPECT_EQ(define(egraph, {"twice", "()", "i64", "1"}), "");
    EXPECT_EQ(define(egraph, {"twice", "()", "i64", "1"}), "In 1:1-5: twice\nPrimitive twice already declared.");
}

}  // namespace
}  // namespace tovelin::zarnic::experimental
