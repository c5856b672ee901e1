// zarnic/planning/decompose.cpp - bag decomposition into materialised sub-plans.
//
// Variables are eliminated one at a time, cheapest first (fewest atoms touched
// by its neighbourhood, then the smallest ratio of row product to spread); each
// elimination makes a bag of the atoms over the variable's neighbourhood and
// leaves a placeholder atom over the bag's interface. Bags that contain one
// another, or that one atom covers, are merged; the rest are linked into chains
// whose links are materialised keyed by the variables later bags share.
#include <algorithm>
#include <iterator>
#include <limits>
#include <mutex>
#include <queue>
#include <utility>

#include <absl/container/inlined_vector.h>

#include "common/flat_hash.h"
#include "zarnic/planning/planner.h"
#include "zarnic/relations/db_hash.h"
#include "zarnic/relations/parallel.h"
#include "zarnic/relations/parallel_settings.h"

namespace tovelin::zarnic {
namespace {

using Flags = std::vector<uint8_t>;

bool has(const Flags& f, Variable v) { return v.index() < f.size() && f[v.index()] != 0; }
void set_flag(Flags& f, Variable v) {
    if (v.index() >= f.size()) f.resize(v.index() + 1, 0);
    f[v.index()] = 1;
}

//! A set of variables that empties in constant time (by moving to a new epoch).
class VarMarks {
public:
    void clear() {
        if (++m_epoch == 0) {
            std::fill(m_stamp.begin(), m_stamp.end(), 0);
            m_epoch = 1;
        }
    }
    //! Takes room for the variables below `n` at once.
    void reserve(size_t n) {
        if (m_stamp.size() < n) m_stamp.resize(n, 0);
    }
    bool has(Variable v) const { return v.index() < m_stamp.size() && m_stamp[v.index()] == m_epoch; }
    //! Whether v was new.
    bool insert(Variable v) {
        if (v.index() >= m_stamp.size()) m_stamp.resize(v.index() + 1, 0);
        if (m_stamp[v.index()] == m_epoch) return false;
        m_stamp[v.index()] = m_epoch;
        return true;
    }

private:
    std::vector<uint32_t> m_stamp;
    uint32_t m_epoch = 1;
};

//! The key dependencies indexed by their key variables, built once per query,
//! so that closing a set visits only the dependencies it reaches.
class KeyClosure {
public:
    explicit KeyClosure(const std::vector<KeyDependency>& deps) : m_deps(&deps), m_needed(deps.size(), 0), m_count(deps.size(), 0) {
        for (size_t d = 0; d < deps.size(); ++d) {
            DependencyVars keys = deps[d].key_vars;
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            // A placeholder key is never in a set: the dependency never applies.
            if (std::find(keys.begin(), keys.end(), PLACEHOLDER_VARIABLE) != keys.end()) continue;
            if (keys.empty()) {
                m_unconditional.push_back(d);
                continue;
            }
            m_needed[d] = static_cast<uint32_t>(keys.size());
            for (Variable k : keys) {
                if (k.index() >= m_by_key.size()) m_by_key.resize(k.index() + 1);
                m_by_key[k.index()].push_back(static_cast<uint32_t>(d));
            }
        }
    }

    //! Closes the set `marks` holding `members` (appending what it adds).
    void close(VarMarks& marks, std::vector<Variable>& members) {
        std::vector<Variable>& work = m_work;
        work.assign(members.begin(), members.end());
        auto add_values = [&](size_t d) {
            for (Variable v : (*m_deps)[d].value_vars) {
                if (v == PLACEHOLDER_VARIABLE) continue;  // a placeholder binds nothing
                if (marks.insert(v)) {
                    members.push_back(v);
                    work.push_back(v);
                }
            }
        };
        for (size_t d : m_unconditional) add_values(d);
        std::vector<uint32_t>& touched = m_touched;
        touched.clear();
        while (!work.empty()) {
            Variable v = work.back();
            work.pop_back();
            if (v.index() >= m_by_key.size()) continue;
            for (uint32_t d : m_by_key[v.index()]) {
                if (m_count[d]++ == 0) touched.push_back(d);
                if (m_count[d] == m_needed[d]) add_values(d);
            }
        }
        for (uint32_t d : touched) m_count[d] = 0;
    }

private:
    const std::vector<KeyDependency>* m_deps;
    std::vector<std::vector<uint32_t>> m_by_key;  // by variable: dependencies keyed on it
    std::vector<uint32_t> m_needed;               // distinct key variables per dependency
    std::vector<uint32_t> m_count;                // key variables seen so far, per dependency
    std::vector<size_t> m_unconditional;
    // Scratch of `close`, kept across the closes of one query.
    std::vector<Variable> m_work;
    std::vector<uint32_t> m_touched;
};

uint64_t sat_mul(uint64_t a, uint64_t b, bool& saturated) {
    uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) {
        saturated = true;
        return std::numeric_limits<uint64_t>::max();
    }
    return r;
}

struct Score {
    size_t touching = 0;
    uint64_t product = 1;
    uint64_t spread = 1;
};

//! Whether a has the smaller ratio of row product to spread: the better
//! variable to eliminate of two whose neighbourhoods touch as many atoms (with
//! fewer atoms touched, a variable is better whatever its ratio).
bool smaller_ratio(const Score& a, const Score& b) {
    bool left_sat = false, right_sat = false;
    uint64_t left = sat_mul(a.product, b.spread, left_sat);
    uint64_t right = sat_mul(b.product, a.spread, right_sat);
    if (left_sat) return false;
    return left < right;
}

//! What an elimination read of the column statistics. They enter it only
//! where two scores touch as many atoms and their ratios decide which is
//! better: every other step follows from the query's shape. The trace keeps
//! each such comparison with the columns both scores were made of and its
//! outcome, so another query of the same shape whose statistics give every
//! comparison the same outcome eliminates its variables exactly alike.
struct StatsTrace {
    //! A score: the variable and, in `atoms` from `first`, the query atoms
    //! with a table holding it, in the order their rows were multiplied.
    struct Scored {
        uint32_t var;
        uint32_t first;
        uint32_t count;
    };
    struct Comparison {
        uint32_t a;  //!< the score weighed (by index in `scores`)
        uint32_t b;  //!< the best score so far
        bool a_better;
    };
    std::vector<Scored> scores;
    std::vector<uint32_t> atoms;
    std::vector<Comparison> comparisons;
    //! The variables were chosen by a tournament while the first this many
    //! scores were made, all exact (see `exact_score`); its comparisons are
    //! the ones kept. A query follows the trace only when these scores are
    //! exact for it too.
    uint32_t exact_scores = 0;
};

//! Whether ratios of this score compare exactly with those of any other such
//! score (neither cross product can overflow). Among such scores the ratios
//! order strictly and weakly, and the first best of the variables in order
//! is the same however they are paired off.
bool exact_score(const Score& s) { return s.product <= UINT32_MAX && s.spread <= UINT32_MAX; }

//! Atoms by index. A variable of a rule sits in a few atoms: its list of
//! them stays inline, without an allocation of its own.
using AtomIds = absl::InlinedVector<uint32_t, 4>;

//! Which atoms hold each variable (live atoms only, by index).
using Holders = std::vector<AtomIds>;

void hold(Holders& h, Variable v, size_t atom) {
    if (v.index() >= h.size()) h.resize(v.index() + 1);
    h[v.index()].push_back(static_cast<uint32_t>(atom));
}

std::span<const uint32_t> holders_of(const Holders& h, Variable v) {
    if (v.index() >= h.size()) return {};
    const AtomIds& held = h[v.index()];
    return {held.data(), held.size()};
}

//! The statistics of one variable's column in one of the query's atoms.
struct ColumnStats {
    Variable var;
    uint64_t rows;
    uint64_t distinct;
};

//! An atom of the working query: one of the query's atoms, read in place, or a
//! placeholder over the variables of an eliminated bag's interface.
struct WorkAtom {
    const Atom* query = nullptr;     //!< the query's atom; null for a placeholder
    std::vector<Variable> columns;   //!< a placeholder's variables, by column
    //! The column statistics of a query atom read so far: the atom never
    //! changes, so each of its variables is read from the database once.
    std::vector<ColumnStats> stats;
    bool live = true;

