// zarnic/query/decompose.cpp - bag decomposition into materialised sub-plans.
//
// Variables are eliminated one at a time, cheapest first (fewest atoms touched
// by its neighbourhood, then the smallest ratio of row product to spread); each
// elimination makes a bag of the atoms over the variable's neighbourhood and
// leaves a placeholder atom over the bag's interface. Bags that contain one
// another, or that one atom covers, are merged; the rest are linked into chains
// whose links are materialised keyed by the variables later bags share.
#include <algorithm>
#include <limits>

#include "zarnic/query/planner.h"

namespace tovelin::zarnic {
namespace {

using Flags = std::vector<uint8_t>;

// An index past the end counts as unset, so flag sets of different lengths can be compared without
// first resizing them.
bool has(const Flags& f, Variable v) { return v.index() < f.size() && f[v.index()] != 0; }
void set_flag(Flags& f, Variable v) {
    if (v.index() >= f.size()) f.resize(v.index() + 1, 0);
    f[v.index()] = 1;
}

// On overflow the result is clamped to the largest uint64_t and the flag is raised. The flag is
// never cleared here, so the caller must start it at false.
uint64_t sat_mul(uint64_t a, uint64_t b, bool& saturated) {
    uint64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r)) {
        saturated = true;
        return std::numeric_limits<uint64_t>::max();
    }
    return r;
}

// The defaults are neutral: a product and a spread of 1 leave the ratio at 1 when no table atom
// contributes to either.
struct Score {
    size_t touching = 0;
    uint64_t product = 1;
    uint64_t spread = 1;
};

//! Whether a is a better variable to eliminate than b.
bool better(const Score& a, const Score& b) {
    // The count of touched atoms decides first; the ratio only breaks ties between equal counts.
    if (a.touching != b.touching) return a.touching < b.touching;
    bool left_sat = false, right_sat = false;
    // Cross-multiplying compares product / spread without division. With a at 100 / 10 and b at 60
    // / 3, left is 300 and right is 600, so a (ratio 10) beats b (ratio 20).
    uint64_t left = sat_mul(a.product, b.spread, left_sat);
    uint64_t right = sat_mul(b.product, a.spread, right_sat);
    // A saturated left side has no usable order, so a is not preferred. Equal ratios also give
    // false, which leaves the current best in place.
    if (left_sat) return false;
    return left < right;
}

// The shrinking copy of the query that elimination works on. Absorbed atoms are reset in place and
// placeholders are appended, so an AtomId stays a valid index into atoms throughout.
struct Working {
    DenseIdMap<Variable, VarInfo> vars;
    AtomList atoms;
};

// Gathers v and every variable that shares a working atom with it. Each occurrence is dereferenced
// unchecked, so it must name an atom that has not been reset; eliminate() drops occurrences before
// it resets their atom.
Flags neighbourhood(const Working& w, Variable v) {
    Flags n;
    set_flag(n, v);
    for (const SubAtom& s : w.vars.get(v)->occurrences)
        w.atoms[s.atom.index()]->for_each_var([&](ColumnId, Variable x) { set_flag(n, x); });
    return n;
}

// Placeholders count towards touching, because they stand for joins already made, but they add
// nothing to product or spread.
Score score_of(const Working& w, const Database& db, Variable v) {
    Score sc;
    Flags n = neighbourhood(w, v);
    for (const std::optional<Atom>& a : w.atoms) {
        if (!a) continue;
        bool touches = false;
        a->for_each_var([&](ColumnId, Variable x) { touches = touches || has(n, x); });
        sc.touching += touches;
    }
    bool sat = false;
    for (const SubAtom& s : w.vars.get(v)->occurrences) {
        const Atom& a = *w.atoms[s.atom.index()];
        // A placeholder has no table and hence no column statistics to read.
        if (!a.has_table()) continue;
        auto [rows, distinct] = db.column_stats(a.table, *a.var_to_column.get(v));
        sc.product = sat_mul(sc.product, rows, sat);
        sc.spread = std::max<uint64_t>(sc.spread, distinct);
    }
    return sc;
}

