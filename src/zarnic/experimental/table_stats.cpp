// zarnic/experimental/table_stats.cpp - the shape of function tables.
//
// One pass copies the rows into a flat array; each statistic then sorts a
// flat list of value pairs instead of keeping a set per value.
#include "zarnic/experimental/table_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "common/debug_text.h"
#include "zarnic/frontend/literal.h"

namespace tovelin::zarnic::experimental {

namespace {

//! Sorted counts of the distinct second members per distinct first member.
std::vector<uint64_t> fan_out_counts(std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
    // Sorting puts repeated pairs side by side for unique and gathers equal first members into
    // runs. The caller's vector is left sorted and shortened. For (1,5) (1,7) (1,5) (2,5) the runs
    // have lengths 2 and 1, so the result is [1, 2].
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<uint64_t> counts;
    // Each turn handles one run; j passes at least the element at i, so the loop always advances.
    for (size_t i = 0; i < pairs.size();) {
        size_t j = i;
        while (j < pairs.size() && pairs[j].first == pairs[i].first) ++j;
        counts.push_back(j - i);
        i = j;
    }
    // out_degree_stats takes the minimum and maximum from the ends, so the counts must be
    // ascending.
    std::sort(counts.begin(), counts.end());
    return counts;
}

// A single column prints bare, as 2, and several print in parentheses, as (0 1).
void append_columns(std::string& out, const std::vector<size_t>& columns) {
    if (columns.size() == 1) {
        out += std::to_string(columns[0]);
        return;
    }
    fmt::format_to(std::back_inserter(out), "({})", fmt::join(columns, " "));
}

void append_fixed4(std::string& out, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    out += buf;
}

void append_stats(std::string& out, const OutDegreeStats& s) {
    out += "(min " + std::to_string(s.min) + ") (p25 ";
    append_fixed4(out, s.p25);
    out += ") (median ";
    append_fixed4(out, s.median);
    out += ") (mean ";
    append_fixed4(out, s.mean);
    out += ") (p75 ";
    append_fixed4(out, s.p75);
    out += ") (max " + std::to_string(s.max) + ")";
}

// Appends one parenthesised entry. The opening parenthesis of the table stays open until one of
// the two exits closes it.
void append_table(std::string& out, const TableStats& t) {
    out += "(" + t.name;
    out += "\n   (size " + std::to_string(t.size) + ")";
    out += "\n   (columns";
    // Bounds the loop by the shorter list, so neither index can run past its end.
    const size_t n = std::min(t.column_types.size(), t.distinct_counts.size());
    for (size_t c = 0; c < n; ++c) {
        out += "\n     (" + std::to_string(c) + " " + t.column_types[c] + " " + std::to_string(t.distinct_counts[c]) +
               ")";
    }
    out += ")";
    // compute_table_stats leaves this list empty only for a function without inputs, whose single
    // column has no partner. The section is then omitted and only the table is closed.
    if (t.out_degrees.empty()) {
        out += ")";
        return;
    }
    out += "\n   (out-degrees";
    for (const PairOutDegree& d : t.out_degrees) {
        out += "\n     (";
        append_columns(out, d.source);
        out += " ";
        append_columns(out, d.target);
        out += " ";
        append_stats(out, d.stats);
        out += ")";
    }
    // Closes the out-degrees section and then the table.
    out += "))";
}

}  // namespace

// Expects d in ascending order. An empty span returns the default-constructed statistics, which
// also avoids dividing by zero for the mean.
OutDegreeStats out_degree_stats(std::span<const uint64_t> d) {
    OutDegreeStats s;
    if (d.empty()) return s;
    const size_t k = d.size();
    s.min = d.front();
    s.max = d.back();
    // The 128-bit sum cannot overflow when many 64-bit counts are added.
    unsigned __int128 sum = 0;
    for (uint64_t v : d) sum += v;
    s.mean = static_cast<double>(sum) / static_cast<double>(k);
    // Interpolates linearly between the two nearest ranks. For [1, 2, 4, 8], p25 sits at position
    // 0.75 and gives 1.75, the median at 1.5 gives 3, and p75 at 2.25 gives 5. With q at most 1,
    // hi never exceeds k - 1.
    auto quantile = [&](double q) {
        if (k == 1) return static_cast<double>(d[0]);
        const double pos = q * static_cast<double>(k - 1);
        const size_t lo = static_cast<size_t>(std::floor(pos));
        const size_t hi = static_cast<size_t>(std::ceil(pos));
        if (lo == hi) return static_cast<double>(d[lo]);
        const double a = static_cast<double>(d[lo]);
        const double b = static_cast<double>(d[hi]);
        return a + (b - a) * (pos - static_cast<double>(lo));
    };
    s.p25 = quantile(0.25);
    s.median = quantile(0.5);
    s.p75 = quantile(0.75);
    return s;
}

// Compares values by their 32-bit representation throughout and never decodes them. Column indices
// run over the inputs first, and the output has the index equal to the number of inputs;
// column_types, distinct_counts and the out-degrees all follow this numbering.
TableStats compute_table_stats(const core::EGraph& egraph, const core::FunctionRecord& function) {
    TableStats t;
    t.name = function.decl.name;
    for (const core::SortRef& s : function.schema->input) t.column_types.emplace_back(s->name());
    t.column_types.emplace_back(function.schema->output->name());
    const size_t inputs = function.schema->input.size();
    const size_t columns = inputs + 1;

    std::vector<uint32_t> rows;  // row-major, `columns` values per row
    // Copying the rows once lets every statistic below index them freely without scanning the
    // backend again.
    egraph.backend().for_each_row(function.backend_id, [&](const bridge::FunctionRow& row) {
        for (size_t c = 0; c < columns; ++c) rows.push_back(row.values[c].rep);
    });
    // There is at least the output column, so the division is always defined.
    const size_t n = rows.size() / columns;
    t.size = n;

    std::vector<uint32_t> column;
    column.reserve(n);
    for (size_t c = 0; c < columns; ++c) {
        column.clear();
        for (size_t r = 0; r < n; ++r) column.push_back(rows[r * columns + c]);
        std::sort(column.begin(), column.end());
        // The distance to the end returned by unique is the distinct count; the leftover tail does
        // not matter because the column is refilled on the next turn.
        t.distinct_counts.push_back(static_cast<uint64_t>(std::unique(column.begin(), column.end()) - column.begin()));
    }

    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    pairs.reserve(n);
    // Both directions of a column pair are reported since they differ: three columns give six
    // entries. Each entry sorts all n pairs, so the work grows with the square of the column
    // count.
    for (size_t s = 0; s < columns; ++s) {
        for (size_t tc = 0; tc < columns; ++tc) {
            if (tc == s) continue;
            pairs.clear();
            for (size_t r = 0; r < n; ++r) pairs.emplace_back(rows[r * columns + s], rows[r * columns + tc]);
            const std::vector<uint64_t> counts = fan_out_counts(pairs);
            t.out_degrees.push_back(PairOutDegree{{s}, {tc}, out_degree_stats(counts)});
        }
    }
    // With a single input, the loop above has already measured output to input, so this entry
    // would repeat it.
    if (inputs > 1) {
        // The input tuples seen with each output value, numbered by first sight.
        std::vector<size_t> order(n);
        for (size_t r = 0; r < n; ++r) order[r] = r;
        // Compares only the input part of two rows and leaves the output out.
        auto input_less = [&](size_t a, size_t b) {
            return std::lexicographical_compare(rows.begin() + a * columns, rows.begin() + a * columns + inputs,
                                                rows.begin() + b * columns, rows.begin() + b * columns + inputs);
        };
        auto input_equal = [&](size_t a, size_t b) {
            return std::equal(rows.begin() + a * columns, rows.begin() + a * columns + inputs, rows.begin() + b * columns);
        };
        // Sorting row indices rather than rows puts equal input tuples next to each other, so one
        // comparison with the predecessor is enough to number them.
        std::sort(order.begin(), order.end(), input_less);
        pairs.clear();
        uint32_t tuple_id = 0;
        for (size_t i = 0; i < n; ++i) {
            // The id grows only when the tuple changes: sorted tuples (1 2) (1 2) (1 3) get 0, 0,
            // 1. This squeezes a whole tuple into the 32-bit second member that fan_out_counts
            // works on.
            if (i > 0 && !input_equal(order[i - 1], order[i])) ++tuple_id;
            pairs.emplace_back(rows[order[i] * columns + inputs], tuple_id);
        }
        std::vector<size_t> all_inputs(inputs);
        for (size_t c = 0; c < inputs; ++c) all_inputs[c] = c;
        // For rows (1 2) -> 9, (1 3) -> 9 and (4 2) -> 7, output 9 is reached from two tuples and
        // 7 from one, so the counts are [1, 2] and the mean is 1.5.
        t.out_degrees.push_back(PairOutDegree{{inputs}, std::move(all_inputs), out_degree_stats(fan_out_counts(pairs))});
    }
    return t;
}

// With a name, reports that one function or fails; without one, reports all functions except
// let-bindings.
Result<std::vector<TableStats>, core::EngineError> gather_table_stats(const core::EGraph& egraph,
                                                                     const std::optional<std::string>& name,
                                                                     const RuleSpan& span) {
    std::vector<TableStats> out;
    if (name) {
        auto it = egraph.functions().find(*name);
        if (it == egraph.functions().end())
            return Err(core::EngineError(core::TypeError(core::type_errors::UnboundFunction{{*name, span}})));
        // A let-binding asked for by name is an error, whereas the unnamed listing below silently
        // skips it.
        if (it->second.decl.internal_let) {
            return Err(core::EngineError(core::engine_errors::Backend{
                "print-table-stats: function `" + *name + "` is a let-binding and cannot be reported"}));
        }
        out.push_back(compute_table_stats(egraph, it->second));
        return out;
    }
    // Pointers avoid copying the records; they stay valid because the e-graph is only read here.
    std::vector<const core::FunctionRecord*> functions;
    for (const auto& [fname, f] : egraph.functions())
        if (!f.decl.internal_let) functions.push_back(&f);
    // Ordering by name keeps the report independent of the order in which the function map is
    // walked.
    std::stable_sort(functions.begin(), functions.end(),
                     [](const auto* a, const auto* b) { return a->decl.name < b->decl.name; });
    for (const core::FunctionRecord* f : functions) out.push_back(compute_table_stats(egraph, *f));
    return out;
}

// Wraps all entries in one outer list. The one-space indent lines later tables up under the first,
// and no tables give "()" and a newline.
std::string table_stats_text(const std::vector<TableStats>& tables) {
    std::string out = "(";
    for (size_t i = 0; i < tables.size(); ++i) {
        if (i > 0) out += "\n ";
        append_table(out, tables[i]);
    }
    return out + ")\n";
}

namespace {

// The callback must return a std::string, since the separator in front of it is a plain character
// pointer.
template <typename T, typename F>
std::string debug_list(const std::vector<T>& items, F&& fmt) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? ", " : "") + fmt(items[i]);
    return out + "]";
}