    bool has_table() const { return query != nullptr && query->has_table(); }
    template <typename F>
    void for_each_var(F&& f) const {
        if (query != nullptr) {
            query->for_each_var(f);
            return;
        }
        for (size_t c = 0; c < columns.size(); ++c) f(ColumnId::from_index(c), columns[c]);
    }
};

struct Working {
    //! By variable: the live working atoms it occurs in; a variable without
    //! any has no entry.
    DenseIdMap<Variable, AtomIds> vars;
    std::vector<WorkAtom> atoms;
    Holders holders;  //!< by variable: the live working atoms holding it

    //! Scratch space for scoring, reused by every score.
    VarMarks seen_vars;
    std::vector<Variable> near;
    std::vector<uint32_t> atom_stamp;
    uint32_t epoch = 0;
};

//! The number of distinct live atoms that hold one of `vars`.
size_t atoms_touching(Working& w, std::span<const Variable> vars) {
    if (w.atom_stamp.size() < w.atoms.size()) w.atom_stamp.resize(w.atoms.size(), 0);
    if (++w.epoch == 0) {
        std::fill(w.atom_stamp.begin(), w.atom_stamp.end(), 0);
        w.epoch = 1;
    }
    size_t n = 0;
    for (Variable x : vars) {
        for (uint32_t a : holders_of(w.holders, x)) {
            if (w.atom_stamp[a] == w.epoch) continue;
            w.atom_stamp[a] = w.epoch;
            ++n;
        }
    }
    return n;
}

//! (rows, distinct values) of v's column in the query's atom `atom`.
//! Without a database the table is empty. The distinct values are counted
//! (or read from the column's index when one is built over the same rows)
//! without building the index: which column indexes the join reads depends on
//! the plan these statistics choose, and it probes most columns only through
//! the rows of a key bound before (a triangle query over one table reads the
//! table-wide index of its first column alone). The join builds the ones it
//! reads; the count is the index's count, so the plan is the same either way.
std::pair<uint64_t, uint64_t> column_stats_in(std::vector<ColumnStats>& stats, const Database* db, const Atom& atom,
                                              Variable v) {
    for (const ColumnStats& s : stats)
        if (s.var == v) return {s.rows, s.distinct};
    if (db == nullptr) {
        stats.push_back(ColumnStats{v, 0, 0});
        return {0, 0};
    }
    auto [rows, distinct] = db->column_stats(atom.table, *atom.var_to_column.get(v), false);
    stats.push_back(ColumnStats{v, rows, distinct});
    return {rows, distinct};
}

std::pair<uint64_t, uint64_t> column_stats_of(Working& w, const Database* db, uint32_t atom, Variable v) {
    WorkAtom& at = w.atoms[atom];
    return column_stats_in(at.stats, db, *at.query, v);
}

//! The score of v; with `trace`, the atoms its rows and spread come from are
//! recorded as the trace's next score.
Score score_of(Working& w, const Database* db, Variable v, StatsTrace* trace) {
    Score sc;
    // The neighbourhood: v and every variable sharing an atom with it.
    w.seen_vars.clear();
    w.near.clear();
    w.seen_vars.insert(v);
    w.near.push_back(v);
    for (uint32_t a : *w.vars.get(v)) {
        w.atoms[a].for_each_var([&](ColumnId, Variable x) {
            if (w.seen_vars.insert(x)) w.near.push_back(x);
        });
    }
    sc.touching = atoms_touching(w, w.near);
    if (trace != nullptr)
        trace->scores.push_back(
            StatsTrace::Scored{v.rep, static_cast<uint32_t>(trace->atoms.size()), 0});
    bool sat = false;
    for (uint32_t a : *w.vars.get(v)) {
        if (!w.atoms[a].has_table()) continue;
        auto [rows, distinct] = column_stats_of(w, db, a, v);
        sc.product = sat_mul(sc.product, rows, sat);
        sc.spread = std::max<uint64_t>(sc.spread, distinct);
        if (trace != nullptr) {
            trace->atoms.push_back(a);
            ++trace->scores.back().count;
        }
    }
    return sc;
}

//! Per query atom, the statistics of the column of each variable it holds:
//! every column that scoring the variables reads (each variable is scored at
//! the start, over every atom it occurs in). When there are two or more such
//! columns over large tables, their distinct values are counted side by side
//! on the installed pool first. The statistics are the same either way.
using AtomStats = std::vector<std::vector<ColumnStats>>;

//! Database::column_stats without building the index, kept in `cache` (when
//! there is one) for the table's version and live rows it was read at.
std::pair<size_t, size_t> kept_column_stats(DecompositionCache* cache, const Database& db, TableId table,
                                            ColumnId column);

AtomStats query_column_stats(const PlanningContext& ctx, DecompositionCache* cache) {
    AtomStats out(ctx.atoms.size());
    // Each atom's list takes room for its columns at once.
    for (size_t i = 0; i < ctx.atoms.size(); ++i) {
        const std::optional<Atom>& a = ctx.atoms[i];
        if (!a || !a->has_table()) continue;
        size_t n = 0;
        a->for_each_var([&](ColumnId, Variable) { ++n; });
        out[i].reserve(n);
    }
    auto each_column = [&](auto&& f) {
        ctx.var_info.for_each([&](Variable v, const VarInfo& info) {
            for (const SubAtom& o : info.occurrences) {
                const std::optional<Atom>& a = ctx.atoms[o.atom.index()];
                if (a && a->has_table()) f(o.atom.index(), *a, v);
            }
        });
    };
    if (ctx.db != nullptr && current_num_threads() >= 2) {
        struct StatColumn {
            TableId table;
            ColumnId column;
        };
        std::vector<StatColumn> columns;
        uint64_t rows = 0;
        each_column([&](size_t, const Atom& a, Variable v) {
            const ColumnId col = *a.var_to_column.get(v);
            auto it = std::find_if(columns.begin(), columns.end(),
                                   [&](const StatColumn& c) { return c.table == a.table && c.column == col; });
            if (it != columns.end()) return;
            columns.push_back(StatColumn{a.table, col});
            rows += ctx.db->estimate_size(a.table, std::nullopt);
        });
        if (columns.size() >= 2 && should_run_parallel(rows, parallel_cutoffs().db_level_op_cutoff)) {
            const Database& db = *ctx.db;
            par_for_each(std::span<StatColumn>(columns),
                         [&](size_t, const StatColumn& c) { (void)db.column_stats(c.table, c.column, false); });
        }
    }
    each_column([&](size_t i, const Atom& a, Variable v) {
        std::vector<ColumnStats>& stats = out[i];
        for (const ColumnStats& s : stats)
            if (s.var == v) return;
        if (ctx.db == nullptr) {
            stats.push_back(ColumnStats{v, 0, 0});
            return;
        }
        auto [rows, distinct] = kept_column_stats(cache, *ctx.db, a.table, *a.var_to_column.get(v));
        stats.push_back(ColumnStats{v, rows, distinct});
    });
    return out;
}

//! The atoms and variables of one bag, sparse: a query may have thousands of
//! bags over thousands of atoms.
struct Bag {
    std::vector<std::pair<Variable, VarInfo>> vars;  //!< by increasing variable
    std::vector<uint32_t> atoms;                     //!< the query's atoms, by increasing index

