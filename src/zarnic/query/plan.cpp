// zarnic/query/plan.cpp - debug text of plan records and sub-result signatures.
#include "zarnic/query/plan.h"

#include <ranges>

#include <fmt/format.h>

namespace tovelin::zarnic {
namespace {

// Renders join plans as debug text. Small helpers print constraints, atoms, scans, bindings and
// access modes; `debug_stage` puts them together by stage kind, and `JoinStages::debug` gives each
// stage a line of its own. The bracketed lists inside a stage go through `list`, so they share one
// layout. `mat_signatures` stands apart: it pairs the key variables and variables of each
// sub-result plan.
template <typename T, typename F>
std::string list(const T& items, F show) {
    // An empty list prints as "[]" and two items as "[a, b]", with no trailing separator.
    return fmt::format("[{}]", fmt::join(items | std::views::transform(show), ", "));
}

std::string constraints(const std::vector<ColumnConstraint>& cs) {
    return list(cs, [](const ColumnConstraint& c) { return c.debug(); });
}

std::string sub_atom(const SubAtom& s) {
    // A doubled brace is fmt's escape for a single one, so the text reads "SubAtom { atom: ...,
    // vars: [...] }".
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
    // Called only by the two kinds that print variables, so the others never build the list.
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
    // Reached only when `kind` holds none of the values above.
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
            // In this kind the text after "cover:" comes from `s.mat`, not from `s.cover`.
            return fmt::format("FusedIntersectMat {{ cover: {}, mode: {}, bind: {}, to_intersect: {} }}", s.mat.debug(),
                               access(s.mode), bind_list(s.bind), to_intersect(s.to_intersect));
    }
    return {};
}

std::string JoinStages::debug() const {
    std::string out = "JoinStages {\n    instrs: [\n";
    // `instrs` is dereferenced unchecked, so it must be set. Each stage, the last one too, ends
    // with a comma and a newline.
    for (const JoinStage& s : *instrs) out += "        " + debug_stage(s) + ",\n";
    return out + "    ],\n}";
}

std::vector<std::pair<VarList, VarList>> mat_signatures(const std::vector<MatPlan>& mats) {
    std::vector<std::pair<VarList, VarList>> out;
    out.reserve(mats.size());
    // One pair per plan in the order of `mats`, duplicates kept, so position i in the result
    // belongs to `mats[i]`.
    for (const MatPlan& m : mats) out.emplace_back(m.key_vars, m.vars);
    return out;
}

}  // namespace tovelin::zarnic
