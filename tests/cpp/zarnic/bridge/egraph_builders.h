// Helpers shared by the backend e-graph tests: small function tables, terms
// made and united outside rules, and rows read back as tuples.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../relations/stops_and_rows.h"
#include "common/internal_error.h"
#include "zarnic/bridge/backend.h"
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic::bridge::testing {

using Rows = std::set<std::vector<uint32_t>>;

using zarnic::testing::expect_stop;
using zarnic::testing::vals;

//! A function of `n_keys` id arguments to an id: fresh ids for missing keys,
//! conflicting outputs united.
inline FunctionId constructor(BackendEGraph& b, std::string name, size_t n_keys, bool can_subsume = false) {
    return b.add_table(FunctionSpec{std::vector<ColumnTy>(n_keys + 1, ColumnTy::id()), DefaultValue::new_id(),
                                    MergeExpr::union_ids(), std::move(name), can_subsume});
}

//! The keys and outputs of a function's rows (what `for_each_row` hands out).
inline Rows rows(const BackendEGraph& b, FunctionId f) {
    Rows out;
    b.for_each_row(f, [&](const FunctionRow& r) {
        std::vector<uint32_t> row;
        for (Value v : r.values) row.push_back(v.rep);
        out.insert(row);
    });
    return out;
}

//! The complete stored rows of a function's table, timestamps included.
inline Rows stored_rows(const BackendEGraph& b, FunctionId f) {
    Rows out;
    TableView view = TableView::of(b.db().get_table(b.function(f).table));
    view.dispatch([&](const auto& table) {
        table.scan_generic(table.all().as_ref(), [&](RowId, std::span<const Value> row) {
            std::vector<uint32_t> r;
            for (Value v : row) r.push_back(v.rep);
            out.insert(r);
        });
    });
    return out;
}

//! f(key), made with the function's default when missing, then merged.
inline Value term(BackendEGraph& b, FunctionId f, std::initializer_list<uint32_t> key) {
    std::optional<Value> v;
    {
        ExecutionState state = b.db().new_state();
        v = b.table_action(f).lookup_or_default(state, vals(key));
    }
    b.flush_updates();
    return *v;
}

//! f(key) as stored, or none.
inline std::optional<Value> find(BackendEGraph& b, FunctionId f, std::span<const Value> key) {
    ExecutionState state = b.db().new_state();
    return b.table_action(f).lookup(state, key);
}

//! Records the union of a and c and merges (rebuilding).
inline void unite(BackendEGraph& b, Value a, Value c) {
    {
        ExecutionState state = b.db().new_state();
        Value row[3] = {a, c, Value::from_index(b.current_timestamp().index())};
        state.stage_insert(b.uf_table(), row);
    }
    b.flush_updates();
}

inline QueryEntry var(const Variable& v) { return QueryEntry::of_var(v); }
inline QueryEntry id_const(uint32_t x) { return QueryEntry::constant(Value(x), ColumnTy::id()); }

//! Runs the rules until a run changes nothing; the number of runs.
inline size_t saturate(BackendEGraph& b, std::span<const RuleId> rules, size_t max_runs = 100) {
    for (size_t i = 1; i <= max_runs; ++i) {
        Result<RuleRunReport, BackendError> r = b.run_rules(rules);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().chain());
        if (!r.ok() || !r->rule_set_report.changed) return i;
    }
    ADD_FAILURE() << "no fixpoint after " << max_runs << " runs";
    return max_runs;
}

}  // namespace tovelin::zarnic::bridge::testing
