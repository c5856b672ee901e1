// zarnic/planning/describe_plan.cpp - stage descriptions for run reports.
#include "zarnic/planning/describe_plan.h"

namespace tovelin::zarnic {
namespace {

// The result keeps the order of sub.vars, so a sub-atom listing columns 2 and 0 gives two pairs in
// that order, each with the name of the variable that column_to_var holds there.
IndexDescription index_description(const AtomList& atoms, const RuleSymbols& symbols, const SubAtom& sub) {
    TOVELIN_ASSERT(sub.atom.index() < atoms.size() && atoms[sub.atom.index()].has_value(),
                   "a described stage names an atom the plan does not hold");
    const Atom& atom = *atoms[sub.atom.index()];
    IndexDescription d{atom_display_name(symbols, sub.atom), {}};
    for (ColumnId c : sub.vars) {
        const Variable* v = atom.column_to_var.get(c);
        TOVELIN_ASSERT(v != nullptr, "a described index column holds no variable");
        d.columns.emplace_back(var_display_name(symbols, *v), c);
    }
    return d;
}

// Appends to `out` without clearing it, which lets describe_plan gather several stage lists in one
// vector.
void describe_stages(const JoinStages& stages, const AtomList& atoms, const RuleSymbols& symbols,
                     std::vector<StageDescription>& out) {
    for (const JoinStage& s : *stages.instrs) {
        StageDescription d;
        switch (s.kind) {
            case JoinStage::Kind::Intersect:
                d.kind = StageDescription::Kind::Intersect;
                d.var = var_display_name(symbols, s.var);
                // Each scan repeats the stage's variable name, because an Intersect binds the same
                // variable from every atom it scans.
                for (const SingleScanSpec& scan : s.scans)
                    d.scans.push_back({atom_display_name(symbols, scan.atom), d.var, scan.column});
                break;
            case JoinStage::Kind::FusedIntersect:
                d.kind = StageDescription::Kind::FusedIntersect;
                d.cover = index_description(atoms, symbols, s.cover.to_index);
                // The key positions are dropped here: the descriptions give tables, variables and
                // columns, not how the columns map to `bind`.
                for (const auto& [spec, positions] : s.to_intersect)
                    d.to_intersect.push_back(index_description(atoms, symbols, spec.to_index));
                break;
            case JoinStage::Kind::FusedIntersectMat:
                // The cover here is a sub-result, which has no table to name; `continue` leaves
                // the loop body before push_back, so no default description slips into `out`.
                continue;
        }
        out.push_back(std::move(d));
    }
}

}  // namespace

std::vector<StageDescription> describe_plan(const Plan& plan, const RuleSymbols& symbols) {
    std::vector<StageDescription> out;
    // Sub-plan stages go first, as those sub-results are computed before the main stages. Both
    // kinds of list name atoms by index into the same plan.atoms.
    if (plan.kind == Plan::Kind::Materialized)
        for (const MatPlan& m : plan.mats) describe_stages(m.stages, *plan.atoms, symbols, out);
    describe_stages(plan.stages, *plan.atoms, symbols, out);
    return out;
}

}  // namespace tovelin::zarnic