// One group of the query's variables with the atoms that constrain them. An atom may also hold
// variables that are not in vars, since it joins the bag as soon as it touches one of them.
struct Bag {
    DenseIdMap<Variable, VarInfo> vars;
    AtomList atoms;  // query atoms at their own positions

    Flags var_set() const {
        Flags f;
        vars.for_each([&](Variable v, const VarInfo&) { set_flag(f, v); });
        return f;
    }
    size_t var_count() const {
        size_t n = 0;
        vars.for_each([&](Variable, const VarInfo&) { ++n; });
        return n;
    }
};

// Unites variables, occurrences and atoms. Both bags keep atoms at their query positions, so equal
// indexes mean the same atom and the target's copy can stay. Atoms are moved out of src, which
// must not be used afterwards.
void merge_bag_into(Bag& target, Bag&& src) {
    src.vars.for_each([&](Variable v, const VarInfo& info) {
        VarInfo* t = target.vars.get_mut(v);
        if (t == nullptr) {
            target.vars.insert(v, info);
            return;
        }
        for (const SubAtom& s : info.occurrences) {
            // Comparing the atom alone is enough: both lists are filtered from the same query
            // variable info, so equal atoms carry equal columns.
            bool present = std::any_of(t->occurrences.begin(), t->occurrences.end(),
                                       [&](const SubAtom& o) { return o.atom == s.atom; });
            if (!present) t->occurrences.push_back(s);
        }
    });
    if (target.atoms.size() < src.atoms.size()) target.atoms.resize(src.atoms.size());
    for (size_t i = 0; i < src.atoms.size(); ++i)
        if (src.atoms[i] && !target.atoms[i]) target.atoms[i] = std::move(src.atoms[i]);
}

// Flags of a beyond b's length must be unset for a to be a subset. The empty set is a subset of
// every set.
bool subset_of(const Flags& a, const Flags& b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] && (i >= b.size() || !b[i])) return false;
    return true;
}

size_t shared_count(const Flags& a, const Flags& b) {
    size_t n = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += (a[i] && b[i]);
    return n;
}

