// Table digests that ignore which ids the e-classes got.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_output.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/egraph_digest.h"

namespace tovelin::zarnic::core::egraph_digest_test {
namespace {

const char* const kDecls =
    "(datatype E (Num i64) (Add E E))\n"
    "(sort EV (Vec E))\n"
    "(relation Keep (EV))\n"
    "(sort ES (Set E))\n"
    "(sort EM (Map E i64))\n"
    "(relation KeepSet (ES))\n"
    "(relation KeepMap (EM))\n";

struct Engine {
    std::vector<CanonicalTableDigest> digests;
    std::vector<uint64_t> raw;  // every value of every row, in storage order
};

Engine run(const std::string& facts) {
    EGraph eg = EGraph::create();
    const std::string out = zarnic::testing::program_output(eg, std::string(kDecls) + facts);
    EXPECT_EQ(out, "") << facts;
    Engine r{canonical_table_digests(eg), {}};
    for (const auto& [name, f] : eg.functions()) {
        eg.backend().for_each_row(f.backend_id, [&](const bridge::FunctionRow& row) {
            for (Value v : row.values) r.raw.push_back(v.rep);
        });
    }
    return r;
}

bool same_digests(const Engine& a, const Engine& b) {
    if (a.digests.size() != b.digests.size()) return false;
    for (size_t i = 0; i < a.digests.size(); ++i) {
        if (a.digests[i].name != b.digests[i].name || a.digests[i].rows != b.digests[i].rows ||
            a.digests[i].digest != b.digests[i].digest) {
            return false;
        }
    }
    return true;
}

TEST(CanonicalTableDigests, TheSameTermsAddedInAnotherOrderGiveTheSameDigests) {
    // The second program creates the terms in another order, so the e-classes
    // get other ids (and a container holds other ids) while the e-graph is the same.
    const Engine a = run("(Num 3)\n(Keep (vec-of (Add (Num 1) (Num 2)) (Num 3)))\n(union (Num 7) (Add (Num 3) (Num 4)))\n");
    const Engine b = run("(union (Num 7) (Add (Num 3) (Num 4)))\n(Keep (vec-of (Add (Num 1) (Num 2)) (Num 3)))\n");
    ASSERT_NE(a.raw, b.raw);
    EXPECT_TRUE(same_digests(a, b));
    for (const CanonicalTableDigest& d : a.digests) {
        if (d.name == "Add") {
            EXPECT_EQ(d.rows, 2u);
        }
        if (d.name == "Num") {
            EXPECT_EQ(d.rows, 5u);
        }
    }
}

TEST(CanonicalTableDigests, SetsAndMapsOfIdsInAnotherStoredOrderGiveTheSameDigests) {
    // A set or map keeps its elements by their bits: with the ids handed out
    // the other way round, the same set is stored in the other order.
    const char* const keep = "(KeepSet (set-of (Num 1) (Num 2)))\n(KeepMap (map-of (Num 1) 10 (Num 2) 20))\n";
    const Engine a = run(std::string("(Num 1)\n(Num 2)\n") + keep);
    const Engine b = run(std::string("(Num 2)\n(Num 1)\n") + keep);
    ASSERT_NE(a.raw, b.raw);
    EXPECT_TRUE(same_digests(a, b));
    // Other values under the same keys are another map.
    const Engine c = run(std::string("(Num 1)\n(Num 2)\n") + "(KeepSet (set-of (Num 1) (Num 2)))\n(KeepMap (map-of (Num 1) 20 (Num 2) 10))\n");
    EXPECT_FALSE(same_digests(a, c));
}

TEST(CanonicalTableDigests, DifferentEGraphsGiveDifferentDigests) {
    const Engine base = run("(Keep (vec-of (Add (Num 1) (Num 2)) (Num 3)))\n");
    struct Case {
        const char* name;
        const char* facts;
    };
    const Case cases[] = {
        {"arguments swapped", "(Keep (vec-of (Add (Num 2) (Num 1)) (Num 3)))\n"},
        {"elements swapped", "(Keep (vec-of (Num 3) (Add (Num 1) (Num 2))))\n"},
        {"another primitive", "(Keep (vec-of (Add (Num 1) (Num 2)) (Num 4)))\n"},
        {"two classes merged", "(Keep (vec-of (Add (Num 1) (Num 2)) (Num 3)))\n(union (Num 1) (Num 2))\n"},
        {"a class shared", "(Keep (vec-of (Add (Num 1) (Num 2)) (Num 3)))\n(union (Num 3) (Add (Num 1) (Num 2)))\n"},
    };
    for (const Case& c : cases) {
        const Engine other = run(c.facts);
        EXPECT_FALSE(same_digests(base, other)) << c.name;
    }
}

}  // namespace
}  // namespace tovelin::zarnic::core::egraph_digest_test
