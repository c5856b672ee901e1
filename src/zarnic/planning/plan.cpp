// zarnic/planning/plan.cpp - debug text of plan records and sub-result signatures.
#include "zarnic/planning/plan.h"

#include <algorithm>
#include <ranges>

#include <fmt/format.h>

#include "zarnic/relations/db_hash.h"

namespace tovelin::zarnic {
namespace {

// Maps `show` over the items lazily and joins the texts, so an empty list prints as "[]" and two
// items as "[a, b]".
template <typename T, typename F>
std::string list(const T& items, F show) {
    return fmt::format("[{}]", fmt::join(items | std::views::transform(show), ", "));
}

std::string constraints(const std::vector<ColumnConstraint>& cs) {
    return list(cs, [](const ColumnConstraint& c) { return c.debug(); });
}

std::string sub_atom(const SubAtom& s) {
    return fmt::format("SubAtom {{ atom: {}, vars: {} }}", s.atom.debug(),
                       list(s.vars, [](ColumnId c) { return c.debug(); }));
}

std::string scan_spec(const ScanSpec& s) {
    return fmt::format("ScanSpec {{ to_index: {}, constraints: {} }}", sub_atom(s.to_index), constraints(s.constraints));
}

std::string bind_list(const BindList& b) {
    return list(b, [](const std::pair<ColumnId, Variable>& p) {
        return fmt::format("({}, {})", p.first.debug(), p.second.debug());
    });
}

std::string to_intersect(const std::vector<std::pair<ScanSpec, KeyPositions>>& t) {
    return list(t, [](const std::pair<ScanSpec, KeyPositions>& e) {
        return fmt::format("({}, {})", scan_spec(e.first), list(e.second, [](ColumnId c) { return c.debug(); }));
    });
}

std::string access(const AtomAccess& a) {
    // Kept as a lambda so that the variables are formatted just for Value and Lookup, the kinds
    // that use them.
    auto vars = [&] { return list(a.vars, [](Variable v) { return v.debug(); }); };
    switch (a.kind) {
        case AtomAccess::Kind::Full:
            return "Full";
        case AtomAccess::Kind::KeyOnly:
            return "KeyOnly";
        case AtomAccess::Kind::Value:
            return "Value(" + vars() + ")";
        case AtomAccess::Kind::Lookup:
            return "Lookup(" + vars() + ")";
    }
    // Reached when `kind` holds none of the enumerators; the text is then empty.
    return {};
}

}  // namespace

std::string debug_stage(const JoinStage& s) {
    switch (s.kind) {
        case JoinStage::Kind::Intersect:
            return fmt::format("Intersect {{ var: {}, scans: {} }}", s.var.debug(), list(s.scans, [](const SingleScanSpec& x) {
                                   return fmt::format("SingleScanSpec {{ atom: {}, column: {}, cs: {} }}", x.atom.debug(),
                                                      x.column.debug(), constraints(x.cs));
                               }));
        case JoinStage::Kind::FusedIntersect:
            return fmt::format("FusedIntersect {{ cover: {}, bind: {}, to_intersect: {} }}", scan_spec(s.cover),
                               bind_list(s.bind), to_intersect(s.to_intersect));
        case JoinStage::Kind::FusedIntersectMat:
            return fmt::format("FusedIntersectMat {{ cover: {}, mode: {}, bind: {}, to_intersect: {} }}", s.mat.debug(),
                               access(s.mode), bind_list(s.bind), to_intersect(s.to_intersect));
    }
    return {};
}

std::string JoinStages::debug() const {
    std::string out = "JoinStages {\n    instrs: [\n";
    // Every stage ends in a comma, the last one too. An empty list leaves the line that opens
    // instrs followed directly by the one that closes it.
    for (const JoinStage& s : *instrs) out += "        " + debug_stage(s) + ",\n";
    return out + "    ],\n}";
}

namespace {

//! Writes what a plan's join reads as words, each list led by its length,
//! and hashes them as it goes. The words go straight into the vector's room,
//! which grows out of line: a word costs a store and a bound check.
class JoinWriter {
public:
    // The writer keeps a reference to `out`, which must outlive it and not be resized by others
    // meanwhile, since m_next and m_end point into its storage. The minimum of 16 words matters to
    // grow, which doubles the size: doubling zero would yield no room.
    explicit JoinWriter(std::vector<uint32_t>& out, size_t room) : m_out(out) {
        m_out.resize(std::max<size_t>(room, 16));
        m_next = m_out.data();
        m_end = m_next + m_out.size();
    }