// Each round picks a variable, makes a bag around it and replaces the atoms inside by one
// placeholder. The loop ends because all atoms of the chosen variable lie within its
// neighbourhood: they are absorbed, its occurrences run out, and it leaves w.vars for good.
std::vector<Bag> eliminate(const PlanningContext& ctx) {
    Working w{ctx.var_info, ctx.atoms};
    // Variables without occurrences take no part.
    DenseIdMap<Variable, VarInfo> kept;
    w.vars.for_each([&](Variable v, const VarInfo& info) {
        if (!info.occurrences.empty()) kept.insert(v, info);
    });
    w.vars = std::move(kept);

    std::vector<Bag> bags;
    for (;;) {
        std::optional<Variable> chosen;
        Score best;
        w.vars.for_each([&](Variable v, const VarInfo&) {
            Score s = score_of(w, *ctx.db, v);
            // Since better() is strict, the first variable visited wins a tie.
            if (!chosen || better(s, best)) {
                chosen = v;
                best = s;
            }
        });
        if (!chosen) break;

        // The closure can bring in variables that do not share an atom with the chosen one, and
        // also variables eliminated in earlier rounds.
        Flags s_set = close_under_key_dependencies(*ctx.key_dependencies, neighbourhood(w, *chosen));
        std::vector<Variable> s_vars;
        for (size_t i = 0; i < s_set.size(); ++i)
            if (s_set[i]) s_vars.push_back(Variable::from_index(i));

        // Interface: variables of S that some working atom shares with a variable outside S.
        std::vector<Variable> iface;
        // With atoms R(x, y) and S(y, z), eliminating x gives the set {x, y}. S ties y to z, which
        // is outside, so the interface is {y}; x occurs only in R and is left out.
        for (Variable x : s_vars) {
            const VarInfo* info = w.vars.get(x);
            // A variable that an earlier round eliminated has no working atoms left, so it cannot
            // reach outside the set.
            if (info == nullptr) continue;
            bool outside = false;
            for (const SubAtom& s : info->occurrences)
                w.atoms[s.atom.index()]->for_each_var([&](ColumnId, Variable y) { outside = outside || !has(s_set, y); });
            if (outside) iface.push_back(x);
        }

        // Absorb the working atoms whose variables all lie in S.
        for (size_t i = 0; i < w.atoms.size(); ++i) {
            if (!w.atoms[i]) continue;
            // An atom without variables passes this test too and is absorbed in the first round,
            // as is a placeholder with an empty interface in the round after its own.
            bool inside = true;
            w.atoms[i]->for_each_var([&](ColumnId, Variable y) { inside = inside && has(s_set, y); });
            if (!inside) continue;
            AtomId id = AtomId::from_index(i);
            w.atoms[i]->for_each_var([&](ColumnId, Variable y) {
                VarInfo* info = w.vars.get_mut(y);
                if (info == nullptr) return;
                auto& occ = info->occurrences;
                // The occurrences must go before the atom is reset, because scoring and
                // neighbourhood() follow them into w.atoms without a check.
                occ.erase(std::remove_if(occ.begin(), occ.end(), [&](const SubAtom& s) { return s.atom == id; }),
                          occ.end());
                // Taking the variable out ends its part in the elimination; info and occ must not
                // be touched after this.
                if (occ.empty()) w.vars.take_if_present(y);
            });
            w.atoms[i].reset();
        }

        // The placeholder atom over the interface.
        Atom ph;
        // The id is the index that emplace_back will give the placeholder below, so nothing may be
        // appended to w.atoms in between.
        AtomId ph_id = AtomId::from_index(w.atoms.size());
        for (size_t c = 0; c < iface.size(); ++c) {
            // Column c of the placeholder holds iface[c]. Sharing this one atom makes the
            // interface variables neighbours of each other, so a later round that eliminates one
            // of them has the others in its set.
            ph.insert_var_column(iface[c], ColumnId::from_index(c));
            VarInfo* info = w.vars.get_mut(iface[c]);
            if (info == nullptr) info = &w.vars.get_or_insert(iface[c], [&] { return *ctx.var_info.get(iface[c]); });
            info->occurrences.push_back(SubAtom{ph_id, {ColumnId::from_index(c)}});
        }
        w.atoms.emplace_back(std::move(ph));

        // The bag: the query's atoms that hold a variable of S.
        Bag bag;
        // The bag is filled from the query's atoms rather than the working ones. An atom absorbed
        // in an earlier round is therefore taken again wherever it shares a variable, and
        // placeholders never get into a bag.
        bag.atoms.resize(ctx.atoms.size());
        for (size_t i = 0; i < ctx.atoms.size(); ++i) {
            const std::optional<Atom>& a = ctx.atoms[i];
            if (!a || !a->has_table()) continue;
            bool touches = false;
            a->for_each_var([&](ColumnId, Variable y) { touches = touches || has(s_set, y); });
            if (touches) bag.atoms[i] = a;
        }
        for (Variable x : s_vars) {
            VarInfo info = *ctx.var_info.get(x);
            auto& occ = info.occurrences;
            // Later steps look up each occurrence's atom in the bag, so occurrences whose atom was
            // not taken are dropped.
            occ.erase(std::remove_if(occ.begin(), occ.end(), [&](const SubAtom& s) { return !bag.atoms[s.atom.index()]; }),
                      occ.end());
            bag.vars.insert(x, std::move(info));
        }
        bags.push_back(std::move(bag));
    }
    // Every table atom with variables must have been absorbed by now; one left over would be
    // missing from the plan's joins.
    for (const std::optional<Atom>& a : w.atoms) {
        if (!a || !a->has_table()) continue;
        bool any = false;
        a->for_each_var([&](ColumnId, Variable) { any = true; });
        if (any) throw InternalError("All atoms should be put into bags");
    }
    return bags;
}

