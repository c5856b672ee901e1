// zarnic/experimental/cost_table_model.cpp - extraction costs read from cost tables.
#include "zarnic/experimental/cost_table_model.h"

#include "zarnic/experimental/set_cost.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::experimental {

// Looks up the function's entry in m_tables and fills it on first request. The entry goes in
// before the checks, so a missing or wrongly shaped cost table is remembered as an empty Table and
// not looked for again. row_cost is done with the returned reference before the next lookup can
// insert another entry.
const CostTableModel::Table& CostTableModel::table_for(const core::EGraph& egraph, const std::string& function) const {
    auto [it, inserted] = m_tables.try_emplace(function);
    if (!inserted) return it->second;
    Table& table = it->second;
    auto found = egraph.functions().find(cost_table_name(function));
    if (found == egraph.functions().end()) return table;
    const core::FunctionRecord& record = found->second;
    // Only a table of the cost-table shape is read: the function's inputs, output i64.
    if (record.schema->output->name() != "i64") return table;
    table.exists = true;
    const BaseValues& base_values = egraph.backend().base_values();
    const size_t inputs = record.schema->input.size();
    egraph.backend().for_each_row(record.backend_id, [&](const bridge::FunctionRow& row) {
        // A row holds the inputs followed by the output, so with two inputs the cost is values[2].
        const int64_t cost = base_values.unwrap<int64_t>(row.values[inputs]);
        if (cost < 0) return;  // a negative cost is no cost: the declared one applies
        Key key;
        // The key is made of the inputs' rep values in column order; row_cost must build its key
        // the same way or no lookup would match.
        for (size_t i = 0; i < inputs; ++i) key.push_back(row.values[i].rep);
        table.costs.emplace(std::move(key), static_cast<uint64_t>(cost));
    });
    return table;
}

uint64_t CostTableModel::row_cost(const core::EGraph& egraph, const core::FunctionRecord& function,
                                  const core::CostRow& row) const {
    const Table& table = table_for(egraph, function.decl.name);
    // With no usable rows there is no point in building a key.
    if (table.exists && !table.costs.empty()) {
        Key key;
        for (Value v : row.inputs) key.push_back(v.rep);
        auto it = table.costs.find(key);
        if (it != table.costs.end()) return it->second;
    }
    return core::DeclaredCostModel().row_cost(egraph, function, row);
}

}  // namespace tovelin::zarnic::experimental
