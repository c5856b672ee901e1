// Primitives evaluated on terms: results in the canonical container forms, and
// none for arguments of another shape.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zarnic/core/egraph.h"
#include "zarnic/core/term_validators.h"
#include "zarnic/frontend/parser.h"

namespace tovelin::zarnic::core::term_validators_test {
namespace {

// Parses one expression with a fresh parser and builds its term in the given dag. The id is tied
// to that dag, so arguments and results of one call must all come from the same one.
TermId term(TermDag& dag, const std::string& text) {
    Parser parser;
    auto e = parser.parse_expr_text(std::nullopt, text);
    EXPECT_TRUE(e) << text;
    return dag.expr_to_term(e.value());
}

// One row of a table: the primitive is named, each argument is parsed as its own expression, and
// the printed result is compared. An empty argument list calls the validator with no arguments at
// all.
struct Case {
    const char* primitive;
    std::vector<const char*> args;
    const char* expected;  //!< the result's text, or null for none
};

// Turns a missing result into text so that both outcomes go through one string comparison and a
// mismatch prints readably. A row therefore cannot use a bare variable called none as its expected
// result.
std::string show(const TermDag& dag, std::optional<TermId> t) { return t ? dag.to_string(*t) : "none"; }

// Runs one row in its own dag, so terms built for one row are not there for the next. The
// comparison is on printed text, not ids; ResultsAreTheExistingLiterals covers the ids.
void check(const ValidatorRef& v, const Case& c) {
    // A null validator would be dereferenced below. The assertion leaves only this function, so
    // the caller's loop still goes on to the remaining rows.
    ASSERT_NE(v, nullptr) << c.primitive;
    TermDag dag;
    std::vector<TermId> args;
    for (const char* a : c.args) args.push_back(term(dag, a));
    EXPECT_EQ(show(dag, (*v)(dag, args)), c.expected ? c.expected : "none") << c.primitive;
}

TEST(TermValidators, Containers) {
    // Set and map results come out sorted whatever order the arguments had. In the second row (f
    // 2) is built first yet ends last, after 1, "s" and (f 1), so the order is neither argument
    // order nor creation order. Sets drop duplicates, multisets keep them, and vectors keep order
    // as well. The empty vector prints as (vec-empty) while the empty set is (set-of). A map with
    // an odd number of children, such as (map-of k x y), gives none.
    const Case cases[] = {
        {"set-of", {"b", "a", "b"}, "(set-of a b)"},
        {"set-of", {"(f 2)", "(f 1)", "1", "\"s\""}, "(set-of 1 \"s\" (f 1) (f 2))"},
        {"set-empty", {"1", "x"}, "(set-of)"},
        {"set-insert", {"(set-of b c)", "a"}, "(set-of a b c)"},
        {"set-insert", {"(set-of a)", "a"}, "(set-of a)"},
        {"set-remove", {"(set-of b a)", "z"}, "(set-of a b)"},
        {"set-remove", {"(set-of b a)", "a"}, "(set-of b)"},
        {"set-length", {"(set-of a b a)"}, "2"},
        {"set-contains", {"(set-of a b)", "b"}, "()"},
        {"set-contains", {"(set-of a b)", "c"}, nullptr},
        {"set-not-contains", {"(set-of a b)", "c"}, "()"},
        {"set-not-contains", {"(set-of a b)", "a"}, nullptr},
        {"set-union", {"(set-of c a)", "(set-of b a)"}, "(set-of a b c)"},
        {"set-union", {"(set-of a)", "(vec-of b)"}, nullptr},
        {"set-diff", {"(set-of a b c)", "(set-of b)"}, "(set-of a c)"},
        {"set-intersect", {"(set-of a b c)", "(set-of c b z)"}, "(set-of b c)"},
        {"set-length", {"x"}, nullptr},
        {"map-get", {"(map-of k x)", "k"}, "x"},
        {"map-get", {"(map-of k x)", "j"}, nullptr},
        {"map-get", {"(map-of k x y)", "k"}, nullptr},
        {"map-get", {"(map-of k x k y)", "k"}, "y"},
        {"map-insert", {"(map-of b 1 a 2)", "b", "3"}, "(map-of a 2 b 3)"},
        {"map-insert", {"(map-of b 1)", "a", "0"}, "(map-of a 0 b 1)"},
        {"map-length", {"(map-of a 1 a 2 b 3)"}, "2"},
        {"map-contains", {"(map-of a 1)", "a"}, "()"},
        {"map-contains", {"(map-of a 1)", "b"}, nullptr},
        {"map-not-contains", {"(map-of a 1)", "b"}, "()"},
        {"vec-empty", {"1"}, "(vec-empty)"},
        {"vec-of", {"b", "a", "b"}, "(vec-of b a b)"},
        {"vec-of", {}, "(vec-empty)"},
        {"vec-length", {"(vec-of b a b)"}, "3"},
        {"vec-length", {"(vec-empty)"}, "0"},
        {"vec-length", {"(set-of a)"}, nullptr},
        {"vec-get", {"(vec-of a b)", "1"}, "b"},
        {"vec-get", {"(vec-of a b)", "2"}, nullptr},
        {"vec-get", {"(vec-of a b)", "-1"}, nullptr},
        {"vec-get", {"(vec-of a b)", "x"}, nullptr},
        {"vec-get", {"(vec-empty)", "0"}, nullptr},
        {"vec-contains", {"(vec-of a b)", "b"}, "()"},
        {"vec-contains", {"(vec-empty)", "b"}, nullptr},
        {"vec-not-contains", {"(vec-empty)", "b"}, "()"},
        {"vec-not-contains", {"(vec-of a b)", "a"}, nullptr},
        {"vec-contains", {"(set-of a)", "a"}, nullptr},
        {"pair", {"y", "x"}, "(pair y x)"},
        {"pair", {"x"}, nullptr},
        {"pair-first", {"(pair x y)"}, "x"},
        {"pair-second", {"(pair x y)"}, "y"},
        {"pair-first", {"(pair x y z)"}, nullptr},
        {"multiset-of", {"b", "a", "b"}, "(multiset-of a b b)"},
        {"multiset-length", {"(multiset-of a b b)"}, "3"},
        {"multiset-contains", {"(multiset-of a b)", "b"}, "()"},
        {"multiset-contains", {"(multiset-of a b)", "c"}, nullptr},
        {"multiset-not-contains", {"(multiset-of a b)", "c"}, "()"},
        {"multiset-length", {"(set-of a)"}, nullptr},
    };
    // The contains family answers with unit or none rather than true or false, which is why those
    // rows expect "()" or null.
    for (const Case& c : cases) check(container_validator(c.primitive), c);
    // Vector primitives that change a vector carry none.
    for (const char* name : {"vec-push", "vec-pop", "vec-set", "vec-remove", "vec-append"})
        EXPECT_EQ(container_validator(name), nullptr) << name;
}

TEST(TermValidators, NormalisersAreTheConstructorsValidators) {
    // These validators come from a separate lookup, container_normalizer_validator, and must agree
    // with the canonical forms above. Arity matters: three arguments to pair, or a key without its
    // value in map-of, give none.
    const Case cases[] = {
        {"vec-of", {"b", "a"}, "(vec-of b a)"},
        {"vec-of", {}, "(vec-empty)"},
        {"pair", {"b", "a"}, "(pair b a)"},
        {"pair", {"a", "b", "c"}, nullptr},
        {"set-of", {"b", "a", "b"}, "(set-of a b)"},
        {"map-of", {"b", "1", "a"}, nullptr},
    };
    for (const Case& c : cases) check(container_normalizer_validator(c.primitive), c);
}

TEST(TermValidators, Literals) {
    // With no arguments the result is false, the neutral value of a disjunction. A variable is not
    // a bool literal, so false with x has no result.
    const Case or_cases[] = {
        {"or", {}, "false"},
        {"or", {"false", "true"}, "true"},
        {"or", {"false", "false"}, "false"},
        {"or", {"false", "x"}, nullptr},
    };
    // or_validator takes no name, so the primitive field of these rows serves only as the label in
    // failure messages.
    for (const Case& c : or_cases) check(or_validator(), c);
}

TEST(TermValidators, CanonicalMapsKeepTheLaterOfEqualKeys) {
    TermDag dag;
    // Keys and values alternate: b to 1, a to 2, b to 3. The second b replaces the first, then the
    // entries are sorted by key, leaving a 2 b 3.
    std::vector<TermId> kv = {term(dag, "b"), term(dag, "1"), term(dag, "a"), term(dag, "2"), term(dag, "b"),
                              term(dag, "3")};
    EXPECT_EQ(dag.to_string(canonical_map_term(dag, kv)), "(map-of a 2 b 3)");
}

// The validator registered under `name` whose first argument has sort `sort`.
ValidatorRef base_validator(const EGraph& eg, const char* name, std::string_view sort) {
    // One name can be registered for several sorts, as "+" is for i64, f64 and String, so the name
    // alone does not pick a validator. The first entry whose leading sort matches wins.
    for (const auto& p : eg.type_info().primitives(name)) {
        // Not every registered primitive need be a SpecPrimitive; the cast gives null for the
        // others, and they are skipped because they offer no sorts to compare.
        const auto* spec = dynamic_cast<const SpecPrimitive*>(p.primitive.get());
        if (spec != nullptr && spec->sorts().front()->name() == sort) return p.validator;
    }
    // This records a failure without leaving the function, so null is still returned and the
    // caller's own null assertion stops the use of it.
    ADD_FAILURE() << "no primitive " << name << " over " << sort;
    return nullptr;
}

// The sort selects among overloads and is that of the argument, not of the result: to-f64 is
// listed under i64 and to-i64 under f64.
struct BaseCase {
    const char* sort;  //!< the sort of the first argument
    Case c;
};

void check_all(std::span<const BaseCase> cases) {
    // One e-graph supplies the validators for the whole table, while check still gives each row a
    // new dag.
    const EGraph eg = EGraph::create();
    for (const BaseCase& c : cases) check(base_validator(eg, c.c.primitive, c.sort), c.c);
}

// Overflow, division by zero and shifts out of range give none, as in the bodies.
TEST(TermValidators, I64) {
    const char* max = "9223372036854775807";
    const char* min = "-9223372036854775808";
    // 4611686018427387904 is 2^62, so doubling it passes the maximum by one, while doubling its
    // negative lands exactly on the minimum. Division truncates toward zero: -7 / 2 is -3 with
    // remainder -1. The right shift keeps the sign and rounds down, so -7 >> 1 is -4. log2 rounds
    // down: 1023 lies between 512 and 1024, giving 9. Matches do not overlap, and an empty pattern
    // matches around each character, hence 4 for "abc".
    const BaseCase cases[] = {
        {"i64", {"+", {"1", "2"}, "3"}},
        {"i64", {"+", {max, "1"}, nullptr}},
        {"i64", {"-", {min, "1"}, nullptr}},
        {"i64", {"-", {"0", min}, nullptr}},
        {"i64", {"*", {"4611686018427387904", "2"}, nullptr}},
        {"i64", {"*", {"-4611686018427387904", "2"}, min}},
        {"i64", {"/", {"-7", "2"}, "-3"}},
        {"i64", {"%", {"-7", "2"}, "-1"}},
        {"i64", {"%", {"7", "-2"}, "1"}},
        {"i64", {"/", {"1", "0"}, nullptr}},
        {"i64", {"%", {"1", "0"}, nullptr}},
        {"i64", {"/", {min, "-1"}, nullptr}},
        {"i64", {"%", {min, "-1"}, nullptr}},
        {"i64", {"^", {"6", "3"}, "5"}},
        {"i64", {"<<", {"1", "63"}, min}},
        {"i64", {"<<", {"1", "64"}, nullptr}},
        {"i64", {">>", {"-7", "1"}, "-4"}},
        {"i64", {">>", {"1", "-1"}, nullptr}},
        {"i64", {"not-i64", {min}, max}},
        {"i64", {"log2", {"1023"}, "9"}},
        {"i64", {"log2", {"0"}, nullptr}},
        {"i64", {"abs", {min}, nullptr}},
        {"i64", {"abs", {"-5"}, "5"}},
        {"i64", {"<", {"2", "2"}, nullptr}},
        {"i64", {"<=", {"2", "2"}, "()"}},
        {"i64", {"bool-<", {"2", "2"}, "false"}},
        {"i64", {"bool-=", {"2", "2"}, "true"}},
        {"i64", {"min", {"-3", "2"}, "-3"}},
        {"i64", {"to-string", {min}, "\"-9223372036854775808\""}},
        {"String", {"count-matches", {"\"aaaa\"", "\"aa\""}, "2"}},
        {"String", {"count-matches", {"\"abc\"", "\"\""}, "4"}},
        // Arguments that are not integer literals, and ids past the arity.
        {"i64", {"+", {"x", "1"}, nullptr}},
        {"i64", {"+", {"(f 1)", "1"}, nullptr}},
        {"i64", {"+", {"1.0", "1"}, nullptr}},
        {"i64", {"+", {"1", "2", "x"}, "3"}},
        {"i64", {"+", {"1"}, nullptr}},
    };
    check_all(cases);
}

TEST(TermValidators, F64) {
    // Division by either zero and log of zero give none instead of an infinity. to-i64 drops the
    // fraction and clamps 1e300 to the largest i64. Negative zero prints differently from zero, so
    // the sqrt and min rows also fix the sign of the result. An integer literal is not promoted: 1
    // + 2.0 has no result.
    const BaseCase cases[] = {
        {"f64", {"+", {"1.5", "2.25"}, "3.75"}},
        {"f64", {"/", {"1.0", "0.0"}, nullptr}},
        {"f64", {"/", {"1.0", "-0.0"}, nullptr}},
        {"f64", {"%", {"7.5", "2.0"}, "1.5"}},
        {"f64", {"%", {"7.5", "0.0"}, nullptr}},
        {"f64", {"^", {"2.0", "10.0"}, "1024.0"}},
        {"f64", {"neg", {"2.0"}, "-2.0"}},
        {"f64", {"<", {"1.0", "2.0"}, "()"}},
        {"f64", {">=", {"1.0", "2.0"}, nullptr}},
        {"f64", {"max", {"1.0", "2.0"}, "2.0"}},
        {"f64", {"log", {"0.0"}, nullptr}},
        {"f64", {"sqrt", {"-1.0"}, nullptr}},
        {"f64", {"sqrt", {"4.0"}, "2.0"}},
        {"f64", {"to-i64", {"-2.5"}, "-2"}},
        {"f64", {"to-i64", {"1e300"}, "9223372036854775807"}},
        {"f64", {"sqrt", {"-0.0"}, "-0.0"}},
        {"f64", {"min", {"0.0", "-0.0"}, "0.0"}},
        {"i64", {"to-f64", {"3"}, "3.0"}},
        {"i64", {"to-f64", {"3.0"}, nullptr}},
        {"f64", {"to-string", {"1.5"}, "\"1.5\""}},
        {"f64", {"+", {"1", "2.0"}, nullptr}},
    };
    check_all(cases);
}

TEST(TermValidators, BoolAndString) {
    // Implication needs both arguments to be bool literals, even when a false premise would settle
    // it. replace scans from the left without overlap: in "aaa" the first "aa" becomes "b" and one
    // "a" remains. String "+" takes any number of arguments, and none at all gives the empty
    // string.
    const BaseCase cases[] = {
        {"bool", {"not", {"true"}, "false"}},
        {"bool", {"not", {"1"}, nullptr}},
        {"bool", {"and", {"true", "false"}, "false"}},
        {"bool", {"and", {"x", "true"}, nullptr}},
        {"bool", {"xor", {"true", "true"}, "false"}},
        {"bool", {"=>", {"false", "false"}, "true"}},
        {"bool", {"=>", {"true", "false"}, "false"}},
        {"bool", {"=>", {"false", "x"}, nullptr}},
        {"bool", {"guard", {"true"}, "()"}},
        {"bool", {"guard", {"false"}, nullptr}},
        {"String", {"replace", {"\"aaa\"", "\"aa\"", "\"b\""}, "\"ba\""}},
        {"String", {"replace", {"\"abc\"", "\"\"", "\"-\""}, "\"-a-b-c-\""}},
        {"String", {"replace", {"x", "\"a\"", "\"b\""}, nullptr}},
        {"String", {"+", {"\"a\"", "\"b\""}, "\"ab\""}},
        {"String", {"+", {"\"a\"", "\"b\"", "\"c\""}, "\"abc\""}},
        {"String", {"+", {}, "\"\""}},
        {"String", {"+", {"\"a\"", "1"}, nullptr}},
    };
    check_all(cases);
}

// String "+" makes no string longer than 64 MiB, on terms as in its body.
TEST(TermValidators, StringConcatenationIsCapped) {
    constexpr size_t kCap = size_t(1) << 26;
    struct SizeCase {
        size_t first, second;
        bool has_result;
    };
    // The limit is inclusive: a sum of exactly 2^26 bytes succeeds, reached either by adding one
    // byte or by adding an empty string, and one byte more gives none.
    const SizeCase cases[] = {{kCap - 1, 1, true}, {kCap, 1, false}, {kCap, 0, true}};
    const EGraph eg = EGraph::create();
    const ValidatorRef concat = base_validator(eg, "+", "String");
    ASSERT_NE(concat, nullptr);
    for (const SizeCase& c : cases) {
        TermDag dag;
        // The literals are built directly, since writing strings of this size as source text for
        // the parser would serve no purpose here.
        const TermId args[] = {dag.lit(Literal::string(std::string(c.first, 'a'))),
                               dag.lit(Literal::string(std::string(c.second, 'b')))};
        const std::optional<TermId> r = (*concat)(dag, args);
        ASSERT_EQ(r.has_value(), c.has_result) << c.first << " + " << c.second;
        if (r) {
            // Only the length is compared, which keeps a failure message from printing tens of
            // megabytes.
            EXPECT_EQ(dag.literal(*r).as_string().size(), c.first + c.second);
        }
    }
}

TEST(TermValidators, EngineInequalities) {
    const EGraph eg = EGraph::create();
    // Looks up by name alone, which is unambiguous only while a single entry is registered under
    // it; the size expectation guards that.
    const auto only = [&eg](const char* name) {
        auto ps = eg.type_info().primitives(name);
        EXPECT_EQ(ps.size(), 1u) << name;
        return ps.front().validator;
    };
    // These compare whole terms, not just literals, so (f 1) and (f 2) count as different, as do
    // the variables x and y. Unlike i64 "+", which ignores a third argument, "!=" gives none
    // unless it has exactly two.
    const Case cases[] = {
        {"!=", {"(f 1)", "(f 1)"}, nullptr},
        {"!=", {"(f 1)", "(f 2)"}, "()"},
        {"!=", {"1", "2", "3"}, nullptr},
        {"bool-!=", {"x", "x"}, "false"},
        {"bool-!=", {"x", "y"}, "true"},
        {"bool-!=", {"x"}, nullptr},
    };
    for (const Case& c : cases) check(only(c.primitive), c);
}

TEST(TermValidators, ResultsAreTheExistingLiterals) {
    const EGraph eg = EGraph::create();
    TermDag dag;
    // The literal 3 is put in the dag before the addition runs. Comparing ids then shows that the
    // validator reuses that node, which a comparison of printed text could not tell from a
    // duplicate.
    const TermId three = term(dag, "3");
    const std::vector<TermId> args = {term(dag, "1"), term(dag, "2")};
    EXPECT_EQ((*base_validator(eg, "+", "i64"))(dag, args), three);
}

// Every primitive of the i64, f64, bool and String sorts carries a validator;
// those of the big-number sorts carry none.
TEST(TermValidators, BaseSortsCarryTheirValidators) {
    EGraph eg = EGraph::create();
    for (const char* name : {"or", "+", "-", "*", "/", "%", "^", "<<", "not-i64", "log2", "abs", "<", ">=",
                             "bool-=", "min", "max", "to-string", "count-matches", "neg", "exp", "log", "sqrt",
                             "to-f64", "to-i64", "not", "and", "xor", "=>", "guard", "replace", "!=", "bool-!="}) {
        // Visits every overload of the name, where base_validator would stop at the first match. A
        // name without entries contributes no checks, so additions to the list must be spelled as
        // registered.
        for (const auto& p : eg.type_info().primitives(name)) {
            const auto* spec = dynamic_cast<const SpecPrimitive*>(p.primitive.get());
            const std::string sort = spec ? std::string(spec->sorts().front()->name()) : "engine";
            const bool big = sort == "BigInt" || sort == "BigRat";
            // The equality works both ways: a missing validator on an ordinary sort fails, and so
            // does one present on BigInt or BigRat.
            EXPECT_EQ(p.validator != nullptr, !big) << name << " over " << sort;
        }
    }
}

}  // namespace
}  // namespace tovelin::zarnic::core::term_validators_test