// A bag is worth merging when one atom's variables, closed under the key dependencies, cover it,
// or when exactly one of its atoms lies wholly inside it. For variables {x, y} and atoms R(x, y)
// and S(y, z), R covers the bag, so the result is true.
bool merge_candidate(const Bag& b, const std::vector<KeyDependency>& deps) {
    Flags vars = b.var_set();
    size_t within = 0;
    for (const std::optional<Atom>& a : b.atoms) {
        if (!a) continue;
        Flags own;
        bool all_in = true;
        a->for_each_var([&](ColumnId, Variable v) {
            set_flag(own, v);
            all_in = all_in && has(vars, v);
        });
        if (subset_of(vars, close_under_key_dependencies(deps, own))) return true;
        within += all_in;
    }
    return within == 1;
}

// Repeats both passes until neither merges anything, because a grown bag may newly contain another
// or stop being a candidate. Each merge removes one bag, so the loop ends.
void merge_bags(std::vector<Bag>& bags, const std::vector<KeyDependency>& deps) {
    for (bool merged = true; merged;) {
        merged = false;
        std::vector<Bag> next;
        for (Bag& b : bags) {
            Flags bv = b.var_set();
            for (size_t k = 0; k < next.size();) {
                Flags xv = next[k].var_set();
                if (subset_of(xv, bv) || subset_of(bv, xv)) {
                    merge_bag_into(b, std::move(next[k]));
                    next.erase(next.begin() + static_cast<ptrdiff_t>(k));
                    // The merged bag may have gained variables, so its set is computed again
                    // before the next comparison. The index k stays put because the erase moved
                    // the next bag into its place.
                    bv = b.var_set();
                    merged = true;
                } else {
                    ++k;
                }
            }
            next.push_back(std::move(b));
        }
        bags = std::move(next);
        for (size_t i = 0; i < bags.size();) {
            if (!merge_candidate(bags[i], deps)) {
                ++i;
                continue;
            }
            Flags bv = bags[i].var_set();
            size_t best = 0, best_count = 0;
            for (size_t j = 0; j < bags.size(); ++j) {
                if (j == i) continue;
                size_t c = shared_count(bv, bags[j].var_set());
                if (c > best_count) {
                    best = j;
                    best_count = c;
                }
            }
            // A bag that shares no variable with another stays separate, even if it is a
            // candidate.
            if (best_count == 0) {
                ++i;
                continue;
            }
            // The lower bag goes into the higher one. Erasing position lo shifts the higher bag
            // down by one: with lo 1 and hi 3, the target is then at 2, hence hi - 1.
            size_t lo = std::min(i, best), hi = std::max(i, best);
            Bag removed = std::move(bags[lo]);
            bags.erase(bags.begin() + static_cast<ptrdiff_t>(lo));
            merge_bag_into(bags[hi - 1], std::move(removed));
            merged = true;
        }
    }
}