    // Stores and hashes the same low 32 bits of `w`, so the hash depends on nothing but the words
    // kept. Equal word lists therefore have equal hashes, which same_join relies on when it
    // rejects by hash.
    void word(uint64_t w) {
        if (m_next == m_end) grow();
        *m_next++ = static_cast<uint32_t>(w);
        m_hash.write_word(static_cast<uint32_t>(w));
    }
    //! Cuts the vector to the words written and gives their hash.
    uint64_t finish() {
        // The vector's size has been its room until now, not the words written: 40 words in a room
        // of 88 are cut to 40. It must be the last call, because m_end still marks the end of the
        // old room.
        m_out.resize(static_cast<size_t>(m_next - m_out.data()));
        return m_hash.finish();
    }
    // The leading length keeps neighbouring lists apart. Without it, lists of ids [1] [2, 3] and
    // [1, 2] [3] would both be written 1 2 3; with it they are 1 1 2 2 3 and 2 1 2 1 3. The same
    // holds for the other lists written here.
    void constraint_list(const std::vector<ColumnConstraint>& cs) {
        word(cs.size());
        for (const ColumnConstraint& c : cs) {
            word(static_cast<uint32_t>(c.kind));
            word(c.col.rep);
            word(c.arg);
        }
    }
    template <typename List>
    void ids(const List& list) {
        word(list.size());
        for (const auto& id : list) word(id.rep);
    }
    void scan(const ScanSpec& s) {
        word(s.to_index.atom.rep);
        ids(s.to_index.vars);
        constraint_list(s.constraints);
    }
    // Writes the fields of all stage kinds whatever `kind` says, so the layout needs no branch per
    // kind. Fields a stage does not use still count in the comparison, so they must hold the same
    // values in stages that are meant to compare equal. A new field of JoinStage that affects the
    // join has to be added here, or differing plans would get equal texts.
    void stages(const JoinStages& list) {
        word(list.size());
        for (const JoinStage& st : *list.instrs) {
            word(static_cast<uint32_t>(st.kind));
            word(st.var.rep);
            word(st.scans.size());
            for (const SingleScanSpec& sc : st.scans) {
                word(sc.atom.rep);
                word(sc.column.rep);
                constraint_list(sc.cs);
            }
            scan(st.cover);
            word(st.mat.rep);
            word(static_cast<uint32_t>(st.mode.kind));
            ids(st.mode.vars);
            word(st.bind.size());
            for (const auto& [c, v] : st.bind) {
                word(c.rep);
                word(v.rep);
            }
            word(st.to_intersect.size());
            for (const auto& [target, positions] : st.to_intersect) {
                scan(target);
                ids(positions);
            }
        }
    }

private:
    [[gnu::noinline]] void grow() {
        // word calls this when the room is full, so the vector's size equals the number of words
        // written. Growing from 16 to 32 sets m_next at offset 16. Both pointers must be taken
        // anew because resize may move the storage.
        const size_t written = m_out.size();
        m_out.resize(2 * written);
        m_next = m_out.data() + written;
        m_end = m_out.data() + m_out.size();
    }