    const VarInfo* var(Variable v) const {
        auto it = std::lower_bound(vars.begin(), vars.end(), v, [](const auto& e, Variable x) { return e.first < x; });
        return it != vars.end() && it->first == v ? &it->second : nullptr;
    }
};

//! Adds to `occ` the occurrences of `from` in atoms it does not name yet.
void add_occurrences(absl::InlinedVector<SubAtom, 2>& occ, const absl::InlinedVector<SubAtom, 2>& from) {
    for (const SubAtom& s : from) {
        bool present = std::any_of(occ.begin(), occ.end(), [&](const SubAtom& o) { return o.atom == s.atom; });
        if (!present) occ.push_back(s);
    }
}

//! Makes `big` the union of both sorted lists in place: the elements of
//! `small` it lacks are found by binary search and merged in from the back,
//! so only the elements after the first new one move.
template <typename T, typename Key, typename Same>
void merge_sorted_in_place(std::vector<T>& big, std::vector<T>& small, Key key, Same same) {
    std::vector<T> fresh;
    auto from = big.begin();
    for (T& e : small) {
        from = std::lower_bound(from, big.end(), key(e), [&](const T& x, const auto& k) { return key(x) < k; });
        if (from != big.end() && !(key(e) < key(*from))) {
            same(*from, e);
        } else {
            fresh.push_back(std::move(e));
        }
    }
    if (fresh.empty()) return;
    size_t i = big.size(), j = fresh.size();
    big.resize(big.size() + fresh.size());
    for (size_t w = big.size(); j > 0;) {
        if (i > 0 && key(fresh[j - 1]) < key(big[i - 1])) {
            big[--w] = std::move(big[--i]);
        } else {
            big[--w] = std::move(fresh[--j]);
        }
    }
}

//! Merges `src` into `target`: the union of their variables and atoms, a
//! variable both hold keeping target's entry with the occurrences of src it
//! lacks after its own. The work is done in the larger bag's lists, so a bag
//! merged into a chain of others costs in its own size, not in the chain's.
void merge_bag_into(Bag& target, Bag&& src) {
    using Entry = std::pair<Variable, VarInfo>;
    auto var = [](const Entry& e) { return e.first; };
    auto atom = [](uint32_t a) { return a; };
    auto no_op = [](uint32_t, uint32_t) {};
    if (src.vars.size() > target.vars.size()) {
        merge_sorted_in_place(src.vars, target.vars, var, [](Entry& in_src, Entry& in_target) {
            VarInfo info = std::move(in_target.second);
            add_occurrences(info.occurrences, in_src.second.occurrences);
            in_src.second = std::move(info);
        });
        target.vars = std::move(src.vars);
    } else {
        merge_sorted_in_place(target.vars, src.vars, var, [](Entry& in_target, Entry& in_src) {
            add_occurrences(in_target.second.occurrences, in_src.second.occurrences);
        });
    }
    if (src.atoms.size() > target.atoms.size()) {
        merge_sorted_in_place(src.atoms, target.atoms, atom, no_op);
        target.atoms = std::move(src.atoms);
    } else {
        merge_sorted_in_place(target.atoms, src.atoms, atom, no_op);
    }
}

//! The bags of eliminating every variable; `stats` are query_column_stats.
//! With `trace`, what the elimination read of them is recorded there.
std::vector<Bag> eliminate(const PlanningContext& ctx, KeyClosure& closure, AtomStats stats, StatsTrace* trace) {
    Working w;
    // The query's atoms are read in place; variables without occurrences take no part.
    w.atoms.resize(ctx.atoms.size());
    for (size_t i = 0; i < ctx.atoms.size(); ++i) {
        if (ctx.atoms[i]) {
            w.atoms[i].query = &*ctx.atoms[i];
            w.atoms[i].stats = std::move(stats[i]);
        } else {
            w.atoms[i].live = false;
        }
    }
    ctx.var_info.for_each([&](Variable v, const VarInfo& info) {
        if (info.occurrences.empty()) return;
        AtomIds held_in;
        held_in.reserve(info.occurrences.size());
        for (const SubAtom& o : info.occurrences) held_in.push_back(static_cast<uint32_t>(o.atom.index()));
        w.vars.insert(v, std::move(held_in));
    });
    // The query's atoms with a table, by variable (for the bags), and the live
    // working atoms, by variable (for scores and absorption).
    Holders table_atoms(ctx.var_info.slot_count());
    w.holders.resize(ctx.var_info.slot_count());
    for (size_t i = 0; i < w.atoms.size(); ++i) {
        if (!w.atoms[i].live) continue;
        w.atoms[i].for_each_var([&](ColumnId, Variable x) {
            hold(w.holders, x, i);
            if (w.atoms[i].has_table()) hold(table_atoms, x, i);
        });
    }

    // Every elimination adds one placeholder atom and takes at least one
    // variable: the scratch below takes its room once.
    const size_t slots = ctx.var_info.slot_count();
    w.atoms.reserve(w.atoms.size() + slots);
    w.atom_stamp.resize(w.atoms.size() + slots, 0);
    w.seen_vars.reserve(slots);
    w.near.reserve(slots);
    std::vector<Bag> bags;
    VarMarks in_s;
    in_s.reserve(slots);
    std::vector<Variable> s_vars;
    s_vars.reserve(slots);
    std::vector<Variable> iface;
    iface.reserve(slots);
    std::vector<uint32_t> candidates;
    std::vector<uint8_t> candidate_mark;
    // Scores by variable. An elimination changes only atoms over S, so only
    // the scores of S and of the variables sharing an atom with S change.
    std::vector<Score> scores(slots);
    std::vector<uint32_t> score_ids(trace != nullptr ? slots : 0);  // by variable: its score's index in the trace
    if (trace != nullptr) {
        // Each variable is scored at the start and again after a few eliminations.
        trace->scores.reserve(4 * slots);
        trace->atoms.reserve(8 * slots);
    }
    auto rescore = [&](Variable v) {
        if (v.index() >= scores.size()) {
            scores.resize(v.index() + 1);
            if (trace != nullptr) score_ids.resize(v.index() + 1);
        }
        if (trace != nullptr) score_ids[v.index()] = static_cast<uint32_t>(trace->scores.size());
        scores[v.index()] = score_of(w, ctx.db, v, trace);
    };
    bool exact = true;
    w.vars.for_each([&](Variable v, const AtomIds&) {
        rescore(v);
        exact = exact && exact_score(scores[v.index()]);
    });
    // Whether `later`, a variable after `earlier`, is the better to eliminate.
    auto better = [&](uint32_t later, uint32_t earlier) {
        const Score& s = scores[later];
        const Score& best = scores[earlier];
        if (s.touching != best.touching) return s.touching < best.touching;
        const bool wins = smaller_ratio(s, best);
        if (trace != nullptr) trace->comparisons.push_back(StatsTrace::Comparison{score_ids[later], score_ids[earlier], wins});
        return wins;
    };
    // With exact scores, a tournament over the variable slots keeps the
    // first best variable: an elimination replays only the matches on the
    // paths of the variables it rescored or took, where scanning every
    // variable took time (and a trace) in the square of a chain's length.
    // Node k plays nodes 2k and 2k+1; leaf `leaves + i` is slot i.
    constexpr uint32_t kNoVar = UINT32_MAX;
    size_t leaves = 2;
    while (leaves < scores.size()) leaves *= 2;
    std::vector<uint32_t> tour;
    auto play = [&](size_t k) {
        const uint32_t l = tour[2 * k], r = tour[2 * k + 1];
        tour[k] = l == kNoVar ? r : r == kNoVar ? l : better(r, l) ? r : l;
    };
    std::vector<uint8_t> replay;
    std::vector<size_t> round, next_round;
    if (exact) {
        if (trace != nullptr) trace->exact_scores = UINT32_MAX;
        tour.assign(2 * leaves, kNoVar);
        w.vars.for_each([&](Variable v, const AtomIds&) { tour[leaves + v.index()] = static_cast<uint32_t>(v.index()); });
        for (size_t k = leaves; k-- > 1;) play(k);
        replay.assign(leaves, 0);
    }
    VarMarks in_affected;
    in_affected.reserve(slots);
    std::vector<Variable> affected;
    affected.reserve(slots);
    for (;;) {
        std::optional<Variable> chosen;
        if (exact) {
            if (tour[1] != kNoVar) chosen = Variable(tour[1]);
        } else {
            w.vars.for_each([&](Variable v, const AtomIds&) {
                if (!chosen || better(static_cast<uint32_t>(v.index()), static_cast<uint32_t>(chosen->index())))
                    chosen = v;
            });
        }
        if (!chosen) break;

        // S: the chosen variable's neighbourhood closed under the key dependencies.
        in_s.clear();
        s_vars.clear();
        in_s.insert(*chosen);
        s_vars.push_back(*chosen);
        for (uint32_t a : *w.vars.get(*chosen)) {
            w.atoms[a].for_each_var([&](ColumnId, Variable x) {
                if (in_s.insert(x)) s_vars.push_back(x);
            });
        }
        closure.close(in_s, s_vars);
        std::sort(s_vars.begin(), s_vars.end());

        // Interface: variables of S that some working atom shares with a variable outside S.
        iface.clear();
        for (Variable x : s_vars) {
            const AtomIds* held_in = w.vars.get(x);
            if (held_in == nullptr) continue;
            bool outside = false;
            for (uint32_t a : *held_in)
                w.atoms[a].for_each_var([&](ColumnId, Variable y) { outside = outside || !in_s.has(y); });
            if (outside) iface.push_back(x);
        }

        in_affected.clear();
        affected.clear();
        for (Variable x : s_vars) {
            if (in_affected.insert(x)) affected.push_back(x);
            for (uint32_t a : holders_of(w.holders, x)) {
                w.atoms[a].for_each_var([&](ColumnId, Variable y) {
                    if (in_affected.insert(y)) affected.push_back(y);
                });
            }
        }

        // Absorb the working atoms whose variables all lie in S (only atoms
        // holding a variable of S can).
        auto gather = [&](const Holders& h, size_t atom_count) {
            candidates.clear();
            if (candidate_mark.size() < atom_count) candidate_mark.resize(atom_count, 0);
            for (Variable x : s_vars) {
                for (uint32_t a : holders_of(h, x)) {
                    if (candidate_mark[a]) continue;
                    candidate_mark[a] = 1;
                    candidates.push_back(a);
                }
            }
            for (uint32_t a : candidates) candidate_mark[a] = 0;
            std::sort(candidates.begin(), candidates.end());
        };
        gather(w.holders, w.atoms.size());
        for (uint32_t i : candidates) {
            if (!w.atoms[i].live) continue;
            bool inside = true;
            w.atoms[i].for_each_var([&](ColumnId, Variable y) { inside = inside && in_s.has(y); });
            if (!inside) continue;
            w.atoms[i].for_each_var([&](ColumnId, Variable y) {
                auto& held = w.holders[y.index()];
                held.erase(std::remove(held.begin(), held.end(), i), held.end());
                AtomIds* held_in = w.vars.get_mut(y);
                if (held_in == nullptr) return;
                held_in->erase(std::remove(held_in->begin(), held_in->end(), i), held_in->end());
                if (held_in->empty()) w.vars.take_if_present(y);
            });
            w.atoms[i].live = false;
        }

        // The placeholder atom over the interface.
        const uint32_t ph = static_cast<uint32_t>(w.atoms.size());
        WorkAtom placeholder;
        placeholder.columns = iface;
        for (Variable x : iface) {
            AtomIds* held_in = w.vars.get_mut(x);
            if (held_in == nullptr) {
                held_in = &w.vars.get_or_insert(x, [&] {
                    AtomIds all;
                    for (const SubAtom& o : ctx.var_info.get(x)->occurrences)
                        all.push_back(static_cast<uint32_t>(o.atom.index()));
                    return all;
                });
            }
            held_in->push_back(ph);
            hold(w.holders, x, ph);
        }
        w.atoms.push_back(std::move(placeholder));
        for (Variable u : affected) {
            if (w.vars.contains(u)) rescore(u);
        }
        // A score that is not exact (a variable whose atoms over an empty
        // table have been taken may multiply larger rows than before) ends
        // the tournament: the variables are scanned from here on.
        if (exact) {
            for (Variable u : affected) {
                if (!w.vars.contains(u) || exact_score(scores[u.index()])) continue;
                exact = false;
                if (trace != nullptr) trace->exact_scores = std::min(trace->exact_scores, score_ids[u.index()]);
            }
        }
        if (exact) {
            // The variables taken leave the tournament; the matches above
            // every changed leaf are played again, a round at a time.
            round.clear();
            for (Variable u : affected) {
                tour[leaves + u.index()] = w.vars.contains(u) ? static_cast<uint32_t>(u.index()) : kNoVar;
                const size_t up = (leaves + u.index()) / 2;
                if (!std::exchange(replay[up], 1)) round.push_back(up);
            }
            while (!round.empty()) {
                next_round.clear();
                for (size_t k : round) {
                    replay[k] = 0;
                    play(k);
                    if (k > 1 && !std::exchange(replay[k / 2], 1)) next_round.push_back(k / 2);
                }
                std::swap(round, next_round);
            }
        }

        // The bag: the query's atoms that hold a variable of S.
        Bag bag;
        gather(table_atoms, ctx.atoms.size());
        bag.atoms = candidates;
        bag.vars.reserve(s_vars.size());
        for (Variable x : s_vars) {
            const VarInfo& full = *ctx.var_info.get(x);
            VarInfo info;
            info.name = full.name;
            info.used_in_rhs = full.used_in_rhs;
            info.defined_in_rhs = full.defined_in_rhs;
            for (const SubAtom& o : full.occurrences) {
                if (std::binary_search(bag.atoms.begin(), bag.atoms.end(), static_cast<uint32_t>(o.atom.index())))
                    info.occurrences.push_back(o);
            }
            bag.vars.emplace_back(x, std::move(info));
        }
        bags.push_back(std::move(bag));
    }
    if (trace != nullptr)
        trace->exact_scores = std::min(trace->exact_scores, static_cast<uint32_t>(trace->scores.size()));
    for (const WorkAtom& a : w.atoms) {
        if (!a.live || !a.has_table()) continue;
        bool any = false;
        a.for_each_var([&](ColumnId, Variable) { any = true; });
        if (any) throw InternalError("All atoms should be put into bags");
    }
    return bags;
}

//! A bag's variables in increasing order.
using BagVars = std::vector<Variable>;

BagVars var_list(const Bag& b) {
    BagVars out;
    out.reserve(b.vars.size());
    for (const auto& [v, info] : b.vars) out.push_back(v);
    return out;
}

size_t shared_count(const BagVars& a, const BagVars& b) {
    size_t n = 0;
    for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++n;
            ++i;
            ++j;
        }
    }
    return n;
}