std::string debug_number(double x) { return literal_text(Literal::floating(x)); }

std::string debug_indices(const std::vector<size_t>& columns) {
    return debug_list(columns, [](size_t c) { return std::to_string(c); });
}

}  // namespace

// Builds the text from nested lambdas, table using pair and pair using stats. The reference
// captures hold because all of them live until the return. Here max and mean come before the
// quartiles, unlike in append_stats.
std::string TableStatsOutput::debug() const {
    auto stats = [](const OutDegreeStats& s) {
        return "OutDegreeStats { min: " + std::to_string(s.min) + ", max: " + std::to_string(s.max) +
               ", mean: " + debug_number(s.mean) + ", p25: " + debug_number(s.p25) +
               ", median: " + debug_number(s.median) + ", p75: " + debug_number(s.p75) + " }";
    };
    auto pair = [&stats](const PairOutDegree& p) {
        return "PairOutDegree { source: " + debug_indices(p.source) + ", target: " + debug_indices(p.target) +
               ", stats: " + stats(p.stats) + " }";
    };
    auto table = [&pair](const TableStats& t) {
        return "TableStats { name: " + debug_quote(t.name) + ", size: " + std::to_string(t.size) +
               ", column_types: " + debug_list(t.column_types, [](const std::string& c) { return debug_quote(c); }) +
               ", distinct_counts: " +
               debug_list(t.distinct_counts, [](uint64_t n) { return std::to_string(n); }) +
               ", out_degrees: " + debug_list(t.out_degrees, pair) + " }";
    };
    return "TableStatsOutput { stats: " + debug_list(tables, table) + " }";
}