//! The output bags of the chains, in materialisation order.
std::vector<Bag> chains(std::vector<Bag> bags) {
    // A bag's parent is the later bag that shares the most variables with it, the earliest such
    // bag on a tie. Children thus have smaller indexes than their parent, and the ascending loop
    // below finds their costs already computed.
    size_t n = bags.size();
    std::vector<std::optional<size_t>> parent(n);
    std::vector<std::vector<size_t>> children(n);
    std::vector<Flags> vsets(n);
    for (size_t i = 0; i < n; ++i) vsets[i] = bags[i].var_set();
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
    // Atom sets by AtomId flags; T(i) = A(i) with the T of every child.
    std::vector<Flags> a_set(n), t_set(n);
    std::vector<std::optional<size_t>> chosen(n);
    auto unite = [](Flags& into, const Flags& f) {
        if (into.size() < f.size()) into.resize(f.size(), 0);
        for (size_t k = 0; k < f.size(); ++k) into[k] |= f[k];
    };
    auto count = [](const Flags& f) { return static_cast<size_t>(std::count(f.begin(), f.end(), 1)); };
    std::vector<size_t> cost(n, 0);
    for (size_t i = 0; i < n; ++i) {
        a_set[i].assign(bags[i].atoms.size(), 0);
        for (size_t k = 0; k < bags[i].atoms.size(); ++k) a_set[i][k] = bags[i].atoms[k].has_value();
        t_set[i] = a_set[i];
        for (size_t c : children[i]) unite(t_set[i], t_set[c]);
        // The starting cost is that of folding the whole subtree into one bag. Linking to child c
        // instead costs the larger of c's own cost and the atoms of this bag with all other child
        // subtrees folded in.
        cost[i] = count(t_set[i]);
        for (size_t c : children[i]) {
            Flags others = a_set[i];
            for (size_t c2 : children[i])
                if (c2 != c) unite(others, t_set[c2]);
            size_t m = std::max(cost[c], count(others));
            // For a bag with atoms {2, 3} and a leaf child with {0, 1}, folding costs 4 and
            // linking costs max(2, 2) = 2, so the child is linked. A tie also prefers linking, and
            // among equal children the last one wins.
            if (m <= cost[i]) {
                cost[i] = m;
                chosen[i] = c;
            }
        }
    }
    std::vector<uint8_t> visited(n, 0);
    std::vector<Bag> out;
    // Folds root and everything below it into one bag. Marking each as visited keeps the outer
    // loop from starting a chain at a bag that has been moved from.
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
    // Parents have higher indexes than their children, so going down, an unvisited bag is a root;
    // its descendants are then all linked or absorbed before their own turn comes.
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
    // Chains were written from the root down. Reversing puts each link before the bag that joins
    // with it, so its materialisation exists when it is needed.
    std::reverse(out.begin(), out.end());
    return out;
}

bool binds_any(const JoinStage& s, const VarList& vars) {
    bool hit = false;
    s.for_each_bound([&](Variable v) { hit = hit || std::find(vars.begin(), vars.end(), v) != vars.end(); });
    return hit;
}

}  // namespace

