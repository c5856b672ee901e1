// Helpers shared by the query and join tests: small databases and rule building.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../relations/stops_and_rows.h"
#include "common/internal_error.h"
#include "zarnic/database/database.h"
#include "zarnic/relations/sorted_table.h"

namespace tovelin::zarnic::testing {

//! A sorted table of `n_columns` columns keyed by the first `n_keys` (the row
//! already stored wins), with no sort column.
inline WrappedTable sorted(size_t n_keys, size_t n_columns) {
    return WrappedTable(std::make_unique<SortedTable>(n_keys, n_columns, std::nullopt, std::vector<ColumnId>{}, nullptr));
}

//! Stages the rows into the table and merges them.
inline void fill(Database& db, TableId t, const std::vector<std::vector<uint32_t>>& rows) {
    {
        ExecutionState s = db.new_state();
        for (const auto& r : rows) {
            std::vector<Value> row;
            for (uint32_t x : r) row.push_back(Value(x));
            s.stage_insert(t, row);
        }
    }
    db.merge_all();
}

//! The live rows of a table as tuples.
inline std::set<std::vector<uint32_t>> rows_of(const Database& db, TableId t) {
    std::set<std::vector<uint32_t>> out;
    TableView view = db.entry(t).table.view();
    view.dispatch([&](const auto& table) {
        table.scan_generic(table.all().as_ref(), [&](RowId, std::span<const Value> row) {
            std::vector<uint32_t> r;
            for (Value v : row) r.push_back(v.rep);
            out.insert(r);
        });
    });
    return out;
}

//! A prefix followed by a number, e.g. "x3".
inline std::string named(const char* prefix, size_t n) {
    std::ostringstream o;
    o << prefix << n;
    return o.str();
}

inline AtomArg V(Variable v) { return AtomArg::var(v); }
inline AtomArg C(uint32_t x) { return AtomArg::constant(Value(x)); }

}  // namespace tovelin::zarnic::testing
