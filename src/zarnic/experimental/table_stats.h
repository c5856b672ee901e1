// zarnic/experimental/table_stats.h - the shape of function tables.
//
// (print-table-stats [NAME]) reports, for one function table or for every one
// (by name in byte order, let-bound globals left out), its row count, the
// distinct values of each column and how the values of each column fan out to
// those of every other column (out-degrees: for each value of column s, the
// number of distinct values of column t seen with it), summarised by minimum,
// quartiles, mean and maximum. Values compare as stored.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::experimental {

struct OutDegreeStats {
    uint64_t min = 0;
    uint64_t max = 0;
    double mean = 0;
    double p25 = 0;
    double median = 0;
    double p75 = 0;
};

struct PairOutDegree {
    std::vector<size_t> source;
    std::vector<size_t> target;
    OutDegreeStats stats;
};

struct TableStats {
    std::string name;
    uint64_t size = 0;
    std::vector<std::string> column_types;  //!< inputs, then the output
    std::vector<uint64_t> distinct_counts;
    std::vector<PairOutDegree> out_degrees;
};

//! The summary of counts sorted ascending (all zero when there are none);
//! quartiles interpolate linearly between the two nearest ranks.
OutDegreeStats out_degree_stats(std::span<const uint64_t> sorted_counts);

//! The statistics of one function's table.
TableStats compute_table_stats(const core::EGraph& egraph, const core::FunctionRecord& function);

//! One table (an unknown or let-bound name is an error at `span`) or all of them.
Result<std::vector<TableStats>, core::EngineError> gather_table_stats(const core::EGraph& egraph,
                                                                     const std::optional<std::string>& name,
                                                                     const RuleSpan& span);

//! "(" tables separated by "\n " ")\n", each as the command prints it.
std::string table_stats_text(const std::vector<TableStats>& tables);

//! The command's output: the reported tables in order.
class TableStatsOutput final : public core::CustomOutput {
public:
    explicit TableStatsOutput(std::vector<TableStats> tables) : tables(std::move(tables)) {}
    std::string text() const override { return table_stats_text(tables); }
    //! TableStatsOutput { stats: [TableStats { name, size, column_types, distinct_counts, out_degrees }] }
    std::string debug() const override;

    std::vector<TableStats> tables;
};

//! The command print-table-stats.
std::shared_ptr<core::CommandHandler> make_print_table_stats_command();

}  // namespace tovelin::zarnic::experimental
