// zarnic/planning/describe_plan.h - plans in the names a reader recognises, for run reports.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "zarnic/planning/plan.h"
#include "zarnic/planning/rule_set.h"

namespace tovelin::zarnic {

struct ScanDescription {
    std::string table;
    std::string var;
    ColumnId column;
    friend bool operator==(const ScanDescription&, const ScanDescription&) = default;
};

//! An atom's table name and (variable name, column) per index column.
struct IndexDescription {
    std::string table;
    std::vector<std::pair<std::string, ColumnId>> columns;
    friend bool operator==(const IndexDescription&, const IndexDescription&) = default;
};

struct StageDescription {
    enum class Kind : uint8_t { Intersect, FusedIntersect };
    Kind kind = Kind::Intersect;
    std::string var;                            //!< Intersect
    std::vector<ScanDescription> scans;         //!< Intersect
    IndexDescription cover;                     //!< FusedIntersect
    std::vector<IndexDescription> to_intersect; //!< FusedIntersect
    friend bool operator==(const StageDescription&, const StageDescription&) = default;
};

//! One description per stage. A plan with sub-results is described partially:
//! the stages of its sub-plans that read tables, in sub-plan order; stages over
//! sub-results have no description.
std::vector<StageDescription> describe_plan(const Plan& plan, const RuleSymbols& symbols);

}  // namespace tovelin::zarnic
