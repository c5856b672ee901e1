// zarnic/experimental/cost_table_model.h - extraction costs read from cost tables.
//
// An e-node F(x1 ... xk) costs the value of the row (x1 ... xk) of F's cost
// table "cost_table_F" when there is one, and F's declared cost (1 when none
// is declared) otherwise; children, containers and base values are priced as
// by the declared-cost model. A negative value in a cost table counts as no
// row: costs are never negative, whatever a program wrote into the table.
#pragma once

#include <cstdint>
#include <string>

#include "common/flat_hash.h"
#include <absl/container/inlined_vector.h>

#include "zarnic/core/extract.h"

namespace tovelin::zarnic::experimental {

class CostTableModel final : public core::ExtractionCostModel {
public:
    uint64_t row_cost(const core::EGraph& egraph, const core::FunctionRecord& function,
                      const core::CostRow& row) const override;

private:
    using Key = absl::InlinedVector<uint32_t, 4>;
    //! The rows of one cost table with a usable cost; absent table: `exists` false.
    struct Table {
        bool exists = false;
        FlatHashMap<Key, uint64_t> costs;
    };
    //! Filled on first use of each function during one extraction: tables do
    //! not change while the extractor runs, and one model serves one extractor.
    const Table& table_for(const core::EGraph& egraph, const std::string& function) const;

    mutable FlatHashMap<std::string, Table> m_tables;
};

}  // namespace tovelin::zarnic::experimental