// Moves each lookup up to just behind the last stage that binds one of its variables, so that it
// filters before further stages multiply the rows. For stages binding x, y and z and then a lookup
// on x, the lookup ends up second. The input list may be shared and is copied, not changed.
JoinStages hoist_lookup_stages(const JoinStages& stages) {
    std::vector<JoinStage> list(stages.instrs->begin(), stages.instrs->end());
    for (size_t i = 1; i < list.size(); ++i) {
        if (list[i].kind != JoinStage::Kind::FusedIntersectMat || list[i].mode.kind != AtomAccess::Kind::Lookup) continue;
        // Moving a stage past others is sound only if no stage depends on it, so a lookup must
        // neither bind nor intersect.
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

std::optional<Plan> decompose_query(const PlanningContext& ctx, std::optional<bool> strategy, ActionId action) {
    std::vector<Bag> bags = eliminate(ctx);
    merge_bags(bags, *ctx.key_dependencies);
    // With a single bag there is nothing to materialise separately, so the caller gets no plan.
    if (bags.size() < 2) return std::nullopt;
    std::vector<Bag> order = chains(std::move(bags));

    // Counts how many bags still to come hold each variable; the loop below counts it down to tell
    // a variable's last bag from its earlier ones.
    std::vector<size_t> bags_left(ctx.var_info.slot_count(), 0);
    for (const Bag& b : order)
        b.vars.for_each([&](Variable v, const VarInfo&) {
            if (v.index() >= bags_left.size()) bags_left.resize(v.index() + 1, 0);
            ++bags_left[v.index()];
        });

    Plan plan;
    plan.kind = Plan::Kind::Materialized;
    plan.action = action;
    Flags earlier_keys;
    // Runs parallel to plan.mats: set once a later bag filters by that materialisation, so each
    // one is joined into at most one later bag.
    std::vector<uint8_t> claimed;
    for (size_t i = 0; i < order.size(); ++i) {
        Bag& bag = order[i];
        MatPlan mat;
        bag.vars.for_each_mut([&](Variable v, VarInfo& info) {
            // For bags {x, y} and then {y, z}, with x and z used by the action, the first bag is
            // keyed by y and stores x. In the second bag y has no bags left but was an earlier
            // key, so the bag stores y and z.
            if (--bags_left[v.index()] > 0) {
                mat.key_vars.push_back(v);
                // The materialisation needs this variable even when the action does not, so it is
                // marked as used before the bag's stages are planned.
                info.used_in_rhs = true;
            } else if (info.used_in_rhs || has(earlier_keys, v)) {
                mat.vars.push_back(v);
                info.used_in_rhs = true;
            }
        });
        // Taken now because bag.vars is moved into the planning context further down.
        Flags bag_vars = bag.var_set();
        std::vector<JoinStage> lookups;
        std::optional<JoinStage> key_only;
        // The newest unclaimed materialisation whose keys all lie in this bag drives the join by
        // binding those keys; further ones can only check keys that are bound by then, so they
        // become lookups.
        for (size_t c = plan.mats.size(); c-- > 0;) {
            const MatPlan& child = plan.mats[c];
            if (claimed[c] || child.key_vars.empty()) continue;
            if (!std::all_of(child.key_vars.begin(), child.key_vars.end(), [&](Variable v) { return has(bag_vars, v); }))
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
                for (const SubAtom& s : bag.vars.get(child.key_vars[k])->occurrences) {
                    // Groups the key columns by atom so that each atom is narrowed once on all of
                    // them. For keys (y, z) and an atom with z in column 0 and y in column 1, the
                    // atom's columns are [1, 0] and the matching key columns are [0, 1].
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
        PlanningContext bag_ctx{std::move(bag.vars), std::move(bag.atoms), ctx.key_dependencies, ctx.db};
        auto [prefilters, stages] = plan_stages(bag_ctx, strategy);
        // The key-only stage goes first because it binds the keys. Lookups are appended at the
        // end, where their variables are bound, and hoisting then moves each as early as it can
        // go.
        if (key_only) stages.insert(stages.begin(), std::move(*key_only));
        for (JoinStage& l : lookups) stages.push_back(std::move(l));
        mat.stages = hoist_lookup_stages(JoinStages{std::make_shared<const std::vector<JoinStage>>(std::move(stages))});
        for (Variable v : mat.key_vars) set_flag(earlier_keys, v);
        for (ConstraintGroup& g : prefilters) plan.prefilters.push_back(std::move(g));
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
        if (!any) plan.prefilters.push_back(ConstraintGroup{a->constraints.fast, a->constraints.subset, AtomId::from_index(i)});
    }

    std::vector<JoinStage> top;
    Flags bound;
    // Reads the materialisations from last to first. A key variable is stored by the last bag that
    // holds it, so it is bound before any earlier materialisation is looked up by it.
    for (size_t m = plan.mats.size(); m-- > 0;) {
        const MatPlan& mat = plan.mats[m];
        JoinStage st;
        st.kind = JoinStage::Kind::FusedIntersectMat;
        st.mat = MatId::from_index(m);
        for (size_t k = 0; k < mat.vars.size(); ++k)
            if (!has(bound, mat.vars[k])) st.bind.emplace_back(ColumnId::from_index(k), mat.vars[k]);
        // A materialisation that adds no new variable needs no stage here.
        if (st.bind.empty()) continue;
        // In the example of {x, y} and {y, z}, the last materialisation is read in full and binds
        // y and z; the first is then looked up by y and binds x.
        if (m + 1 == plan.mats.size()) {
            st.mode.kind = AtomAccess::Kind::Full;
        } else {
            st.mode.kind = AtomAccess::Kind::Value;
            st.mode.vars = mat.key_vars;
        }
        for (const auto& [c, v] : st.bind) set_flag(bound, v);
        top.push_back(std::move(st));
    }
    plan.atoms = std::make_shared<const AtomList>(ctx.atoms);
    plan.stages = hoist_lookup_stages(JoinStages{std::make_shared<const std::vector<JoinStage>>(std::move(top))});
    return plan;
}

}  // namespace tovelin::zarnic