//! Per query atom, its variables and their closure under the key
//! dependencies, both in increasing order; read once per atom, however often
//! the bags holding it are weighed.
class AtomClosures {
public:
    AtomClosures(const AtomList& atoms, KeyClosure& closure) : m_atoms(atoms), m_closure(closure), m_sets(atoms.size()) {}

    struct Sets {
        std::vector<Variable> own;
        std::vector<Variable> closed;
    };
    //! Null for an atom the query does not hold.
    const Sets* of(uint32_t i) {
        const std::optional<Atom>& a = m_atoms[i];
        if (!a) return nullptr;
        std::optional<Sets>& s = m_sets[i];
        if (!s) {
            s.emplace();
            m_marks.clear();
            s->own.reserve(a->column_to_var.slot_count());
            a->for_each_var([&](ColumnId, Variable v) {
                if (m_marks.insert(v)) s->own.push_back(v);
            });
            s->closed = s->own;
            m_closure.close(m_marks, s->closed);
            std::sort(s->own.begin(), s->own.end());
            std::sort(s->closed.begin(), s->closed.end());
        }
        return &*s;
    }

private:
    const AtomList& m_atoms;
    KeyClosure& m_closure;
    VarMarks m_marks;
    std::vector<std::optional<Sets>> m_sets;
};