    std::vector<uint32_t>& m_out;
    uint32_t* m_next;
    uint32_t* m_end;
    DbHasher m_hash;
};

}  // namespace

std::shared_ptr<const JoinText> join_text_of(const Plan& plan) {
    auto out = std::make_shared<JoinText>();
    const AtomList& atoms = *plan.atoms;
    // Room for a typical plan at once: some words per atom and per stage.
    size_t stages = plan.stages.size();
    // This sum only sizes the buffer. With 3 atom slots and 2 stages in all, the room is 8 + 48 +
    // 32 = 88 words; a longer text makes the writer grow, and a shorter one is cut by finish.
    for (const MatPlan& m : plan.mats) stages += m.stages.size();
    JoinWriter w(out->words, 8 + 16 * atoms.size() + 16 * stages);
    w.word(static_cast<uint32_t>(plan.kind));
    w.word(atoms.size());
    for (const std::optional<Atom>& a : atoms) {
        // An empty slot is written as a lone 0, so that an atom's place in the list, which the
        // stages refer to by id, is part of the text. An atom in slot 0 and the same atom in slot
        // 1 give different texts.
        w.word(a.has_value());
        if (!a) continue;
        w.word(a->table.rep);
        // The variables are walked twice because their count has to be written ahead of the pairs.
        size_t n = 0;
        a->for_each_var([&](ColumnId, Variable) { ++n; });
        w.word(n);
        a->for_each_var([&](ColumnId c, Variable v) {
            w.word(c.rep);
            w.word(v.rep);
        });
        // The atom's start subset is left out here: the text covers the constraints but not the
        // rows they select.
        w.constraint_list(a->constraints.fast);
        w.constraint_list(a->constraints.slow);
    }
    w.word(plan.mats.size());
    for (const MatPlan& m : plan.mats) {
        w.ids(m.key_vars);
        w.ids(m.vars);
        w.stages(m.stages);
    }
    w.stages(plan.stages);
    // The hash is taken at the end because finish also trims `words` to its real length; the text
    // is not changed after that.
    out->hash = w.finish();
    return out;
}

bool same_join(const Plan& a, const Plan& b) {
    // A plan without a join text equals no plan, itself included, so a caller cannot use this as
    // plain identity.
    if (!a.join_text || !b.join_text) return false;
    // The checks run from cheap to dear: copies of a plan share one text and pass on the pointer
    // alone, differing hashes settle most other cases, and the words are compared only when the
    // hashes agree, since a hash may collide.
    if (a.join_text != b.join_text && (a.join_text->hash != b.join_text->hash || a.join_text->words != b.join_text->words))
        return false;
    // Groups are compared by position, so the same groups in another order do not match. Their row
    // subsets and rows_key are not looked at.
    if (a.prefilters.size() != b.prefilters.size()) return false;
    for (size_t i = 0; i < a.prefilters.size(); ++i)
        if (a.prefilters[i].atom != b.prefilters[i].atom || a.prefilters[i].constraints != b.prefilters[i].constraints)
            return false;
    return true;
}

uint64_t same_join_hash(const Plan& plan) {
    if (!plan.join_text) return 0;
    DbHasher h;
    h.write_word(plan.join_text->hash);
    // A group found through its rule set's record of start rows is hashed by
    // the record's number (a set numbers each table and list of constraints
    // once), any other by its constraints: groups of one set found alike hash
    // alike, and same_join still compares the constraints.
    for (const ConstraintGroup& g : plan.prefilters) {
        // The atom goes into the hash before its constraints, so equal constraints on different
        // atoms feed different words, in line with same_join, which compares the atom too.
        h.write_word(g.atom.rep);
        if (g.rows_key != ConstraintGroup::kNoRowsKey)
            h.write_word(g.rows_key);
        else
            h.write_constraints(g.constraints);
    }
    return h.finish();
}

std::vector<std::pair<VarList, VarList>> mat_signatures(const std::vector<MatPlan>& mats) {
    std::vector<std::pair<VarList, VarList>> out;
    out.reserve(mats.size());
    // Entry i describes mats[i], so the result can be indexed by MatId just as plan.mats is.
    for (const MatPlan& m : mats) out.emplace_back(m.key_vars, m.vars);
    return out;
}

}  // namespace tovelin::zarnic
