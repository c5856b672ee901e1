// Random small programs run to a fixpoint with semi-naive rounds, against a
// naive fixpoint computed by nested loops, under every planning option and with
// the rules run as tasks of a worker pool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "../database/database_builders.h"
#include "zarnic/join/semi_naive.h"
#include "zarnic/relations/parallel_settings.h"
#include "zarnic/relations/sorted_table.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic::semi_naive_test {
namespace {

using Pair = std::pair<uint32_t, uint32_t>;
using Relation = std::set<Pair>;

struct BodyAtom {
    size_t rel = 0;        // 0, 1: base relations; 2, 3: derived
    int args[2] = {0, 0};  // >= 0: variable; < 0: constant -1 - c
};

struct Rule {
    size_t head = 2;
    int head_vars[2] = {0, 0};
    std::vector<BodyAtom> body;
};

std::vector<Rule> random_program(std::mt19937& rng) {
    std::vector<Rule> rules;
    size_t n = 1 + rng() % 3;
    for (size_t r = 0; r < n; ++r) {
        Rule rule;
        rule.head = 2 + rng() % 2;
        size_t atoms = 1 + rng() % 3;
        std::set<int> vars;
        for (size_t a = 0; a < atoms; ++a) {
            BodyAtom atom;
            atom.rel = rng() % 4;
            for (int& x : atom.args) {
                x = rng() % 6 == 0 ? -1 - static_cast<int>(rng() % 4) : static_cast<int>(rng() % 4);
                if (x >= 0) vars.insert(x);
            }
            rule.body.push_back(atom);
        }
        if (vars.empty()) {
            rule.body[0].args[0] = 0;
            vars.insert(0);
        }
        std::vector<int> vs(vars.begin(), vars.end());
        rule.head_vars[0] = vs[rng() % vs.size()];
        rule.head_vars[1] = vs[rng() % vs.size()];
        rules.push_back(rule);
    }
    return rules;
}

void naive_fixpoint(const std::vector<Rule>& rules, std::vector<Relation>& rels) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const Rule& r : rules) {
            std::vector<Pair> derived;
            int64_t val[4] = {-1, -1, -1, -1};
            auto rec = [&](auto&& self, size_t a) -> void {
                if (a == r.body.size()) {
                    derived.emplace_back(val[r.head_vars[0]], val[r.head_vars[1]]);
                    return;
                }
                const BodyAtom& atom = r.body[a];
                // Only the pairs whose first value is already known.
                const Relation& rel = rels[atom.rel];
                int64_t first = atom.args[0] < 0 ? -1 - atom.args[0] : val[atom.args[0]];
                auto begin = first < 0 ? rel.begin() : rel.lower_bound({static_cast<uint32_t>(first), 0});
                auto end = first < 0 ? rel.end() : rel.lower_bound({static_cast<uint32_t>(first) + 1, 0});
                for (auto it = begin; it != end; ++it) {
                    const Pair& t = *it;
                    uint32_t cols[2] = {t.first, t.second};
                    int set_here[2];
                    int nset = 0;
                    bool ok = true;
                    for (int c = 0; c < 2 && ok; ++c) {
                        int x = atom.args[c];
                        if (x < 0)
                            ok = cols[c] == static_cast<uint32_t>(-1 - x);
                        else if (val[x] < 0)
                            val[x] = cols[c], set_here[nset++] = x;
                        else
                            ok = val[x] == cols[c];
                    }
                    if (ok) self(self, a + 1);
                    for (int k = 0; k < nset; ++k) val[set_here[k]] = -1;
                }
            };
            rec(rec, 0);
            for (const Pair& p : derived) changed |= rels[r.head].insert(p).second;
        }
    }
}

struct Options {
    bool no_decomposition;
    std::optional<bool> strategy;
    size_t workers = 0;  //!< the size of the pool the rules run on; 0 for none
    //! The tables are made with the pool installed, so they are split into
    //! shards and large merges settle them on the pool.
    bool sharded = false;
};