//! Whether bag `b` is to be merged into the bag it shares most variables
//! with: one of its atoms' closures holds all its variables, or exactly one
//! of its atoms has all its variables in the bag.
bool merge_candidate(const Bag& b, AtomClosures& closures) {
    auto has = [&](Variable v) { return b.var(v) != nullptr; };
    size_t within = 0;
    for (uint32_t i : b.atoms) {
        const AtomClosures::Sets* s = closures.of(i);
        if (s == nullptr) continue;
        if (b.vars.size() <= s->closed.size()) {
            auto c = s->closed.begin();
            bool all = true;
            for (const auto& [v, info] : b.vars) {
                c = std::lower_bound(c, s->closed.end(), v);
                if (c == s->closed.end() || *c != v) {
                    all = false;
                    break;
                }
            }
            if (all) return true;
        }
        within += std::all_of(s->own.begin(), s->own.end(), has);
    }
    return within == 1;
}

//! Dense numbers for the variables of the bags, for lists by variable.
class BagVarNumbers {
public:
    explicit BagVarNumbers(const std::vector<Bag>& bags) {
        for (const Bag& b : bags)
            for (const auto& [v, info] : b.vars) m_number.try_emplace(v.index(), static_cast<uint32_t>(m_number.size()));
    }
    size_t size() const { return m_number.size(); }
    uint32_t operator()(Variable v) const { return m_number.at(v.index()); }

private:
    FlatHashMap<uint32_t, uint32_t> m_number;
};

//! Merges each bag, in order, with the bags before it (as left by the merges
//! so far) that it contains or that contain it, in their order; the bag
//! grows as it goes and is then placed after them. A bag before it that it
//! contains names one variable of its own (its anchor) that the bag holds,
//! and one that contains it holds its rarest variable, so only the bags
//! listed under its variables are tried, in the order of their places.
bool merge_contained(std::vector<Bag>& bags) {
    const BagVarNumbers number(bags);
    std::vector<std::vector<uint32_t>> holding(number.size()), anchored(number.size());
    std::vector<uint32_t> empty_bags;
    std::vector<Bag> next;
    std::vector<uint8_t> alive;
    std::vector<uint32_t> tried;  // by place in next: the bag last tried against it, plus one
    bool merged = false;
    auto contains = [](const Bag& outer, const Bag& inner) {
        if (inner.vars.size() > outer.vars.size()) return false;
        return std::all_of(inner.vars.begin(), inner.vars.end(),
                           [&](const auto& e) { return outer.var(e.first) != nullptr; });
    };
    std::priority_queue<uint32_t, std::vector<uint32_t>, std::greater<>> places;
    for (size_t at = 0; at < bags.size(); ++at) {
        Bag& b = bags[at];
        const uint32_t mark = static_cast<uint32_t>(at) + 1;
        uint32_t done = 0;  // places below this one are passed
        auto offer = [&](uint32_t k) {
            if (k >= done && alive[k] && tried[k] != mark) {
                tried[k] = mark;
                places.push(k);
            }
        };
        if (b.vars.empty()) {
            // An empty bag is held by any: by the first one there is.
            for (uint32_t k = 0; k < next.size(); ++k)
                if (alive[k]) {
                    offer(k);
                    break;
                }
        } else {
            uint32_t rarest = number(b.vars.front().first);
            for (const auto& [v, info] : b.vars) {
                const uint32_t n = number(v);
                if (holding[n].size() < holding[rarest].size()) rarest = n;
            }
            for (uint32_t k : holding[rarest]) offer(k);
            for (const auto& [v, info] : b.vars)
                for (uint32_t k : anchored[number(v)]) offer(k);
        }
        for (uint32_t k : empty_bags) offer(k);
        while (!places.empty()) {
            const uint32_t k = places.top();
            places.pop();
            done = k + 1;
            if (!contains(b, next[k]) && !contains(next[k], b)) continue;
            std::vector<Variable> gained;
            for (const auto& [v, info] : next[k].vars)
                if (b.var(v) == nullptr) gained.push_back(v);
            const bool was_empty = b.vars.empty();
            merge_bag_into(b, std::move(next[k]));
            alive[k] = 0;
            merged = true;
            if (b.vars.empty()) {
                // Still empty (it took an empty bag): the next bag holds it.
                for (uint32_t j = k + 1; j < next.size(); ++j)
                    if (alive[j]) {
                        offer(j);
                        break;
                    }
                continue;
            }
            // The bags after this place that the grown bag may now contain;
            // those that contain it hold its rarest variable, offered already
            // (an empty bag had none: it now holds what it took).
            for (Variable v : gained)
                for (uint32_t j : anchored[number(v)]) offer(j);
            if (was_empty)
                for (Variable v : gained)
                    for (uint32_t j : holding[number(v)]) offer(j);
        }
        const uint32_t place = static_cast<uint32_t>(next.size());
        if (b.vars.empty()) {
            empty_bags.push_back(place);
        } else {
            uint32_t anchor = number(b.vars.front().first);
            for (const auto& [v, info] : b.vars) {
                const uint32_t n = number(v);
                if (anchored[n].size() < anchored[anchor].size()) anchor = n;
                holding[n].push_back(place);
            }
            anchored[anchor].push_back(place);
        }
        next.push_back(std::move(b));
        alive.push_back(1);
        tried.push_back(0);
    }
    bags.clear();
    for (size_t k = 0; k < next.size(); ++k)
        if (alive[k]) bags.push_back(std::move(next[k]));
    return merged;
}

