// zarnic/core/egraph_output.cpp - commands that turn values back into terms:
// extract (best term or variants), output (terms appended to a file) and
// print-function (a function's rows as terms), with the text of their outputs.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/debug_text.h"
#include "common/flat_hash.h"
#include "common/internal_error.h"
#include "common/logging.h"
#include "common/protobuf_wire.h"
#include "common/read_file.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/extract.h"
#include "zarnic/core/proofs/term_encoding.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/frontend/print_tree.h"

namespace tovelin::zarnic::core {

namespace {

constexpr std::string_view kTarget = "zarnic";

// Takes a callable instead of a finished string, so the message is built only when Info logging is
// on. Callers put whole printed terms into their messages, which would be costly to render for
// nothing.
template <typename F>
void output_info_lazy(F make) {
    if (log_enabled(LogLevel::Info)) log_record(LogLevel::Info, kTarget, make());
}

// Reads errno, so it has to be called straight after the C library call that failed, before
// another call can overwrite the value.
EngineError io_error(const std::string& path, const RuleSpan& span) {
    return EngineError(engine_errors::Io{path, std::strerror(errno), span});
}

// A short count is a failure, and empty text succeeds because 0 == 0. Success only means that
// stdio accepted the bytes. A device error can surface later, so callers also check fflush or
// fclose.
bool write_all(std::FILE* file, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// A CSV field, quoted when it holds the delimiter, a quote or a line break.
void append_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        // Doubling each inner quote keeps it apart from the closing one: the field "hi", with its
        // own quotes, is written as """hi""".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

// A Unit output carries no information, so both text forms leave the output column out for such
// functions.
bool relation_like(const FunctionRecord& f) { return f.schema->output->name() == "Unit"; }

}  // namespace

std::string CustomOutput::debug() const { return debug_quote(text()); }

bool CommandTransformer::keeps(const Command&) const { return false; }

// Renders the rows as text, resolving their term ids through the output's own dag; ids from
// another dag would name other terms. A row f(1, 2) with output 3 ends in " -> 3" in the default
// form and becomes f,1,2,3 as CSV. With no rows, the default form still prints its two
// parentheses, while CSV gives an empty string.
std::string function_table_text(const CommandOutput& out) {
    const TermDag& dag = *out.termdag;
    const bool relation = relation_like(*out.function);
    std::string text;
    if (out.mode == PrintFunctionMode::Default) {
        text = "(\n";
        for (const auto& [row, output] : out.rows) {
            text += "   " + dag.to_string(row);
            if (!relation) text += " -> " + dag.to_string(output);
            text += '\n';
        }
        return text + ")\n";
    }
    for (const auto& [row, output] : out.rows) {
        // CSV splits a row into its head name and its children, which only an application term
        // has. The default form prints the row as one term and has no such need.
        if (dag.kind(row) != TermDag::Kind::App)
            throw InternalError("internal error: Expect function_to_dag to return a list of apps.");
        append_csv_field(text, dag.name(row));
        for (TermId child : dag.children(row)) {
            text += ',';
            append_csv_field(text, dag.to_string(child));
        }
        if (!relation) {
            text += ',';
            append_csv_field(text, dag.to_string(output));
        }
        text += '\n';
    }
    if (!wire::is_valid_utf8(text))
        throw InternalError("internal error: a Display implementation returned an error unexpectedly");
    return text;
}

// Evaluates the expression and then the variant count, and computes costs only after both. A count
// of 0 asks for the single best term, a positive count for up to that many variants, and a
// negative one is an error.
Result<std::vector<CommandOutput>, EngineError> EGraph::run_extract(const ResolvedExtract& command) {
    TOVELIN_TRY_ASSIGN(Value value, eval_resolved_expr(command.span, command.expr));
    TOVELIN_TRY_ASSIGN(Value count_value, eval_resolved_expr(command.span, command.num_variants));
    const int64_t count = m_backend->base_values().unwrap<int64_t>(count_value);
    SortRef root = output_sort(command.expr);
    // Shared ownership, because the term ids stored in the result mean something only together
    // with this dag, which must outlive the call.
    auto dag = std::make_shared<TermDag>();
    Extractor ex = Extractor::compute_costs(std::vector<SortRef>{root}, *this, std::make_unique<DeclaredCostModel>());
    CommandOutput out;
    if (count == 0) {
        std::optional<ExtractedTerm> best = ex.extract_best(*this, *dag, value);
        if (!best) return Err(EngineError(engine_errors::Extract{kNoValidExtraction}));
        output_info_lazy([&] { return "extracted with cost " + std::to_string(best->cost) + ": " + dag->to_string(best->term); });
        out.kind = CommandOutput::Kind::ExtractedBest;
        out.cost = best->cost;
        out.term = best->term;
    } else if (count < 0) {
        return Err(EngineError(engine_errors::Extract{"cannot extract a negative number of variants"}));
    } else {
        // The count is positive here, so the cast to size_t cannot wrap as it would for -1. An
        // empty list of variants is returned as it is, whereas the best-term branch reports an
        // error when nothing can be extracted.
        std::vector<ExtractedTerm> variants = ex.extract_variants(*this, *dag, value, static_cast<size_t>(count));
        out.kind = CommandOutput::Kind::ExtractedVariants;
        out.terms.reserve(variants.size());
        for (const ExtractedTerm& v : variants) out.terms.push_back(v.term);
        output_info_lazy([&] {
            std::string expr;
            print_expr(expr, command.expr);
            return "extracted " + std::to_string(out.terms.size()) + " variants for " + expr;
        });
    }
    // Moved last, since the extraction and the log messages above still use the local pointer.
    out.termdag = std::move(dag);
    return std::vector<CommandOutput>{std::move(out)};
}

Result<std::vector<CommandOutput>, EngineError> EGraph::run_output(const ResolvedOutput& command) {
    // The path is the one the program names, under the fact directory when it
    // is relative.
    const std::string path = fact_path(m_fact_directory, command.file);
    // Opened before any expression is evaluated, so a bad path fails the command without
    // evaluating anything. Append mode keeps what earlier commands wrote to the same file.
    auto opened = open_regular_file(path, FileAccess::Append);
    if (!opened) return Err(EngineError(engine_errors::Io{path, std::move(opened).error(), command.span}));
    FileHandle file = std::move(opened).value();
    TermDag dag;
    for (const ResolvedExpr& expr : command.exprs) {
        TOVELIN_TRY_ASSIGN(Value value, eval_resolved_expr(command.span, expr));
        // Costs are taken after the evaluation, which may have added the
        // expression's terms; costs taken before would miss them.
        Extractor ex = Extractor::compute_costs(std::nullopt, *this, std::make_unique<DeclaredCostModel>());
        std::optional<ExtractedTerm> best = ex.extract_best_of_sort(*this, dag, value, output_sort(expr));
        if (!best) return Err(EngineError(engine_errors::Extract{kNoValidExtraction}));
        // Each line goes out whole before the next expression is evaluated, so
        // a later failure leaves the earlier lines in the file.
        if (!write_all(file.get(), dag.to_string(best->term) + "\n") || std::fflush(file.get()) != 0)
            return Err(io_error(path, command.span));
    }
    // release() gives up ownership so that the file is closed once, here, where the result can be
    // checked. On the early returns above, the handle still owns the file.
    if (std::fclose(file.release()) != 0) return Err(io_error(path, command.span));
    output_info_lazy([&] { return "Output to '" + path + "'."; });
    return std::vector<CommandOutput>{};
}

Result<std::vector<CommandOutput>, EngineError> EGraph::run_print_function(const PrintFunctionCommand& command) {
    // Stays empty when the command names no file. The null pointer from get() then tells
    // print_function to hand the table back instead of writing it.
    FileHandle file;
    if (command.file) {
        // The path is used as the program wrote it.
        auto opened = open_regular_file(*command.file, FileAccess::Replace);
        if (!opened) return Err(EngineError(engine_errors::Io{*command.file, std::move(opened).error(), command.span}));
        file = std::move(opened).value();
    }
    // The file is already open when the function name is looked up, so an unknown name is reported
    // only after the open. The path serves only for write errors, so the empty fallback is never
    // shown.
    auto printed = print_function(command.name, command.rows, file.get(), command.file.value_or(std::string()),
                                  command.span, command.mode);
    if (!printed) {
        EngineError e = std::move(printed).error();
        // function_to_dag is given no span, so an unbound-function error is rebuilt with the span
        // of this command. Other errors pass through unchanged.
        if (auto* te = e.get_if<TypeError>()) {
            if (auto* unbound = te->get_if<type_errors::UnboundFunction>())
                return Err(EngineError(TypeError(type_errors::UnboundFunction{{unbound->name, command.span}})));
        }
        return Err(std::move(e));
    }
    if (file && std::fclose(file.release()) != 0) return Err(io_error(*command.file, command.span));
    std::vector<CommandOutput> outs;
    // Holds a value only when no file was given; after writing to a file the command returns an
    // empty list.
    if (printed.value()) outs.push_back(std::move(*printed.value()));
    return outs;
}

// Collects the rows as terms with their outputs, from the view table or from the function's own
// table, then packs them into a CommandOutput. That output is returned when file is null;
// otherwise its text is written and an empty optional comes back. An unset limit means all rows.
Result<std::optional<CommandOutput>, EngineError> EGraph::print_function(const std::string& name,
                                                                         std::optional<size_t> limit,
                                                                         std::FILE* file, const std::string& path,
                                                                         const RuleSpan& span, PrintFunctionMode mode) {
    const char* mode_text = mode == PrintFunctionMode::Default ? "default" : "csv";
    output_info_lazy([&] {
        if (limit)
            return "Printing up to " + std::to_string(*limit) + " tuples of function " + name + " as " + mode_text;
        return "Printing all tuples of function " + name + " as " + mode_text;
    });
    // A term-encoded function with a merge, and a term-encoded constructor,
    // keep their rows in their view tables, one per canonical key once the
    // maintenance schedule has run, with the output as the last input column:
    // they are printed as the function's rows. A constructor's own table holds
    // a row per term made, so a key whose terms a union made equal would
    // show once per term.
    // A function with a merge lists its rows in the order of its Current
    // table (`ordered`), whose rows change as the function's would without
    // proofs; its view rows come in the order their proofs were made.
    const std::pair<std::string, size_t>* merged = nullptr;
    bool ordered = false;
    if (m_encoding != nullptr) {
        if (auto it = m_encoding->current_tables.find(name); it != m_encoding->current_tables.end()) {
            merged = &it->second;
            ordered = true;
        } else if (auto least = m_encoding->least_tables.find(name); least != m_encoding->least_tables.end()) {
            merged = &least->second;
        }
    }
    FunctionTerms terms;
    if (merged != nullptr) {
        // An ordered listing must be read in full, because the first view rows need not be the
        // first ones in Current order. With view order c, a, b, Current order a, b, c and a limit
        // of 2, the answer is a, b; cutting the view first would give a, c.
        const std::optional<size_t> listed = ordered ? std::nullopt : limit;
        TOVELIN_TRY_ASSIGN(terms, function_to_dag(*this, m_encoding->view_names.at(name), listed, false));
        const size_t key_count = merged->second;
        terms.outputs.emplace();
        terms.outputs->reserve(terms.rows.size());
        std::vector<TermId> key;
        // Turns each view row into a row of the named function, in place. With a key count of 2, a
        // view row with children a, b, v becomes name(a, b) with output v.
        for (TermId& row : terms.rows) {
            const auto columns = terms.dag.children(row);
            TOVELIN_ASSERT(columns.size() == key_count + 1, "view row without its output column");
            // The key is copied and the output stored before app() adds a term to the same dag, so
            // `columns` is not read after the dag has changed.
            key.assign(columns.begin(), columns.begin() + static_cast<ptrdiff_t>(key_count));
            terms.outputs->push_back(columns[key_count]);
            row = terms.dag.app(name, key);
        }
        if (ordered) {
            TOVELIN_TRY_ASSIGN(FunctionTerms current, function_to_dag(*this, merged->first, std::nullopt, false));
            // The two tables were read into separate dags whose ids cannot be compared, so rows
            // are matched by the text of their keys. The space after each child keeps the keys 1,
            // 23 and 12, 3 apart.
            const auto key_text = [](const TermDag& dag, TermId row) {
                std::string key;
                for (TermId c : dag.children(row)) {
                    key += dag.to_string(c);
                    key += ' ';
                }
                return key;
            };
            FlatHashMap<std::string, size_t> place;
            for (size_t i = 0; i < current.rows.size(); ++i) place.emplace(key_text(current.dag, current.rows[i]), i);
            std::vector<std::pair<size_t, size_t>> order;
            order.reserve(terms.rows.size());
            for (size_t i = 0; i < terms.rows.size(); ++i) {
                auto it = place.find(key_text(terms.dag, terms.rows[i]));
                // A view row whose key is not in the Current table gets the largest place and so
                // sorts to the end. Ties are settled by the second member, the view index, which
                // keeps such rows in view order.
                order.emplace_back(it == place.end() ? SIZE_MAX : it->second, i);
            }
            std::stable_sort(order.begin(), order.end());
            if (limit && order.size() > *limit) order.resize(*limit);
            std::vector<TermId> rows, outputs;
            rows.reserve(order.size());
            outputs.reserve(order.size());
            for (const auto& [at, i] : order) {
                rows.push_back(terms.rows[i]);
                outputs.push_back((*terms.outputs)[i]);
            }
            // Rows and outputs are matched by index further down, so both lists are replaced
            // together in the same order.
            terms.rows = std::move(rows);
            *terms.outputs = std::move(outputs);
        }
    } else {
        TOVELIN_TRY_ASSIGN(terms, function_to_dag(*this, name, limit, true));
    }
    CommandOutput out;
    out.kind = CommandOutput::Kind::FunctionTable;
    // The record is copied into the output, so it does not depend on the function map afterwards.
    // For a merged function it is the record of the backing table, and that table's output sort
    // decides whether outputs are printed.
    out.function = std::make_shared<const FunctionRecord>(m_functions.at(merged != nullptr ? merged->first : name));
    out.rows.reserve(terms.rows.size());
    // Relies on outputs being set on every path: the view branch fills it by hand, and the plain
    // branch takes it from function_to_dag.
    for (size_t i = 0; i < terms.rows.size(); ++i) out.rows.emplace_back(terms.rows[i], (*terms.outputs)[i]);
    out.termdag = std::make_shared<const TermDag>(std::move(terms.dag));
    out.mode = mode;
    if (file == nullptr) return std::optional<CommandOutput>(std::move(out));
    output_info_lazy([] { return std::string("Writing output to file"); });
    if (!write_all(file, out.text())) return Err(io_error(path, span));
    return std::optional<CommandOutput>();
}

}  // namespace tovelin::zarnic::core
