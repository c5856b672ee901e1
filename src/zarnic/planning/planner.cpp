// zarnic/planning/planner.cpp - the plain stage planner and the choice of plan.
#include "zarnic/planning/planner.h"

#include <algorithm>
#include <map>

#include "common/flat_hash.h"

namespace tovelin::zarnic {
namespace {

// An atom that a stage must check besides its first one. positions[i] is the index in the
// request's `vars` of the variable that column sub.vars[i] must equal, so the two lists have the
// same length.
struct Candidate {
    SubAtom sub;
    KeyPositions positions;
};

// What build_stage turns into one stage. `first` becomes the cover or the first scan.
// per_atom_stages adds to `vars` and first.vars in step, so that entry i of one belongs to entry i
// of the other.
struct StageRequest {
    std::vector<Candidate> others;
    SubAtom first;
    absl::InlinedVector<Variable, 1> vars;
};

//! What the stage planner reads of a query: its variables and atoms, held elsewhere.
struct PlanView {
    // References only: the variables and atoms must outlive the view and stay in place while
    // stages are made from it.
    const DenseIdMap<Variable, VarInfo>& var_info;
    const AtomList& atoms;
};

const Atom& atom_at(const PlanView& ctx, AtomId a) {
    TOVELIN_ASSERT(a.index() < ctx.atoms.size() && ctx.atoms[a.index()].has_value(),
                   "a plan names an atom that the query does not hold");
    return *ctx.atoms[a.index()];
}

// Hands out an atom's slow constraints on the first call for that atom and an empty list
// afterwards, so that one plan checks them once, at the first stage that touches the atom. If x
// and then y are bound from R, the scan for x carries R's slow constraints and the scan for y
// carries none. `taken` must be shared by all stages of a plan and start as zeros.
ConstraintVec take_slow_constraints(const PlanView& ctx, std::vector<uint8_t>& taken, AtomId a) {
    if (taken[a.index()]) return {};
    taken[a.index()] = 1;
    return atom_at(ctx, a).constraints.slow;
}

JoinStage build_stage(const PlanView& ctx, std::vector<uint8_t>& taken, const StageRequest& req) {
    JoinStage st;
    // One variable with other atoms to check becomes an Intersect. Several variables, or a single
    // atom, become a FusedIntersect. For R(x, y) and S(y), a request for x and y covers R, binds x
    // and y from its columns 0 and 1, and checks S with position 1.
    if (req.vars.size() == 1 && !req.others.empty()) {
        st.kind = JoinStage::Kind::Intersect;
        st.var = req.vars[0];
        st.scans.push_back({req.first.atom, req.first.vars.at(0), take_slow_constraints(ctx, taken, req.first.atom)});
        for (const Candidate& c : req.others)
            st.scans.push_back({c.sub.atom, c.sub.vars.at(0), take_slow_constraints(ctx, taken, c.sub.atom)});
        return st;
    }
    st.kind = JoinStage::Kind::FusedIntersect;
    st.cover = ScanSpec{req.first, take_slow_constraints(ctx, taken, req.first.atom)};
    const Atom& cover = atom_at(ctx, req.first.atom);
    // `bind` must follow the order of req.vars, because the candidates' positions are indexes into
    // that order and are copied into to_intersect unchanged.
    for (Variable v : req.vars) {
        const ColumnId* c = cover.var_to_column.get(v);
        TOVELIN_ASSERT(c != nullptr, "a stage binds a variable that its cover atom does not hold");
        st.bind.emplace_back(*c, v);
    }
    for (const Candidate& c : req.others)
        st.to_intersect.emplace_back(ScanSpec{c.sub, take_slow_constraints(ctx, taken, c.sub.atom)}, c.positions);
    return st;
}

//! Merges later single-atom FusedIntersect stages into the first such stage of the same atom.
void fuse_single_atom_stages(std::vector<JoinStage>& stages) {
    // A lone stage scans one atom and checks no other, so its scan can be folded into an earlier
    // scan of the same atom.
    auto lone = [](const JoinStage& s) { return s.kind == JoinStage::Kind::FusedIntersect && s.to_intersect.empty(); };
    // The first such stage of each atom, by its place among the stages kept.
    FlatHashMap<uint32_t, size_t> first_of_atom;
    size_t kept = 0;
    for (size_t i = 0; i < stages.size(); ++i) {
        if (lone(stages[i])) {
            // The place recorded is `kept`, not i, because a fresh stage falls through and is
            // moved to that slot below. A later stage of the same atom can then find it through
            // it->second.
            auto [it, fresh] = first_of_atom.try_emplace(stages[i].cover.to_index.atom.index(), kept);
            if (!fresh) {
                // The slot it->second is below `kept`, so it already holds its stage in final
                // position. Lone stages R:a, an Intersect on x, and R:b become R:a,b followed by
                // x. Columns, constraints and bindings are all appended in stage order, and the
                // merged stage itself is not kept.
                JoinStage& into = stages[it->second];
                const JoinStage& moved = stages[i];
                into.cover.to_index.vars.insert(into.cover.to_index.vars.end(), moved.cover.to_index.vars.begin(),
                                                moved.cover.to_index.vars.end());
                into.cover.constraints.insert(into.cover.constraints.end(), moved.cover.constraints.begin(),
                                              moved.cover.constraints.end());
                into.bind.insert(into.bind.end(), moved.bind.begin(), moved.bind.end());
                continue;
            }
        }
        // The test avoids moving a stage onto itself, which happens as long as nothing has been
        // merged.
        if (kept != i) stages[kept] = std::move(stages[i]);
        ++kept;
    }
    stages.erase(stages.begin() + static_cast<ptrdiff_t>(kept), stages.end());
}

//! Whether the join binds v for its own sake: two atoms hold it or the actions read it.
bool joined_or_read(const VarInfo& info) {
    // With two or more occurrences the variable is bound even if no action reads it, since the
    // atoms must agree on it. A variable in no atom is not bound, even if it is marked as read.
    size_t n = info.occurrences.size();
    return n >= 2 || (n == 1 && info.used_in_rhs);
}

//! The variables a per-variable plan binds, in increasing order: those joined
//! or read, then for each atom that holds none of them its first variable.
std::vector<Variable> bound_variables(const PlanView& ctx) {
    std::vector<Variable> order;
    order.reserve(ctx.var_info.slot_count());
    // Marks atoms that hold a bound variable. An atom left unmarked would get no stage at all, so
    // nothing would test whether it has a matching row.
    std::vector<uint8_t> covered(ctx.atoms.size(), 0);
    ctx.var_info.for_each([&](Variable v, const VarInfo& info) {
        if (!joined_or_read(info)) return;
        order.push_back(v);
        for (const SubAtom& s : info.occurrences) covered[s.atom.index()] = 1;
    });
    ctx.var_info.for_each([&](Variable v, const VarInfo& info) {
        if (info.occurrences.size() != 1 || info.used_in_rhs) return;
        AtomId a = info.occurrences[0].atom;
        if (covered[a.index()]) return;
        covered[a.index()] = 1;
        order.push_back(v);
    });
    return order;
}

//! One stage per variable of `order`, over every atom that holds it.
void per_variable_stages(const PlanView& ctx, std::vector<uint8_t>& taken, std::span<const Variable> order,
                         std::vector<JoinStage>& out) {
    out.reserve(out.size() + order.size());
    for (Variable v : order) {
        // Dereferenced without a check: `order` may hold only variables that var_info knows, as
        // the lists made by bound_variables and order_from_atom do.
        const VarInfo& info = *ctx.var_info.get(v);
        if (info.occurrences.size() > 1) {
            // An Intersect over the atoms in occurrence order (build_stage's
            // own, without the request).
            JoinStage& st = out.emplace_back();
            st.kind = JoinStage::Kind::Intersect;
            st.var = v;
            for (const SubAtom& s : info.occurrences)
                st.scans.push_back({s.atom, s.vars.at(0), take_slow_constraints(ctx, taken, s.atom)});
            continue;
        }
        // A variable held by one atom gives a FusedIntersect without further atoms, the form that
        // the fusing step at the end can merge.
        StageRequest req;
        req.first = info.occurrences[0];
        req.vars.push_back(v);
        for (size_t k = 1; k < info.occurrences.size(); ++k)
            req.others.push_back({info.occurrences[k], KeyPositions(info.occurrences[k].vars.size(), ColumnId(0))});
        out.push_back(build_stage(ctx, taken, req));
    }
    // Merging moves a binding to an earlier stage. That is sound here because a lone stage's
    // variable occurs in no other atom, so no stage in between depends on it.
    fuse_single_atom_stages(out);
}

void per_variable_order(const PlanView& ctx, std::vector<uint8_t>& taken, std::vector<JoinStage>& out) {
    per_variable_stages(ctx, taken, bound_variables(ctx), out);
}

//! The variables of `bound` (bound_variables(ctx)) in the order a join that
//! starts from `first` reaches them: the atoms in breadth-first order over
//! shared variables from `first` (the lower index first among atoms reached
//! together), each atom's variables in column order; what no path reaches
//! keeps its place after them.
std::vector<Variable> order_from_atom(const PlanView& ctx, std::span<const Variable> bound, AtomId first) {
    // For R(x, y), S(y, z), T(z, x) as atoms 0, 1, 2 and a start at S, the first level gives y and
    // z and reaches R and T; R then adds x, so the order is y, z, x. `wanted` keeps out variables
    // that the plan does not bind.
    std::vector<uint8_t> wanted(ctx.var_info.slot_count(), 0);
    for (Variable v : bound) wanted[v.index()] = 1;
    std::vector<uint8_t> placed(wanted.size(), 0);
    std::vector<uint8_t> reached(ctx.atoms.size(), 0);
    std::vector<Variable> order;
    order.reserve(bound.size());
    std::vector<AtomId> level{first}, next;
    // Atoms are marked as soon as they are queued, here and below, so an atom reached through two
    // variables enters one level only and the search ends on cyclic queries.
    reached[first.index()] = 1;
    while (!level.empty()) {
        next.clear();
        for (AtomId a : level) {
            atom_at(ctx, a).for_each_var([&](ColumnId, Variable v) {
                if (v.index() >= wanted.size()) return;
                const VarInfo* info = ctx.var_info.get(v);
                if (info == nullptr) return;
                if (wanted[v.index()] && !placed[v.index()]) {
                    placed[v.index()] = 1;
                    order.push_back(v);
                }
                for (const SubAtom& s : info->occurrences) {
                    if (reached[s.atom.index()]) continue;
                    reached[s.atom.index()] = 1;
                    next.push_back(s.atom);
                }
            });
        }
        // Atoms are found in the order of variables and occurrences; sorting makes the lower index
        // go first, so that the result does not depend on how the level above was walked.
        std::sort(next.begin(), next.end());
        std::swap(level, next);
    }
    // Atoms in a separate part of the query are not reached from `first`. Their variables must
    // still be bound, so they are added in the order of `bound`.
    for (Variable v : bound)
        if (!placed[v.index()]) order.push_back(v);
    return order;
}

// Picks atoms until all others have no unbound variable left, taking one with the most unbound
// variables each time. For R(x, y), S(y, z), T(z) the counts are 2, 2, 1: S is picked as the last
// of its bucket, R falls to 1, T falls to 0 and is dropped, then R is picked. T needs no stage of
// its own, as a stage that binds z checks it. With sizes R 100 and S 10 the result is S, R.
std::vector<AtomId> greedy_cover_order(const PlanView& ctx, const std::vector<size_t>& sizes) {
    size_t nvars = ctx.var_info.slot_count();
    std::vector<std::vector<uint8_t>> unbound(ctx.atoms.size());
    std::vector<size_t> count(ctx.atoms.size(), 0);
    std::vector<uint8_t> in_map(ctx.atoms.size(), 0);
    std::map<size_t, std::vector<AtomId>> by_count;
    for (size_t i = 0; i < ctx.atoms.size(); ++i) {
        if (!ctx.atoms[i]) continue;
        unbound[i].assign(nvars, 0);
        ctx.atoms[i]->for_each_var([&](ColumnId, Variable v) {
            // The flag makes a variable count once per atom, however many of its columns hold it.
            if (v.index() < nvars && !unbound[i][v.index()]) {
                unbound[i][v.index()] = 1;
                ++count[i];
            }
        });
        by_count[count[i]].push_back(AtomId::from_index(i));
        in_map[i] = 1;
    }
    // An emptied bucket is erased at once, because the main loop takes the last bucket and reads
    // its back element without testing for emptiness.
    auto remove_from = [&](size_t c, AtomId a) {
        auto& set = by_count[c];
        set.erase(std::find(set.begin(), set.end(), a));
        if (set.empty()) by_count.erase(c);
    };
    std::vector<uint8_t> bound(nvars, 0);
    std::vector<AtomId> picked;
    while (!by_count.empty()) {
        auto top = std::prev(by_count.end());
        // The atom is copied out and the count is passed by value, since remove_from may erase the
        // very bucket that `top` points to.
        AtomId a = top->second.back();
        remove_from(top->first, a);
        in_map[a.index()] = 0;
        picked.push_back(a);
        for (size_t v = 0; v < nvars; ++v) {
            // Only variables that this pick binds for the first time lower counts.
            if (!unbound[a.index()][v] || bound[v]) continue;
            const VarInfo* info = ctx.var_info.get(Variable::from_index(v));
            if (info == nullptr) continue;
            for (const SubAtom& s : info->occurrences) {
                size_t b = s.atom.index();
                if (!unbound[b][v]) continue;
                unbound[b][v] = 0;
                // `old` is the bucket the atom sits in now, so it must be read before the count
                // drops. The picked atom's own count falls here as well, but it has already left
                // the buckets and stops at the next test.
                size_t old = count[b]--;
                if (!in_map[b]) continue;
                remove_from(old, s.atom);
                if (count[b] == 0)
                    in_map[b] = 0;
                else
                    by_count[count[b]].push_back(s.atom);
            }
        }
        ctx.atoms[a.index()]->for_each_var([&](ColumnId, Variable v) {
            if (v.index() < nvars) bound[v.index()] = 1;
        });
    }
    // The order of picking is discarded. Sorting by id first and then stably by size puts small
    // start sets in front and leaves atoms of equal size in id order.
    std::sort(picked.begin(), picked.end());
    std::stable_sort(picked.begin(), picked.end(),
                     [&](AtomId x, AtomId y) { return sizes[x.index()] < sizes[y.index()]; });
    return picked;
}

void per_atom_stages(const PlanView& ctx, std::vector<uint8_t>& taken, std::span<const AtomId> order,
                     std::vector<JoinStage>& out) {
    // Holds the variables bound by earlier stages. It grows on demand, because an atom may name a
    // variable beyond the slots of var_info.
    std::vector<uint8_t> bound(ctx.var_info.slot_count(), 0);
    for (AtomId a : order) {
        const Atom& atom = atom_at(ctx, a);
        StageRequest req;
        req.first.atom = a;
        std::vector<std::pair<AtomId, KeyPositions>> others;  // columns per other atom, in first-seen order
        atom.for_each_var([&](ColumnId c, Variable v) {
            // A variable bound by an earlier stage is skipped, since that stage already had this
            // atom among its others and checked the column there.
            if (v.index() < bound.size() && bound[v.index()]) return;
            if (v.index() >= bound.size()) bound.resize(v.index() + 1, 0);
            bound[v.index()] = 1;
            req.vars.push_back(v);
            req.first.vars.push_back(c);
            const VarInfo* info = ctx.var_info.get(v);
            if (info == nullptr) return;
            // The other atoms come from the occurrences, not from `order`, so atoms that
            // greedy_cover_order dropped are checked as well. Columns of one atom are gathered in
            // one entry, to be looked up by one index over several columns.
            for (const SubAtom& s : info->occurrences) {
                if (s.atom == a) continue;
                auto it = std::find_if(others.begin(), others.end(), [&](const auto& e) { return e.first == s.atom; });
                if (it == others.end()) {
                    others.emplace_back();
                    it = std::prev(others.end());
                    it->first = s.atom;
                }
                it->second.insert(it->second.end(), s.vars.begin(), s.vars.end());
            }
        });
        // With no new variable there is nothing to scan for, and a stage without bindings would be
        // useless.
        if (req.vars.empty()) continue;
        for (auto& [b, cols] : others) {
            const Atom& other = atom_at(ctx, b);
            Candidate cand{SubAtom{b, {cols.begin(), cols.end()}}, {}};
            // Columns are turned into positions through the variables they hold. If the stage
            // binds x, y, z from R and the other atom is S(z, x), the columns gathered are 1, 0
            // and the positions 0, 2. The search finds its variable because each column was
            // gathered for one in req.vars.
            for (ColumnId c : cols) {
                const Variable* v = other.column_to_var.get(c);
                TOVELIN_ASSERT(v != nullptr, "an index column that holds no variable");
                auto pos = std::find(req.vars.begin(), req.vars.end(), *v);
                cand.positions.push_back(ColumnId::from_index(static_cast<size_t>(pos - req.vars.begin())));
            }
            req.others.push_back(std::move(cand));
        }
        out.push_back(build_stage(ctx, taken, req));
    }
}

}  // namespace

std::pair<std::vector<ConstraintGroup>, std::vector<JoinStage>> plan_stages(const PlanningContext& ctx,
                                                                            std::optional<bool> strategy) {
    std::vector<ConstraintGroup> prefilters;
    // Rows in each atom's start subset, by atom index; empty slots stay 0. Only the greedy order
    // reads them.
    std::vector<size_t> sizes(ctx.atoms.size(), 0);
    for (size_t i = 0; i < ctx.atoms.size(); ++i) {
        const std::optional<Atom>& a = ctx.atoms[i];
        if (!a) continue;
        sizes[i] = a->constraints.subset.size();
        // Fast constraints leave the plan here as prefilters with the subset they select. Slow
        // ones are attached to stages through take_slow_constraints, so each kind is handed over
        // by one route.
        if (!a->constraints.fast.empty())
            prefilters.push_back(ConstraintGroup{{a->constraints.fast.begin(), a->constraints.fast.end()},
                                                 a->constraints.subset, AtomId::from_index(i)});
    }
    const PlanView view{ctx.var_info, ctx.atoms};
    std::vector<uint8_t> taken(ctx.atoms.size(), 0);
    std::vector<JoinStage> stages;
    // The choice rests on whether a strategy is given, not on its value.
    if (!strategy) {
        per_variable_order(view, taken, stages);
    } else {
        // Greedy cover order; an explicit false takes the same order.
        std::vector<AtomId> order = greedy_cover_order(view, sizes);
        per_atom_stages(view, taken, order, stages);
    }
    return {std::move(prefilters), std::move(stages)};
}

// Repeats passes until one adds nothing, as a dependency may be listed before the one that
// completes its key. With y to z listed ahead of x to y and a set of x, pass one adds y, pass two
// adds z, and pass three changes nothing. It ends because each further pass needs a new variable
// from a finite list. A dependency without key variables applies at once. `set` is a copy, so the
// caller's own stays as it was.
std::vector<uint8_t> close_under_key_dependencies(std::span<const KeyDependency> deps, std::vector<uint8_t> set) {
    auto has = [&](Variable v) { return v.index() < set.size() && set[v.index()] != 0; };
    for (bool changed = true; changed;) {
        changed = false;
        for (const KeyDependency& d : deps) {
            if (!std::all_of(d.key_vars.begin(), d.key_vars.end(), has)) continue;
            for (Variable v : d.value_vars) {
                if (v == PLACEHOLDER_VARIABLE || has(v)) continue;  // a placeholder binds nothing
                if (v.index() >= set.size()) set.resize(v.index() + 1, 0);
                set[v.index()] = 1;
                changed = true;
            }
        }
    }
    return set;
}

namespace {

//! The database's decompositions, made by its first plan.
const std::shared_ptr<DecompositionCache>& decompositions_of(const Database& db) {
    return db.decompositions([] { return std::make_shared<DecompositionCache>(); });
}

//! Whether every table the atoms read holds no row.
bool tables_empty(const AtomList& atoms, const Database& db) {
    // Atoms without a table are passed over, and the first table with a row ends the search.
    for (const std::optional<Atom>& a : atoms)
        if (a && a->has_table() && db.get_table(a->table).len() != 0) return false;
    return true;
}

}  // namespace

Plan plan_query(Query query, const Database& db, std::shared_ptr<DeferredSplit>* deferred) {
    PlanningContext ctx{std::move(query.var_info), std::move(query.atoms),
                        std::make_shared<const std::vector<KeyDependency>>(std::move(query.key_dependencies)), &db};
    // Clears what the caller's pointer held, so that a non-null value afterwards means that this
    // call left a decomposition for later.
    if (deferred) deferred->reset();
    size_t filled = 0;
    for (const auto& a : ctx.atoms) filled += a.has_value();
    bool defer = false;
    // A decomposition is considered from three atoms on; the count skips empty slots, so two atoms
    // in a list of five take the plain path.
    if (!query.no_decomposition && filled > 2) {
        // The split is put off only if the caller can receive it and all tables are empty.
        // Otherwise it is tried now, and when decompose_query returns nothing, control falls
        // through to the plain plan.
        if (deferred && tables_empty(ctx.atoms, db)) {
            defer = true;
        } else if (std::optional<Plan> p = decompose_query(ctx, query.strategy, query.action, decompositions_of(db).get())) {
            return std::move(*p);
        }
    }
    auto [prefilters, stages] = plan_stages(ctx, query.strategy);
    // The atoms may be moved only after plan_stages, which reads them by reference. From here the
    // list is shared and constant, so the deferred split and the plan can hold the same one.
    auto atoms = std::make_shared<const AtomList>(std::move(ctx.atoms));
    if (defer) {
        // The plain plan reads the variables only while its stages are made:
        // the decomposition left for later takes them over, and shares the atoms.
        *deferred = std::make_shared<DeferredSplit>(
            DeferredSplit{PlanningContext{std::move(ctx.var_info), {}, ctx.key_dependencies, nullptr}, atoms,
                          query.strategy, query.action, decompositions_of(db)});
    }
    // Built whole: a plan made empty first would make an atom and a stage
    // list of its own only to drop them.
    return Plan{Plan::Kind::Join,
                std::move(prefilters),
                {},
                std::move(atoms),
                JoinStages{std::make_shared<const std::vector<JoinStage>>(std::move(stages))},
                query.action,
                nullptr};
}

std::optional<Plan> decompose_deferred(DeferredSplit& deferred) {
    // The decomposition takes its atoms apart as it goes: each attempt starts
    // from the plain plan's, so that one stopped half way (out of memory, here
    // or in what the caller makes of the plan) leaves nothing broken behind.
    deferred.ctx.atoms = *deferred.atoms;
    return decompose_query(deferred.ctx, deferred.strategy, deferred.action, deferred.cache.get());
}

// Rebuilds the variable information from the atoms of a finished plan, which keeps no VarInfo. It
// gives nothing if an atom has no table or if fewer than two slots are filled.
std::optional<JoinVariables> join_variables(const Plan& plan, std::span<const Variable> read_vars) {
    const AtomList& atoms = *plan.atoms;
    JoinVariables out;
    size_t filled = 0;
    for (size_t i = 0; i < atoms.size(); ++i) {
        if (!atoms[i]) continue;
        if (!atoms[i]->has_table()) return std::nullopt;
        ++filled;
        atoms[i]->for_each_var([&](ColumnId c, Variable v) {
            VarInfo& info = out.var_info.get_or_insert(v, [] { return VarInfo{}; });
            AtomId a = AtomId::from_index(i);
            // Looking at the last occurrence is enough, because atoms are visited one after the
            // other. A variable in columns 0 and 2 of atom 1 gives one occurrence with both
            // columns, not two.
            if (info.occurrences.empty() || info.occurrences.back().atom != a) info.occurrences.push_back(SubAtom{a, {}});
            info.occurrences.back().vars.push_back(c);
        });
    }
    if (filled < 2) return std::nullopt;
    // The marks must be set before bound_variables runs, since it decides by used_in_rhs whether a
    // variable with one occurrence is bound. Read variables that no atom holds are ignored.
    for (Variable v : read_vars)
        if (VarInfo* info = out.var_info.get_mut(v)) info->used_in_rhs = true;
    out.bound = bound_variables(PlanView{out.var_info, atoms});
    return out;
}

// `vars` must come from join_variables on a plan with the same atoms, because its occurrences are
// indexes into this plan's list. An index out of range or an empty slot gives no plan.
std::optional<Plan> plan_from_atom(const Plan& plan, const JoinVariables& vars, AtomId first) {
    const AtomList& atoms = *plan.atoms;
    if (first.index() >= atoms.size() || !atoms[first.index()]) return std::nullopt;
    // The plan's atoms and prefilters (every atom's own constraints) serve
    // the new plan as they are: only the stages differ.
    const PlanView view{vars.var_info, atoms};
    // Starts from zeros rather than from the old plan's stages: under the new order another stage
    // may touch an atom first, and that one must carry its slow constraints.
    std::vector<uint8_t> taken(atoms.size(), 0);
    std::vector<JoinStage> stages;
    per_variable_stages(view, taken, order_from_atom(view, vars.bound, first), stages);
    // Built whole, as plan_query builds its plan.
    return Plan{Plan::Kind::Join,
                plan.prefilters,
                {},
                plan.atoms,
                JoinStages{std::make_shared<const std::vector<JoinStage>>(std::move(stages))},
                plan.action,
                nullptr};
}

}  // namespace tovelin::zarnic
