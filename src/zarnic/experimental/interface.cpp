// zarnic/experimental/interface.cpp - the engine's interface, over the e-graph.
#include "zarnic/experimental/interface.h"

#include <string>
#include <utility>

#include "common/internal_error.h"
#include "common/logging.h"
#include "zarnic/bridge/backend.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/extract.h"
#include "zarnic/experimental/cost_table_model.h"
#include "zarnic/experimental/experimental_egraph.h"

namespace tovelin::zarnic::core {

namespace {

// Moves an engine built by value onto the heap, where the returned handle owns it and frees it
// through EGraphDeleter.
OwnedEGraph owned(EGraph egraph) { return OwnedEGraph(new EGraph(std::move(egraph))); }

// Returns null for an unknown name. Otherwise the pointer leads into the engine's own ruleset map,
// so it must not be kept across changes to the engine.
const Ruleset* find_ruleset(const EGraph& egraph, std::string_view name) {
    auto it = egraph.rulesets().find(std::string(name));
    return it == egraph.rulesets().end() ? nullptr : &it->second;
}

}  // namespace

void EGraphDeleter::operator()(EGraph* egraph) const noexcept { delete egraph; }

OwnedEGraph make_egraph(size_t num_threads) { return owned(EGraph::create(num_threads)); }

// A failure while installing the extensions comes out as an InternalError exception, not as a
// result the caller can test.
OwnedEGraph make_experimental_egraph(size_t num_threads) {
    return owned(experimental::new_experimental_egraph(num_threads));
}

// release() gives up the copy's first owner so that OwnedEGraph becomes the only one; without it
// the copy would be deleted twice.
OwnedEGraph copy_egraph(const EGraph& egraph) { return OwnedEGraph(egraph.copy_without_snapshots().release()); }

ProgramResult run_program(EGraph& egraph, std::vector<Command> commands) {
    return egraph.run_program(std::move(commands));
}

bool set_keeping_run_figures(EGraph& egraph, bool on) { return egraph.set_keeping_run_figures(on); }

Result<void, EngineError> run_action_batch(EGraph& egraph, std::vector<Action> actions, size_t* failed) {
    return egraph.run_action_batch(std::move(actions), failed);
}

Result<void, EngineError> run_term_actions(EGraph& egraph, const TermActions& batch, size_t* failed) {
    return egraph.run_term_actions(batch, failed);
}

ProgramResult parse_and_run_program(EGraph& egraph, std::optional<std::string> file_name, std::string_view text) {
    return egraph.parse_and_run_program(std::move(file_name), text);
}

Result<std::pair<SortRef, Value>, EngineError> eval_expr(EGraph& egraph, const Expr& expr) {
    return egraph.eval_expr(expr);
}

bool has_ruleset(const EGraph& egraph, std::string_view name) { return find_ruleset(egraph, name) != nullptr; }

// An unknown ruleset and a combined one both give an empty list, as does a ruleset without rules.
// has_ruleset tells the unknown name from the other two.
std::vector<std::string> ruleset_rule_names(const EGraph& egraph, std::string_view name) {
    std::vector<std::string> names;
    const Ruleset* ruleset = find_ruleset(egraph, name);
    if (ruleset == nullptr || ruleset->combined) return names;
    names.reserve(ruleset->rules.size());
    for (const auto& [rule_name, rule] : ruleset->rules) names.push_back(rule_name);
    return names;
}

Result<void, EngineError> compile_rules(EGraph& egraph) { return egraph.compile_rules(); }

Result<void, EngineError> compile_rules(EGraph& egraph, std::span<const std::string_view> rulesets) {
    return egraph.compile_rules(rulesets);
}

Result<void, EngineError> prepare_scheduled_rules(EGraph& egraph, std::span<const std::string_view> rulesets) {
    return egraph.prepare_scheduled_rules(rulesets);
}

void make_deferred_plans(const EGraph& egraph) { egraph.backend().make_deferred_plans(); }

bool has_sort(const EGraph& egraph, std::string_view name) { return egraph.type_info().sort(name) != nullptr; }

Result<void, TypeError> add_arcsort(EGraph& egraph, SortRef sort, const RuleSpan& span) {
    return egraph.add_arcsort(std::move(sort), span);
}

const bridge::BackendEGraph& backend(const EGraph& egraph) { return egraph.backend(); }

std::vector<std::pair<std::string, size_t>> function_sizes(const EGraph& egraph) { return egraph.function_sizes(); }

bool has_function(const EGraph& egraph, std::string_view name) {
    return egraph.functions().contains(std::string(name));
}

std::vector<std::string> function_names(const EGraph& egraph) {
    std::vector<std::string> names;
    names.reserve(egraph.functions().size());
    for (const auto& [name, record] : egraph.functions()) names.push_back(name);
    return names;
}

// The scan hands over subsumed rows as well, marked by the flag, so a caller that wants only live
// rows must filter them itself. The values are the inputs followed by the output. An unknown name
// throws instead of giving no rows; has_function can be asked first.
void for_each_function_row(const EGraph& egraph, const std::string& name,
                           absl::FunctionRef<void(std::span<const Value> values, bool subsumed)> row) {
    auto it = egraph.functions().find(name);
    if (it == egraph.functions().end()) throw InternalError("for_each_function_row: no function " + name);
    egraph.backend().for_each_row(it->second.backend_id,
                                  [&](const bridge::FunctionRow& r) { row(r.values, r.subsumed); });
}

// Returns an empty view for any output that is not a function table or carries no function.
// Otherwise the view points into the function's declaration and is valid only as long as that is.
std::string_view listed_function(const CommandOutput& out) {
    if (out.kind != CommandOutput::Kind::FunctionTable || out.function == nullptr) return {};
    return out.function->decl.name;
}

// The figure comes from the database as a whole, not from a sum over the functions, so it need not
// equal the total of function_sizes.
uint64_t database_rows(const EGraph& egraph) { return egraph.backend().db().total_size(); }

void FunctionListingDeleter::operator()(FunctionListing* listing) const noexcept { delete listing; }

// Makes a listing in one of two ways. With term encoding it runs a print command and wraps the
// finished rows; otherwise it opens a listing on the engine, whose rows are built through
// build_listing_rows. Callers use the same listing functions for both.
Result<OwnedListing, EngineError> open_function_listing(EGraph& egraph, const std::string& name,
                                                        std::optional<size_t> limit, const RuleSpan& span) {
    if (egraph.term_encoding() != nullptr) {
        // A term-encoded function is listed from its view table: the whole
        // listing is printed at once, its store copied.
        PrintFunctionCommand print;
        print.span = span;
        print.name = name;
        print.rows = limit;
        std::vector<Command> commands;
        commands.emplace_back(std::move(print));
        TOVELIN_TRY_ASSIGN(std::vector<CommandOutput> outputs, egraph.run_program(std::move(commands)));
        std::shared_ptr<const TermDag> dag;
        std::vector<TermId> rows;
        for (const CommandOutput& out : outputs) {
            // Outputs of other kinds, or without a dag, contribute nothing.
            if (out.kind != CommandOutput::Kind::FunctionTable || out.termdag == nullptr) continue;
            dag = out.termdag;
            // Row ids have meaning only with the dag they came from, so both are replaced
            // together. If two outputs qualified, say with 3 and 5 rows, the listing would hold
            // the 5 of the second and its dag.
            rows.clear();
            for (const auto& [row, output] : out.rows) rows.push_back(row);
        }
        // When no output qualified, an empty dag stands in, so the listing has no rows but its dag
        // can still be read.
        if (dag == nullptr) dag = std::make_shared<const TermDag>();
        return OwnedListing(new FunctionListing(std::move(dag), std::move(rows)));
    }
    if (log_enabled(LogLevel::Info)) {
        log_record(LogLevel::Info, "zarnic",
                   limit ? "Printing up to " + std::to_string(*limit) + " tuples of function " + name + " as default"
                         : "Printing all tuples of function " + name + " as default");
    }
    // The bool as last argument selects another overload in core, where this function takes a
    // span.
    auto opened = core::open_function_listing(egraph, name, limit, true);
    if (!opened) {
        EngineError e = std::move(opened).error();
        if (auto* te = e.get_if<TypeError>()) {
            // The call above was given no span, so an unknown function's error is rebuilt with the
            // caller's span and the same name. Other errors pass through unchanged.
            if (auto* unbound = te->get_if<type_errors::UnboundFunction>())
                return Err(EngineError(TypeError(type_errors::UnboundFunction{{unbound->name, span}})));
        }
        return Err(std::move(e));
    }
    return OwnedListing(std::move(opened).value().release());
}

size_t listing_rows(const FunctionListing& listing) { return listing.rows(); }
size_t built_listing_rows(const FunctionListing& listing) { return listing.built(); }
void build_listing_rows(FunctionListing& listing, size_t count) { listing.build(count); }
const TermDag& listing_dag(const FunctionListing& listing) { return listing.dag(); }
TermId listing_row(const FunctionListing& listing, size_t i) { return listing.row(i); }

// Prices terms with the same model as the experimental extract command, but takes a value already
// evaluated and an engine it cannot modify. The model is new for each call, so the cost tables are
// read afresh every time.
Result<CheapestTerm, EngineError> extract_by_cost_tables(const EGraph& egraph, const SortRef& sort, Value value) {
    return extract_cheapest(egraph, sort, value, std::make_unique<experimental::CostTableModel>());
}

}  // namespace tovelin::zarnic::core
