// zarnic/planning/plan.h - the join plan of a rule.
//
// A plan is a fixed list of stages run in order, each binding one or more
// variables: an Intersect binds one variable from every atom that holds it; a
// FusedIntersect scans one atom (the cover) and binds several variables from
// each of its rows, checking the other atoms that must agree with the row; a
// FusedIntersectMat does the same over a materialised sub-result of the same
// plan. A decomposed plan computes its sub-results (MatPlans) first. Stage lists
// and the atom list are shared by every copy of a plan and never change.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "zarnic/database/query.h"
#include "zarnic/relations/start_subset_cache.h"

namespace tovelin::zarnic {

using VarList = absl::InlinedVector<Variable, 16>;

struct SingleScanSpec {
    AtomId atom;
    ColumnId column;
    ConstraintVec cs;
};

struct ScanSpec {
    SubAtom to_index;
    ConstraintVec constraints;
};

//! How a FusedIntersectMat stage reaches its sub-result.
struct AtomAccess {
    enum class Kind : uint8_t { Full = 0, KeyOnly = 1, Value = 2, Lookup = 3 };
    Kind kind = Kind::Full;
    VarList vars;  //!< Value, Lookup: the variables the sub-result is looked up by
};

using BindList = absl::InlinedVector<std::pair<ColumnId, Variable>, 2>;
using KeyPositions = absl::InlinedVector<ColumnId, 2>;

struct JoinStage {
    enum class Kind : uint8_t { Intersect, FusedIntersect, FusedIntersectMat };
    Kind kind = Kind::Intersect;
    // Intersect
    Variable var;
    absl::InlinedVector<SingleScanSpec, 3> scans;
    // FusedIntersect (cover) and FusedIntersectMat (mat, mode)
    ScanSpec cover;
    MatId mat;
    AtomAccess mode;
    //! (cover column, or position in the sub-result's variables; variable) in binding order.
    BindList bind;
    //! Further atoms that must agree with the cover row; for each of their index
    //! columns, the position in `bind` of the variable it must equal.
    std::vector<std::pair<ScanSpec, KeyPositions>> to_intersect;

    //! The variables the stage binds.
    template <typename F>
    void for_each_bound(F&& f) const {
        if (kind == Kind::Intersect) {
            f(var);
            return;
        }
        for (const auto& [c, v] : bind) f(v);
    }
};

struct JoinStages {
    std::shared_ptr<const std::vector<JoinStage>> instrs = std::make_shared<const std::vector<JoinStage>>();

    size_t size() const { return instrs->size(); }
    const JoinStage& operator[](size_t i) const { return (*instrs)[i]; }
    //! One record per line: "JoinStages { instrs: [ ... ] }".
    std::string debug() const;
};

struct MatPlan {
    JoinStages stages;
    VarList key_vars;  //!< join the sub-result to the rest of the plan
    VarList vars;      //!< further variables its rows provide
};

using AtomList = std::vector<std::optional<Atom>>;

//! Everything a plan's join reads apart from its start rows, written out once:
//! its atoms (tables, columns and constraints), stages and sub-plans. Plans
//! with equal texts whose prefilters hold the same constraints find the same
//! matches in the same order over the same tables.
struct JoinText {
    std::vector<uint32_t> words;
    uint64_t hash = 0;
};

//! The most stages one stage list may hold: the join numbers them in 16 bits.
inline constexpr size_t kMaxJoinStages = 65535;

struct Plan {
    enum class Kind : uint8_t { Join, Materialized };
    Kind kind = Kind::Join;
    //! The fast constraints of atoms, applied before the join, with their subsets.
    std::vector<ConstraintGroup> prefilters;
    std::vector<MatPlan> mats;  //!< Materialized only, by MatId
    std::shared_ptr<const AtomList> atoms = std::make_shared<const AtomList>();
    JoinStages stages;
    ActionId action;
    //! Set on plans kept for re-adding (see join_text_of), shared by every copy.
    std::shared_ptr<const JoinText> join_text;
};

//! The join text of a plan.
std::shared_ptr<const JoinText> join_text_of(const Plan& plan);
//! Whether two plans find the same matches in the same order: both have a
//! join text, the texts are equal and their prefilters hold the same
//! constraints for the same atoms, in the same order.
bool same_join(const Plan& a, const Plan& b);
//! A hash of what same_join compares (0 for a plan without a join text). A
//! group is hashed by its rows_key when it has one: two plans whose equal
//! groups were not both found through the set's records may hash apart.
uint64_t same_join_hash(const Plan& plan);

//! (key_vars, vars) of each sub-result, by MatId.
std::vector<std::pair<VarList, VarList>> mat_signatures(const std::vector<MatPlan>& mats);

std::string debug_stage(const JoinStage& s);

}  // namespace tovelin::zarnic