//! Merges each bag that is a merge candidate, in order, into the first bag
//! sharing the most variables with it (none shared: it stays), the merged
//! bag taking the later one's place. The bags sharing a variable are found
//! through lists by variable, and the merged bag is listed under the larger
//! one's entry: it is listed again only under the smaller one's variables.
bool merge_covered(std::vector<Bag>& bags, AtomClosures& closures) {
    const size_t n = bags.size();
    const BagVarNumbers number(bags);
    // Entries are kept by number; the place of each and the entry at each place.
    std::vector<uint32_t> place_of(n), at_place(n);
    std::vector<uint8_t> alive(n, 1);
    std::vector<std::vector<uint32_t>> holding(number.size());
    for (uint32_t e = 0; e < n; ++e) {
        place_of[e] = at_place[e] = e;
        for (const auto& [v, info] : bags[e].vars) holding[number(v)].push_back(e);
    }
    std::vector<uint32_t> shared(n, 0);
    std::vector<uint32_t> met;
    bool merged = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (!alive[i]) continue;
        const uint32_t e = at_place[i];
        if (!merge_candidate(bags[e], closures)) continue;
        met.clear();
        for (const auto& [v, info] : bags[e].vars)
            for (uint32_t o : holding[number(v)]) {
                if (o == e || !alive[place_of[o]] || at_place[place_of[o]] != o) continue;
                if (shared[o]++ == 0) met.push_back(o);
            }
        uint32_t best = 0, best_count = 0;
        for (uint32_t o : met) {
            const uint32_t c = shared[o];
            shared[o] = 0;
            if (c > best_count || (c == best_count && place_of[o] < place_of[best])) {
                best = o;
                best_count = c;
            }
        }
        if (best_count == 0) continue;
        const uint32_t lo_place = std::min(i, place_of[best]), hi_place = std::max(i, place_of[best]);
        const uint32_t lo = at_place[lo_place], hi = at_place[hi_place];
        // The merged bag is kept under the entry with more variables.
        const uint32_t keep = bags[lo].vars.size() > bags[hi].vars.size() ? lo : hi;
        const uint32_t other = keep == lo ? hi : lo;
        for (const auto& [v, info] : bags[other].vars)
            if (bags[keep].var(v) == nullptr) holding[number(v)].push_back(keep);
        merge_bag_into(bags[hi], std::move(bags[lo]));
        if (keep != hi) std::swap(bags[keep], bags[hi]);
        alive[lo_place] = 0;
        at_place[hi_place] = keep;
        place_of[keep] = hi_place;
        merged = true;
    }
    std::vector<Bag> out;
    for (uint32_t p = 0; p < n; ++p)
        if (alive[p]) out.push_back(std::move(bags[at_place[p]]));
    bags = std::move(out);
    return merged;
}

void merge_bags(std::vector<Bag>& bags, const AtomList& atoms, KeyClosure& closure) {
    AtomClosures closures(atoms, closure);
    for (bool merged = true; merged;) {
        merged = merge_contained(bags);
        merged = merge_covered(bags, closures) || merged;
    }
}

//! The output bags of the chains, in materialisation order.
std::vector<Bag> chains(std::vector<Bag> bags) {
    size_t n = bags.size();
    std::vector<std::optional<size_t>> parent(n);
    std::vector<std::vector<size_t>> children(n);
    std::vector<BagVars> vsets(n);
    for (size_t i = 0; i < n; ++i) vsets[i] = var_list(bags[i]);
    for (size_t i = 0; i < n; ++i) {
        size_t best_count = 0;
        for (size_t j = i + 1; j < n; ++j) {
            size_t c = shared_count(vsets[i], vsets[j]);
            if (c > best_count) {
                best_count = c;
                parent[i] = j;
            }
        }
        if (parent[i]) children[*parent[i]].push_back(i);
    }
    // Atom sets as sorted atom indices; T(i) = A(i) with the T of every child.
    // Children come before their parent, so a child's T is final when read.
    using AtomSet = std::vector<uint32_t>;
    std::vector<AtomSet> a_set(n), t_set(n);
    std::vector<std::optional<size_t>> chosen(n);
    auto unite = [](const AtomSet& a, const AtomSet& b) {
        AtomSet out;
        out.reserve(a.size() + b.size());
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
        return out;
    };
    std::vector<size_t> cost(n, 0);
    for (size_t i = 0; i < n; ++i) {
        a_set[i] = bags[i].atoms;
        t_set[i] = a_set[i];
        for (size_t c : children[i]) t_set[i] = unite(t_set[i], t_set[c]);
        cost[i] = t_set[i].size();
        for (size_t c : children[i]) {
            AtomSet others = a_set[i];
            for (size_t c2 : children[i])
                if (c2 != c) others = unite(others, t_set[c2]);
            size_t m = std::max(cost[c], others.size());
            if (m <= cost[i]) {
                cost[i] = m;
                chosen[i] = c;
            }
        }
        // Only the parent reads a child's T.
        for (size_t c : children[i]) AtomSet().swap(t_set[c]);
    }
    std::vector<uint8_t> visited(n, 0);
    std::vector<Bag> out;
    auto absorb_subtree = [&](Bag& into, size_t root) {
        std::vector<size_t> stack{root};
        while (!stack.empty()) {
            size_t b = stack.back();
            stack.pop_back();
            visited[b] = 1;
            for (size_t c : children[b]) stack.push_back(c);
            merge_bag_into(into, std::move(bags[b]));
        }
    };
    for (size_t p = n; p-- > 0;) {
        if (visited[p]) continue;
        size_t cur = p;
        for (;;) {
            visited[cur] = 1;
            Bag bag = std::move(bags[cur]);
            for (size_t c : children[cur])
                if (!chosen[cur] || c != *chosen[cur]) absorb_subtree(bag, c);
            out.push_back(std::move(bag));
            if (!chosen[cur]) break;
            cur = *chosen[cur];
        }
    }
    std::reverse(out.begin(), out.end());
    return out;
}

//! The shape of a query, as words: its atoms (whether each holds a table,
//! its variables by column), its variables' occurrences and its key
//! dependencies. Counts come before their lists, so two keys are equal only
//! when all of these are. With a StatsTrace of the same shape it decides the
//! bags.
std::vector<uint64_t> decomposition_key(const PlanningContext& ctx) {
    std::vector<uint64_t> key;
    key.reserve(16 * ctx.atoms.size() + 4 * ctx.var_info.slot_count());
    auto counted = [&](auto&& body) {
        const size_t at = key.size();
        key.push_back(0);
        key[at] = body();
    };
    key.push_back(ctx.atoms.size());
    for (const std::optional<Atom>& a : ctx.atoms) {
        key.push_back(!a ? 0 : a->has_table() ? 2 : 1);
        if (!a) continue;
        counted([&] {
            uint64_t n = 0;
            a->for_each_var([&](ColumnId c, Variable v) {
                key.push_back(c.index());
                key.push_back(v.index());
                ++n;
            });
            return n;
        });
    }
    counted([&] {
        uint64_t n = 0;
        ctx.var_info.for_each([&](Variable v, const VarInfo& info) {
            key.push_back(v.index());
            key.push_back(info.occurrences.size());
            for (const SubAtom& o : info.occurrences) {
                key.push_back(o.atom.index());
                key.push_back(o.vars.size());
                for (ColumnId c : o.vars) key.push_back(c.index());
            }
            ++n;
        });
        return n;
    });
    auto vars = [&](const DependencyVars& list) {
        key.push_back(list.size());
        for (Variable v : list) key.push_back(v.index());
    };
    key.push_back(ctx.key_dependencies->size());
    for (const KeyDependency& d : *ctx.key_dependencies) {
        vars(d.key_vars);
        vars(d.value_vars);
    }
    return key;
}

