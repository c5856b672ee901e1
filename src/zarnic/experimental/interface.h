// zarnic/experimental/interface.h - the rule engine as the code outside zarnic/ sees it.
//
// An engine is an opaque handle here: `make_egraph` and `make_experimental_egraph`
// make one, `copy_egraph` copies one, an `OwnedEGraph` owns it, and the code
// outside the engine reaches it only through the operations below (and the
// builders of zarnic/core/prelude.h, which take the same handle). The e-graph
// itself (zarnic/core/egraph.h) and the headers behind it stay inside zarnic/,
// so that a file of the analyses, the compiler or the bindings parses these
// declarations and not the whole engine.
//
// Every operation does what the e-graph's member of that name does and returns
// its result unchanged; none of them keeps state of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/functional/function_ref.h>

#include "common/result.h"
#include "common/rule_span.h"
#include "zarnic/core/command_output.h"
#include "zarnic/core/engine_error.h"
#include "zarnic/core/term_actions.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/frontend/command.h"
#include "zarnic/relations/ids.h"

namespace tovelin::zarnic::bridge {
class BackendEGraph;
}

namespace tovelin::zarnic::core {

class EGraph;
class Sort;
using SortRef = std::shared_ptr<Sort>;

struct EGraphDeleter {
    void operator()(EGraph* egraph) const noexcept;
};
//! An engine that its holder owns; destroying the handle destroys the engine.
using OwnedEGraph = std::unique_ptr<EGraph, EGraphDeleter>;

//! A new engine with the base sorts, the engine's own primitives and the empty
//! default rule set ""; with `num_threads` above 1 its large steps run on a
//! worker pool of that size (0: one per hardware thread).
OwnedEGraph make_egraph(size_t num_threads = 1);
//! make_egraph with every experimental extension installed
//! (zarnic/experimental/experimental_egraph.h): the engine of the analyses.
OwnedEGraph make_experimental_egraph(size_t num_threads = 1);
//! A deep copy of the engine without its snapshots, on the same worker pool.
OwnedEGraph copy_egraph(const EGraph& egraph);
//! Whether the step reports of the engine's later runs keep their figures
//! (EGraph::set_keeping_run_figures); returns the setting before.
bool set_keeping_run_figures(EGraph& egraph, bool on);

using ProgramResult = Result<std::vector<CommandOutput>, EngineError>;

// -- programs ---------------------------------------------------------------

//! Runs the commands one after the other; the outputs of every command, or
//! the error of the first that fails (what ran before it stays).
ProgramResult run_program(EGraph& egraph, std::vector<Command> commands);
//! Runs the actions as one staged run, each resolved on its own; when one
//! fails to resolve, those before it have run and `failed` (when given) is
//! set to its index.
Result<void, EngineError> run_action_batch(EGraph& egraph, std::vector<Action> actions, size_t* failed = nullptr);
//! Runs a batch of actions whose terms are stored once each as
//! run_action_batch runs them written out (EGraph::run_term_actions).
Result<void, EngineError> run_term_actions(EGraph& egraph, const TermActions& batch, size_t* failed = nullptr);
//! Parses the text (spans name `file_name` when given) and runs it.
ProgramResult parse_and_run_program(EGraph& egraph, std::optional<std::string> file_name, std::string_view text);
//! Resolves a surface expression as a one-action command and evaluates it:
//! the sort of its value and the value (its terms are added where missing).
Result<std::pair<SortRef, Value>, EngineError> eval_expr(EGraph& egraph, const Expr& expr);

// -- rule sets ----------------------------------------------------------------

//! Whether `name` is a rule set (plain or combined).
bool has_ruleset(const EGraph& egraph, std::string_view name);
//! The names of the rules of a plain rule set, in the order they were added;
//! none for a combined set or a name that is not a rule set.
std::vector<std::string> ruleset_rule_names(const EGraph& egraph, std::string_view name);
//! Plans every rule declared so far without running it; copies of the engine
//! keep the plans.
Result<void, EngineError> compile_rules(EGraph& egraph);
//! Plans the rules of the named rule sets (members of combined sets included)
//! without running them; NoSuchRuleset for a name that is not a rule set.
Result<void, EngineError> compile_rules(EGraph& egraph, std::span<const std::string_view> rulesets);
//! Instruments and plans the rules of the named rule sets for a scheduler's
//! first run (EGraph::prepare_scheduled_rules).
Result<void, EngineError> prepare_scheduled_rules(EGraph& egraph, std::span<const std::string_view> rulesets);
//! Makes the plans that the planned rules left for their first run
//! (BackendEGraph::make_deferred_plans); copies of the engine share them.
void make_deferred_plans(const EGraph& egraph);

// -- sorts ----------------------------------------------------------------------

//! Whether a sort of that name is declared.
bool has_sort(const EGraph& egraph, std::string_view name);
//! Registers the sort's value type, enters the sort under its name and
//! registers its primitives; a name already taken changes nothing more.
Result<void, TypeError> add_arcsort(EGraph& egraph, SortRef sort, const RuleSpan& span);
//! The backend, for the sorts defined outside the engine (their value types
//! and stored values).
const bridge::BackendEGraph& backend(const EGraph& egraph);

// -- tables -----------------------------------------------------------------------

//! (name, row count) of every visible function, in declaration order.
std::vector<std::pair<std::string, size_t>> function_sizes(const EGraph& egraph);
//! Whether `name` is a declared function, constructor or relation.
bool has_function(const EGraph& egraph, std::string_view name);
//! The names of every declared function, constructor and relation, in declaration order.
std::vector<std::string> function_names(const EGraph& egraph);
//! Hands every row of the declared function `name` (its input and output
//! values, and whether it is subsumed) to `row`, in table order.
void for_each_function_row(const EGraph& egraph, const std::string& name,
                           absl::FunctionRef<void(std::span<const Value> values, bool subsumed)> row);
//! The name of the function whose rows a FunctionTable output lists; empty
//! for any other output.
std::string_view listed_function(const CommandOutput& out);
//! The rows of every table of the database.
uint64_t database_rows(const EGraph& egraph);

//! The rows of one function as print-function lists them (the same terms in
//! one store, the same order, at most `limit` rows), their terms built a
//! block of rows at a time as the reader asks for them: the reader may read
//! the rows built while the rest wait. The engine
//! stands unchanged until every row is built; the built terms need it no more.
class FunctionListing;
struct FunctionListingDeleter {
    void operator()(FunctionListing* listing) const noexcept;
};
using OwnedListing = std::unique_ptr<FunctionListing, FunctionListingDeleter>;
//! The listing of `name` with none of its rows built yet (all of them, on
//! an engine that keeps its functions term-encoded); what print-function
//! at `span` reports for a name that is not a function.
Result<OwnedListing, EngineError> open_function_listing(EGraph& egraph, const std::string& name,
                                                        std::optional<size_t> limit, const RuleSpan& span);
//! The rows listed, built or not.
size_t listing_rows(const FunctionListing& listing);
//! The rows built so far, the first ones.
size_t built_listing_rows(const FunctionListing& listing);
//! Builds the terms of the next `count` rows (of the rest, when fewer remain).
void build_listing_rows(FunctionListing& listing, size_t count);
//! The store of the built terms; it keeps its place while rows are built.
const TermDag& listing_dag(const FunctionListing& listing);
//! The term of built row `i`: an application of the function to its inputs' terms.
TermId listing_row(const FunctionListing& listing, size_t i);
//! The cheapest term of the e-class `value` of `sort`, each node priced by its
//! cost table's entry for its arguments when it has one, else by its
//! constructor's cost; ExtractError when the value has no term.
Result<CheapestTerm, EngineError> extract_by_cost_tables(const EGraph& egraph, const SortRef& sort, Value value);

}  // namespace tovelin::zarnic::core
