// zarnic/experimental/experimental_egraph.cpp - assembling the experimental engine.
//
// The steps run in a fixed order, because later ones may name what earlier ones
// add (sorts before the primitives and commands over them). Each extension
// brings one install function and is called from exactly one place below:
//   1. the standard engine;
//   2. its parser replaced by `experimental_parser()`;
//   3. extra sorts with their primitives (`add_arcsort`);
//   4. the cost-table forms and the cost-table `extract`;
//   5. the primitive `get-size!`;
//   6. command transformers (the fresh-name rewrite of rules);
//   7. user commands, in this order: run-schedule, let-scheduler,
//      multi-extract, keep-best, print-table-stats, primitive.
#include "zarnic/experimental/experimental_egraph.h"

#include "common/internal_error.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/number_sorts.h"
#include "zarnic/experimental/fresh_macro.h"
#include "zarnic/experimental/get_size.h"
#include "zarnic/experimental/keep_best.h"
#include "zarnic/experimental/multi_extract.h"
#include "zarnic/experimental/schedule_program.h"
#include "zarnic/experimental/set_cost.h"
#include "zarnic/experimental/table_stats.h"
#include "zarnic/experimental/user_primitive.h"
#include "zarnic/frontend/block_macros.h"
#include "zarnic/frontend/parser.h"

namespace tovelin::zarnic::experimental {

namespace {

void add_command(core::EGraph& egraph, std::string name, std::shared_ptr<core::CommandHandler> handler) {
    auto added = egraph.add_command(name, std::move(handler));
    if (!added) throw InternalError("cannot register the command " + name + ": " + added.error().display());
}

}  // namespace

Parser experimental_parser() {
    Parser parser;
    parser.add_command_macro(make_for_macro());
    parser.add_command_macro(make_with_ruleset_macro());
    return parser;
}

core::EGraph new_experimental_egraph(size_t num_threads) {
    // 1
    core::EGraph egraph = core::EGraph::create(num_threads);
    install_experimental(egraph);
    return egraph;
}

void install_experimental(core::EGraph& egraph) {
    // 2
    egraph.parser() = experimental_parser();
    // 3: sorts
    if (auto added = egraph.add_arcsort(core::make_rational_sort(), RuleSpan::panic()); !added)
        throw InternalError("cannot add the sort Rational: " + added.error().message());
    // 4
    install_set_cost(egraph);
    // 5
    register_get_size(egraph);
    // 6
    egraph.add_command_transformer(make_fresh_macro());
    // 7
    add_command(egraph, "run-schedule", make_run_schedule_command());
    add_command(egraph, "let-scheduler", make_let_scheduler_command());
    add_command(egraph, "multi-extract", make_multi_extract_command());
    add_command(egraph, "keep-best", make_keep_best_command());
    add_command(egraph, "print-table-stats", make_print_table_stats_command());
    add_command(egraph, "primitive", make_primitive_command());
}

}  // namespace tovelin::zarnic::experimental