//! Whether the statistics give every comparison of the trace its outcome
//! (the trace of a query of the same shape as `ctx`).
bool follows_trace(const StatsTrace& trace, const PlanningContext& ctx, AtomStats& stats,
                   std::vector<Score>& scores) {
    scores.resize(trace.scores.size());
    for (size_t i = 0; i < trace.scores.size(); ++i) {
        const StatsTrace::Scored& t = trace.scores[i];
        Score sc;
        bool sat = false;
        for (uint32_t k = t.first; k < t.first + t.count; ++k) {
            const uint32_t a = trace.atoms[k];
            auto [rows, distinct] = column_stats_in(stats[a], ctx.db, *ctx.atoms[a], Variable(t.var));
            sc.product = sat_mul(sc.product, rows, sat);
            sc.spread = std::max<uint64_t>(sc.spread, distinct);
        }
        if (i < trace.exact_scores && !exact_score(sc)) return false;
        scores[i] = sc;
    }
    for (const StatsTrace::Comparison& c : trace.comparisons)
        if (smaller_ratio(scores[c.a], scores[c.b]) != c.a_better) return false;
    return true;
}

struct KeyHash {
    size_t operator()(const std::vector<uint64_t>& key) const {
        DbHasher h;
        for (uint64_t w : key) h.write_word(w);
        return h.finish();
    }
};

}  // namespace

//! By decomposition key, the decompositions made of queries of that shape:
//! each with the trace of its elimination and its chained bags (none when
//! fewer than two bags resulted).
struct DecompositionCache::Impl {
    //! Past this many decompositions no more are kept (a query's plan is made
    //! once: the cache only saves the elimination of shapes seen before).
    static constexpr size_t kMaxEntries = 4096;
    //! Nor past this many of one shape (each is weighed at every lookup of the shape).
    static constexpr size_t kMaxPerShape = 16;
    struct Made {
        StatsTrace trace;
        std::shared_ptr<const std::optional<std::vector<Bag>>> bags;
    };
    std::mutex lock;
    FlatHashMap<std::vector<uint64_t>, std::vector<Made>, KeyHash> bags;
    size_t made = 0;
    //! The statistics of a column as last read, by table and column. They
    //! stand while the table keeps its version and its number of live rows:
    //! the count of distinct values follows the version alone, so reading it
    //! again gives the same numbers. The rules planned in one run read the
    //! same columns over and over between writes.
    struct ReadStats {
        TableVersion version;
        size_t rows = 0;
        size_t distinct = 0;
    };
    std::mutex stats_lock;
    FlatHashMap<uint64_t, ReadStats> stats;
};

DecompositionCache::DecompositionCache() : m_impl(std::make_unique<Impl>()) {}
DecompositionCache::~DecompositionCache() = default;

size_t DecompositionCache::shapes() const {
    const std::lock_guard<std::mutex> guard(m_impl->lock);
    return m_impl->made;
}

namespace {

std::pair<size_t, size_t> kept_column_stats(DecompositionCache* cache, const Database& db, TableId table,
                                            ColumnId column) {
    if (cache == nullptr) return db.column_stats(table, column, false);
    DecompositionCache::Impl& impl = cache->impl();
    const Table& t = db.get_table(table);
    const TableVersion version = t.version();
    const size_t live = t.len();
    const uint64_t key = uint64_t(table.index()) << 32 | column.index();
    {
        const std::lock_guard<std::mutex> guard(impl.stats_lock);
        auto it = impl.stats.find(key);
        if (it != impl.stats.end() && it->second.version == version && it->second.rows == live)
            return {it->second.rows, it->second.distinct};
    }
    auto [rows, distinct] = db.column_stats(table, column, false);
    const std::lock_guard<std::mutex> guard(impl.stats_lock);
    impl.stats[key] = DecompositionCache::Impl::ReadStats{version, rows, distinct};
    return {rows, distinct};
}

//! The query's bags in materialisation order, or none when fewer than two
//! result: made by eliminating its variables, merging and chaining the bags,
//! or, through `cache`, taken from a query of the same shape whose
//! elimination the statistics of this one would follow step by step. The
//! bags' own records of each variable (name, whether the actions read or
//! define it) come from this query.
std::optional<std::vector<Bag>> chained_bags(const PlanningContext& ctx, KeyClosure& closure,
                                             DecompositionCache* cache) {
    AtomStats stats = query_column_stats(ctx, cache);
    std::vector<uint64_t> key;
    StatsTrace trace;
    if (cache != nullptr) {
        key = decomposition_key(ctx);
        std::shared_ptr<const std::optional<std::vector<Bag>>> seen;
        {
            const std::lock_guard<std::mutex> guard(cache->impl().lock);
            auto it = cache->impl().bags.find(key);
            if (it != cache->impl().bags.end()) {
                std::vector<Score> scores;
                for (const DecompositionCache::Impl::Made& m : it->second) {
                    if (!follows_trace(m.trace, ctx, stats, scores)) continue;
                    seen = m.bags;
                    break;
                }
            }
        }
        if (seen) {
            if (!*seen) return std::nullopt;
            std::vector<Bag> out = **seen;
            for (Bag& b : out) {
                for (auto& [v, info] : b.vars) {
                    const VarInfo& full = *ctx.var_info.get(v);
                    info.name = full.name;
                    info.used_in_rhs = full.used_in_rhs;
                    info.defined_in_rhs = full.defined_in_rhs;
                }
            }
            return out;
        }
    }
    std::vector<Bag> bags = eliminate(ctx, closure, std::move(stats), cache != nullptr ? &trace : nullptr);
    merge_bags(bags, ctx.atoms, closure);
    std::optional<std::vector<Bag>> out;
    if (bags.size() >= 2) out = chains(std::move(bags));
    if (cache != nullptr) {
        DecompositionCache::Impl& impl = cache->impl();
        const std::lock_guard<std::mutex> guard(impl.lock);
        if (impl.made < DecompositionCache::Impl::kMaxEntries) {
            std::vector<DecompositionCache::Impl::Made>& made = impl.bags[std::move(key)];
            if (made.size() < DecompositionCache::Impl::kMaxPerShape) {
                made.push_back({std::move(trace), std::make_shared<const std::optional<std::vector<Bag>>>(out)});
                ++impl.made;
            }
        }
    }
    return out;
}

bool binds_any(const JoinStage& s, const VarList& vars) {
    bool hit = false;
    s.for_each_bound([&](Variable v) { hit = hit || std::find(vars.begin(), vars.end(), v) != vars.end(); });
    return hit;
}

}  // namespace

