// Back-off schedules over rules that unite e-classes: the matches a banned
// rule keeps, and those it finds while unions go on, end in the tables that
// the plain schedule saturates to, at every thread count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run_program.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/egraph_digest.h"
#include "zarnic/experimental/experimental_egraph.h"
#include "zarnic/relations/parallel_settings.h"

namespace tovelin::zarnic::experimental::backoff_unions_test {
namespace {

using testing::expect_same_tables;

//! Small random programs of one seed: joins of three relations, min and max
//! merged functions, unions of constructor terms, a commuting rewrite, terms
//! built over e-classes and a subsumed constructor (only its own rule reads
//! it), over two rule sets. Every rule reaches the same fixpoint whatever
//! the order its matches come in.
struct Generated {
    std::string rules;
    std::string backoff;
};

class Gen {
public:
    explicit Gen(uint64_t seed) : m_state(seed * 0x9e3779b97f4a7c15ull + 1) {}
    uint64_t below(uint64_t n) { return next() % n; }
    template <typename T, size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(N)];
    }

private:
    uint64_t next() {
        uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    uint64_t m_state;
};

Generated generate(uint64_t seed) {
    Gen g(seed);
    const char* const rels[] = {"r0", "r1", "r2"};
    const char* const sets[] = {"rs0", "rs1"};
    const int domain = static_cast<int>(4 + 2 * g.below(4));
    std::string out =
        "(datatype E (N i64) (P E E) (Q E) (S E E))\n"
        "(relation r0 (i64 i64))\n(relation r1 (i64 i64))\n(relation r2 (i64 i64))\n(relation seen (E))\n"
        "(function f (i64 i64) i64 :merge (min old new))\n(function g (i64) i64 :merge (max old new))\n"
        "(ruleset rs0)\n(ruleset rs1)\n";
    int names = 0;
    auto rule = [&](const std::string& body) {
        out += body + " :ruleset " + g.pick(sets) + " :name \"n" + std::to_string(names++) + "\")\n";
    };
    // Every program unites some classes.
    const uint64_t kinds = 3 + g.below(6);
    for (uint64_t i = 0; i < kinds; ++i) {
        const std::string a = g.pick(rels), b = g.pick(rels), c = g.pick(rels);
        switch (i == 0 ? 3 : g.below(7)) {
            case 0: rule("(rule ((" + a + " x y) (" + b + " y z)) ((" + c + " x z))"); break;
            case 1:
                rule("(rule ((" + a + " x y)) ((set (f x y) (+ x y)))");
                rule("(rule ((= v (f x y)) (" + b + " y z) (< v " + std::to_string(3 * domain) +
                     ")) ((set (f x z) (+ v 1)))");
                break;
            case 2: rule("(rule ((" + a + " x y)) ((set (g x) y))"); break;
            case 3: rule("(rule ((" + a + " x y) (< x y)) ((union (N x) (N y)))"); break;
            case 4:
                rule("(rewrite (P a b) (P b a)");
                rule("(rule ((" + a + " x y)) ((P (N x) (N y)))");
                break;
            case 5:
                rule("(rule ((" + a + " x y)) ((S (N x) (N y)))");
                rule("(rule ((= e (S (N x) (N y))) (" + b + " x y)) ((subsume (S (N x) (N y))) (seen (Q e)))");
                break;
            default: rule("(rule ((= e (N x)) (" + a + " x y)) ((seen (P e (N y))))"); break;
        }
    }
    for (const char* r : rels) {
        const uint64_t facts = 2 + g.below(static_cast<uint64_t>(3 * domain));
        for (uint64_t i = 0; i < facts; ++i)
            out += "(" + std::string(r) + " " + std::to_string(g.below(domain)) + " " +
                   std::to_string(g.below(domain)) + ")\n";
    }
    const char* const limits[] = {"1", "3", "10"};
    const char* const bans[] = {"1", "2"};
    return Generated{out, std::string("(back-off :match-limit ") + g.pick(limits) + " :ban-length " + g.pick(bans) +
                              ")"};
}

std::vector<core::CanonicalTableDigest> saturated(size_t threads, const std::string& program) {
    core::EGraph egraph = new_experimental_egraph(threads);
    auto ran = egraph.parse_and_run_program(std::nullopt, program);
    EXPECT_TRUE(ran) << (ran ? std::string() : ran.error().display());
    return core::canonical_table_digests(egraph);
}

// The schedules: both rule sets in turn, and one saturated before the other.
TEST(BackoffUnions, BackoffSaturatesToThePlainScheduleTables) {
    const char* const schedules[] = {"(saturate {rs0} {rs1})", "(saturate (seq (saturate {rs0}) {rs1}))"};
    auto schedule = [](std::string form, const std::string& rs0, const std::string& rs1) {
        form.replace(form.find("{rs0}"), 5, rs0);
        form.replace(form.find("{rs1}"), 5, rs1);
        return "(run-schedule " + form + ")\n";
    };
    for (uint64_t seed = 0; seed < 40; ++seed) {
        const Generated p = generate(seed);
        const std::string form = schedules[seed % 2];
        SCOPED_TRACE("seed " + std::to_string(seed) + "\n" + p.rules + p.backoff + "\n" + form);
        const auto expected = saturated(1, p.rules + schedule(form, "(run rs0)", "(run rs1)"));
        const std::string backoff =
            p.rules + "(let-scheduler bo " + p.backoff + ")\n" + schedule(form, "(run-with bo rs0)", "(run-with bo rs1)");
        for (size_t threads : {1, 2, 4, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            expect_same_tables(saturated(threads, backoff), expected);
        }
        // Steps on the pool from the smallest sizes, each rule's kept matches
        // capped at one value so that every join that keeps them runs again.
        ParallelCutoffs low = cutoffs_at(0);
        low.kept_match_values = 1;
        const ScopedParallelCutoffs scoped(low);
        SCOPED_TRACE("8 threads, lowest cut-offs");
        expect_same_tables(saturated(8, backoff), expected);
    }
}

}  // namespace
}  // namespace tovelin::zarnic::experimental::backoff_unions_test