namespace {

class PrintTableStats final : public core::CommandHandler {
public:
    Result<std::vector<core::CommandOutput>, core::EngineError> run(core::EGraph& egraph,
                                                                     const std::vector<Expr>& args) override {
        auto syntax_error = [](const RuleSpan& span, const char* message) {
            return core::EngineError(core::engine_errors::Backend{span.to_string() + "\n" + message});
        };
        // Points at the first surplus argument rather than at the command.
        if (args.size() > 1) return Err(syntax_error(args[1].span(), "usage: (print-table-stats <table name>?)"));
        std::optional<std::string> name;
        // This placeholder is never reported: gather_table_stats uses the span only when a name is
        // given, and then it is replaced below.
        RuleSpan span = RuleSpan::panic();
        if (args.size() == 1) {
            // The name must parse as a variable, so a quoted string is refused.
            if (!args[0].is_var()) return Err(syntax_error(args[0].span(), "print-table-stats expects an unquoted table name"));
            name = args[0].var_name();
            span = args[0].span();
        }
        TOVELIN_TRY_ASSIGN(std::vector<TableStats> tables, gather_table_stats(egraph, name, span));
        core::CommandOutput out;
        out.kind = core::CommandOutput::Kind::UserOutput;
        // The statistics travel as a structured object, so rendering is left to TableStatsOutput.
        out.user = std::make_shared<TableStatsOutput>(std::move(tables));
        std::vector<core::CommandOutput> outputs;
        outputs.push_back(std::move(out));
        return outputs;
    }
};

}  // namespace

std::shared_ptr<core::CommandHandler> make_print_table_stats_command() { return std::make_shared<PrintTableStats>(); }

}  // namespace tovelin::zarnic::experimental
