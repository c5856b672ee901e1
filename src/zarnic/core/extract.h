// zarnic/core/extract.h - the cheapest term of an e-class.
//
// The Extractor prices every e-class that the function tables can build from a
// set of root sorts: a row costs its own cost combined with the costs of its
// inputs, and a class costs the cheapest of its rows. Costs are unsigned 64-bit
// and saturate instead of wrapping. Each class then keeps one row that reaches
// its cost and whose inputs were priced before the class itself was last
// lowered (its rank), so rebuilding by the kept rows never comes back to a
// class it is still rebuilding, even through zero-cost nodes.
//
// A class that has a cost but no such row (possible once sums saturate) counts
// as unextractable: it gives no term, and extraction goes on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "zarnic/core/egraph.h"
#include "zarnic/core/sort.h"
#include "zarnic/relations/ids.h"

namespace tovelin::zarnic::core {

//! The sum of two costs, 2^64-1 when it would pass it.
uint64_t add_costs(uint64_t a, uint64_t b);

//! A row as the cost model sees it.
struct CostRow {
    std::span<const Value> inputs;
    Value output;
    bool subsumed = false;
};

//! How nodes, containers and base values are priced.
class ExtractionCostModel {
public:
    virtual ~ExtractionCostModel() = default;
    //! The node's own cost plus every child cost, saturating.
    virtual uint64_t combine_costs(std::string_view head, std::span<const uint64_t> child_costs, uint64_t own) const;
    //! The node's own cost.
    virtual uint64_t row_cost(const EGraph& egraph, const FunctionRecord& function, const CostRow& row) const = 0;
    //! The saturating sum of the element costs.
    virtual uint64_t container_value_cost(const EGraph& egraph, const Sort& sort, Value value,
                                          std::span<const uint64_t> element_costs) const;
    //! 1 for every base value.
    virtual uint64_t leaf_value_cost(const EGraph& egraph, const Sort& sort, Value value) const;
};

//! The declared cost of the function (of the function its term constructor
//! names, when it has one), 1 when none is declared.
class DeclaredCostModel final : public ExtractionCostModel {
public:
    uint64_t row_cost(const EGraph& egraph, const FunctionRecord& function, const CostRow& row) const override;
};

class Extractor {
public:
    //! The row kept for a class: the function's own name and all the row's values.
    struct BestRow {
        std::string function;
        std::vector<Value> values;
    };

    //! Prices every class reachable from `roots` (from every output sort of an
    //! extractable function, in declaration order, when none are given).
    static Extractor compute_costs(std::optional<std::vector<SortRef>> roots, const EGraph& egraph,
                                   std::unique_ptr<ExtractionCostModel> model);

    std::optional<uint64_t> value_cost(const EGraph& egraph, Value value, const SortRef& sort) const;
    std::optional<uint64_t> row_total_cost(const EGraph& egraph, std::span<const Value> row,
                                           const FunctionRecord& function) const;
    uint64_t value_rank(const EGraph& egraph, Value value, const SortRef& sort) const;
    //! The row kept for a class of the eq sort `sort`; null when the class has none.
    const BestRow* best_row(std::string_view sort, Value value) const;

    const std::vector<SortRef>& root_sorts() const { return m_root_sorts; }
    const std::vector<std::string>& candidate_functions() const { return m_candidates; }
    //! Passes that lowered some cost, plus the last one that lowered none.
    size_t passes() const { return m_passes; }

private:
    struct SortTables {
        absl::flat_hash_map<Value, uint64_t> best_cost;
        absl::flat_hash_map<Value, uint64_t> update_rank;
        absl::flat_hash_map<Value, BestRow> best_row;
    };
    const SortTables* tables(std::string_view sort) const;

    std::vector<SortRef> m_root_sorts;
    std::vector<std::string> m_candidates;
    std::unique_ptr<ExtractionCostModel> m_model;
    absl::flat_hash_map<std::string, SortTables> m_tables;
    uint64_t m_update_count = 0;
    size_t m_passes = 0;
};

}  // namespace tovelin::zarnic::core