// The pooled options run the rules as tasks of a pool: a filler table lifts the
// database above the size where runs go parallel.
void check_random_programs(uint32_t seed, int rounds, uint32_t values, size_t max_rows, int pooled_every,
                           std::span<const Options> options) {
    std::vector<std::unique_ptr<ThreadPool>> pools(9);
    for (const Options& opt : options)
        if (opt.workers > 0 && !pools[opt.workers]) pools[opt.workers] = std::make_unique<ThreadPool>(opt.workers);
    std::vector<std::vector<uint32_t>> filler;
    for (uint32_t i = 0; i <= parallel_cutoffs().db_level_op_cutoff; ++i) filler.push_back({i});
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
        std::vector<Relation> rels(4);
        for (size_t e = 0; e < 2; ++e)
            for (size_t k = rng() % max_rows; k > 0; --k) rels[e].insert({rng() % values, rng() % values});
        std::vector<Rule> program = random_program(rng);
        std::vector<Relation> expected = rels;
        naive_fixpoint(program, expected);

        for (const Options& opt : options) {
            const bool pooled = opt.workers > 0;
            if (pooled && round % pooled_every != 0) continue;
            Database db;
            if (pooled) testing::fill(db, db.add_table(testing::sorted(1, 1), "filler"), filler);
            std::vector<TableId> tables;
            {
                std::optional<InstalledPool> installed;
                if (opt.sharded) installed.emplace(*pools[opt.workers]);
                for (size_t t = 0; t < 4; ++t)
                    tables.push_back(db.add_table(
                        WrappedTable(std::make_unique<SortedTable>(2, 3, ColumnId(2), std::vector<ColumnId>{}, nullptr)),
                        testing::named("r", t)));
            }
            for (size_t e = 0; e < 2; ++e) {
                std::vector<std::vector<uint32_t>> rows;
                for (const Pair& p : rels[e]) rows.push_back({p.first, p.second, 0});
                testing::fill(db, tables[e], rows);
            }
            CounterId ts = db.add_counter();
            db.inc_counter(ts);
            std::vector<SemiNaiveRule> rules;
            for (const Rule& r : program) {
                RuleSetBuilder rsb(db);
                QueryBuilder qb(rsb);
                qb.set_plan_flags(opt.no_decomposition, opt.strategy);
                Variable vars[4];
                for (Variable& v : vars) v = qb.new_var();
                SemiNaiveRule sr;
                for (const BodyAtom& a : r.body) {
                    std::vector<AtomArg> args;
                    for (int x : a.args)
                        args.push_back(x < 0 ? AtomArg::constant(Value(static_cast<uint32_t>(-1 - x))) : AtomArg::var(vars[x]));
                    args.push_back(AtomArg::var(PLACEHOLDER_VARIABLE));
                    AtomId id = qb.add_atom(tables[a.rel], args).value();
                    sr.timestamped.emplace_back(id, ColumnId(2));
                }
                Variable t = qb.read_counter(ts);
                ASSERT_TRUE(qb.insert(tables[r.head], std::vector<AtomArg>{AtomArg::var(vars[r.head_vars[0]]),
                                                                             AtomArg::var(vars[r.head_vars[1]]),
                                                                             AtomArg::var(t)})
                                .ok());
                RuleId id = std::move(qb).build("rule");
                RuleSet set = std::move(rsb).build();
                sr.plan = export_cached_plan(set, id);
                rules.push_back(std::move(sr));
            }
            {
                std::optional<InstalledPool> installed;
                if (pooled) {
                    installed.emplace(*pools[opt.workers]);
                    ASSERT_TRUE(should_run_parallel(db.total_size(), parallel_cutoffs().db_level_op_cutoff));
                }
                run_semi_naive(db, rules, ts);
            }
            for (size_t d = 2; d < 4; ++d) {
                Relation got;
                for (const auto& row : testing::rows_of(db, tables[d])) got.insert({row[0], row[1]});
                EXPECT_EQ(got, expected[d]) << "round " << round << " relation " << d << ", " << opt.workers
                                            << " workers";
            }
        }
    }
}

TEST(FixpointOracle, RandomProgramsMatchANaiveFixpoint) {
    const Options options[] = {{false, std::nullopt}, {true, std::nullopt}, {false, true}, {false, std::nullopt, 4}};
    check_random_programs(7, 400, 5, 10, 4, options);
}

// Relations of hundreds of pairs: stages hold more candidates than one batch of
// frames, so frames are drained (or forked) in several batches, and sub-results
// are filled by forked tasks in the pooled runs.
TEST(FixpointOracle, LargerRelationsFlushFramesInBatches) {
    const Options options[] = {{false, std::nullopt}, {false, std::nullopt, 4}, {true, std::nullopt, 4}};
    check_random_programs(11, 16, 24, 90, 1, options);
}

// Pools of 2, 4 and 8 workers with the cut-offs lowered: merges of
// all tables, index builds, rebuild steps and action batches all take their
// parallel forms, and the databases come out as the serial run's. Sharded
// tables also merge their staged rows by shard on the pool.
TEST(FixpointOracle, PoolsOfTwoFourAndEightWithEveryCutOffCrossed) {
    ParallelCutoffs lowered = cutoffs_at(16);
    lowered.action_batch_size = 32;
    const ScopedParallelCutoffs scope(lowered);
    const Options options[] = {{false, std::nullopt},          {false, std::nullopt, 2},
                               {false, std::nullopt, 4},       {false, std::nullopt, 8},
                               {true, std::nullopt, 8},        {false, std::nullopt, 2, true},
                               {false, std::nullopt, 4, true}, {false, std::nullopt, 8, true}};
    check_random_programs(13, 24, 40, 200, 1, options);
}

}  // namespace
}  // namespace tovelin::zarnic::semi_naive_test