JoinStages hoist_lookup_stages(const JoinStages& stages) {
    return hoist_lookup_stages(std::vector<JoinStage>(stages.instrs->begin(), stages.instrs->end()));
}

JoinStages hoist_lookup_stages(std::vector<JoinStage> list) {
    for (size_t i = 1; i < list.size(); ++i) {
        if (list[i].kind != JoinStage::Kind::FusedIntersectMat || list[i].mode.kind != AtomAccess::Kind::Lookup) continue;
        if (!list[i].bind.empty() || !list[i].to_intersect.empty())
            throw InternalError("assertion failed: bind.is_empty() && to_intersect.is_empty()");
        size_t k = i;
        while (k > 0 && !binds_any(list[k - 1], list[k].mode.vars)) {
            std::swap(list[k - 1], list[k]);
            --k;
        }
    }
    return JoinStages{std::make_shared<const std::vector<JoinStage>>(std::move(list))};
}

std::optional<Plan> decompose_query(PlanningContext& ctx, std::optional<bool> strategy, ActionId action,
                                    DecompositionCache* cache) {
    KeyClosure closure(*ctx.key_dependencies);
    std::optional<std::vector<Bag>> chained = chained_bags(ctx, closure, cache);
    if (!chained) return std::nullopt;
    std::vector<Bag>& order = *chained;

    std::vector<size_t> bags_left(ctx.var_info.slot_count(), 0);
    for (const Bag& b : order) {
        for (const auto& [v, info] : b.vars) {
            if (v.index() >= bags_left.size()) bags_left.resize(v.index() + 1, 0);
            ++bags_left[v.index()];
        }
    }

    Plan plan;
    plan.kind = Plan::Kind::Materialized;
    plan.action = action;
    Flags earlier_keys;
    std::vector<uint8_t> claimed;
    // An atom that several bags share has one prefilter: its group is the
    // same in each, and every run of the plan re-adds each group it lists.
    std::vector<uint8_t> filtered(ctx.atoms.size(), 0);
    for (size_t i = 0; i < order.size(); ++i) {
        Bag& bag = order[i];
        MatPlan mat;
        for (auto& [v, info] : bag.vars) {
            if (--bags_left[v.index()] > 0) {
                mat.key_vars.push_back(v);
                info.used_in_rhs = true;
            } else if (info.used_in_rhs || has(earlier_keys, v)) {
                mat.vars.push_back(v);
                info.used_in_rhs = true;
            }
        }
        auto in_bag = [&](Variable v) { return bag.var(v) != nullptr; };
        std::vector<JoinStage> lookups;
        std::optional<JoinStage> key_only;
        for (size_t c = plan.mats.size(); c-- > 0;) {
            const MatPlan& child = plan.mats[c];
            if (claimed[c] || child.key_vars.empty()) continue;
            if (!std::all_of(child.key_vars.begin(), child.key_vars.end(), in_bag))
                continue;
            claimed[c] = 1;
            JoinStage st;
            st.kind = JoinStage::Kind::FusedIntersectMat;
            st.mat = MatId::from_index(c);
            if (key_only) {
                st.mode.kind = AtomAccess::Kind::Lookup;
                st.mode.vars = child.key_vars;
                lookups.push_back(std::move(st));
                continue;
            }
            st.mode.kind = AtomAccess::Kind::KeyOnly;
            for (size_t k = 0; k < child.key_vars.size(); ++k)
                st.bind.emplace_back(ColumnId::from_index(k), child.key_vars[k]);
            for (size_t k = 0; k < child.key_vars.size(); ++k) {
                for (const SubAtom& s : bag.var(child.key_vars[k])->occurrences) {
                    auto it = std::find_if(st.to_intersect.begin(), st.to_intersect.end(),
                                           [&](const auto& e) { return e.first.to_index.atom == s.atom; });
                    if (it == st.to_intersect.end()) {
                        st.to_intersect.emplace_back();
                        it = std::prev(st.to_intersect.end());
                        it->first.to_index.atom = s.atom;
                    }
                    for (ColumnId col : s.vars) {
                        it->first.to_index.vars.push_back(col);
                        it->second.push_back(ColumnId::from_index(k));
                    }
                }
            }
            key_only = std::move(st);
        }
        // The bag's atoms are lent to its context and taken back once its
        // stages are planned (the stages and prefilters hold copies of what
        // they read); bags share atoms, but are planned one after the other.
        PlanningContext bag_ctx{{}, AtomList(ctx.atoms.size()), ctx.key_dependencies, ctx.db};
        // The bag's variables come in increasing order: the last one goes in
        // first, so that the map takes its room once.
        if (!bag.vars.empty()) bag_ctx.var_info.insert(bag.vars.back().first, std::move(bag.vars.back().second));
        for (size_t k = 0; k + 1 < bag.vars.size(); ++k)
            bag_ctx.var_info.insert(bag.vars[k].first, std::move(bag.vars[k].second));
        for (uint32_t a : bag.atoms) bag_ctx.atoms[a] = std::move(ctx.atoms[a]);
        auto [prefilters, stages] = plan_stages(bag_ctx, strategy);
        for (uint32_t a : bag.atoms) ctx.atoms[a] = std::move(bag_ctx.atoms[a]);
        if (key_only) stages.insert(stages.begin(), std::move(*key_only));
        for (JoinStage& l : lookups) stages.push_back(std::move(l));
        mat.stages = hoist_lookup_stages(std::move(stages));
        for (Variable v : mat.key_vars) set_flag(earlier_keys, v);
        for (ConstraintGroup& g : prefilters)
            if (!std::exchange(filtered[g.atom.index()], 1)) plan.prefilters.push_back(std::move(g));
        plan.mats.push_back(std::move(mat));
        claimed.push_back(0);
    }

    // An atom without variables is in no bag; its prefilter still decides whether
    // the rule can match at all.
    for (size_t i = 0; i < ctx.atoms.size(); ++i) {
        const std::optional<Atom>& a = ctx.atoms[i];
        if (!a || !a->has_table() || a->constraints.fast.empty()) continue;
        bool any = false;
        a->for_each_var([&](ColumnId, Variable) { any = true; });
        if (!any)
            plan.prefilters.push_back(ConstraintGroup{{a->constraints.fast.begin(), a->constraints.fast.end()},
                                                      a->constraints.subset, AtomId::from_index(i)});
    }

    std::vector<JoinStage> top;
    Flags bound;
    for (size_t m = plan.mats.size(); m-- > 0;) {
        const MatPlan& mat = plan.mats[m];
        JoinStage st;
        st.kind = JoinStage::Kind::FusedIntersectMat;
        st.mat = MatId::from_index(m);
        for (size_t k = 0; k < mat.vars.size(); ++k)
            if (!has(bound, mat.vars[k])) st.bind.emplace_back(ColumnId::from_index(k), mat.vars[k]);
        if (st.bind.empty()) continue;
        if (m + 1 == plan.mats.size()) {
            st.mode.kind = AtomAccess::Kind::Full;
        } else {
            st.mode.kind = AtomAccess::Kind::Value;
            st.mode.vars = mat.key_vars;
        }
        for (const auto& [c, v] : st.bind) set_flag(bound, v);
        top.push_back(std::move(st));
    }
    plan.atoms = std::make_shared<const AtomList>(std::move(ctx.atoms));
    plan.stages = hoist_lookup_stages(std::move(top));
    return plan;
}

}  // namespace tovelin::zarnic
