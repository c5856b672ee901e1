// zarnic/experimental/keep_best.cpp - shrinking the e-graph to the best rows.
//
// Each kept row becomes one action over terms: (union (F t1 ... tk) t) for a
// constructor, (set (F t1 ... tk) t) for any other function. Run on the intact
// e-graph, these actions change nothing (every term names a class it already
// has), so running them once before the tables are emptied checks that they
// evaluate; after the emptying they re-create the rows.
#include "zarnic/experimental/keep_best.h"

#include "zarnic/core/extract.h"
#include "zarnic/experimental/extract_args.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::experimental {

using core::EngineError;

namespace {

struct KeptTable {
    const core::FunctionRecord* function;
    TermDag dag;
    std::vector<TermId> cells;  //!< row-major, one term per column
};

//! A relation's rows are its inputs: its output sort says only that the row exists.
bool is_relation(const core::EGraph& egraph, const core::FunctionRecord& f) {
    return f.decl.subtype == FunctionSubtype::Constructor &&
           egraph.type_info().is_non_unionable(f.schema->output->name());
}

Result<std::vector<std::string>, EngineError> collect_keep_best_table_names(core::EGraph& egraph,
                                                                            const std::vector<Expr>& args) {
    std::vector<std::string> names;
    for (const Expr& arg : args) {
        TOVELIN_TRY_ASSIGN(auto evaluated, egraph.eval_expr(arg));
        auto [sort, value] = std::move(evaluated);
        // Only a String value is read as a string.
        if (sort->name() != "String") {
            const core::SortRef string_sort = egraph.get_sort_by_type(typeid(std::string));
            return Err(EngineError(core::TypeError(core::type_errors::Mismatch{arg, string_sort, sort})));
        }
        names.push_back(egraph.backend().base_values().unwrap<std::string>(value));
    }
    return names;
}

Result<KeptTable, EngineError> extract_table(core::EGraph& egraph, const std::string& name, const RuleSpan& span) {
    auto it = egraph.functions().find(name);
    if (it == egraph.functions().end())
        return Err(EngineError(core::TypeError(core::type_errors::UnboundFunction{{name, span}})));
    KeptTable kept{&it->second, TermDag(), {}};
    const core::FunctionRecord& f = it->second;
    std::vector<core::SortRef> columns(f.schema->input.begin(), f.schema->input.end());
    columns.push_back(f.schema->output);
    const size_t width = columns.size();
    std::vector<Value> rows;
    egraph.backend().for_each_row(f.backend_id, [&](const bridge::FunctionRow& row) {
        rows.insert(rows.end(), row.values.begin(), row.values.begin() + width);
    });
    core::Extractor extractor =
        core::Extractor::compute_costs(columns, egraph, std::make_unique<core::DeclaredCostModel>());
    kept.cells.reserve(rows.size());
    const bool relation = is_relation(egraph, f);
    for (size_t i = 0; i < rows.size(); ++i) {
        if (relation && i % width == width - 1) {
            kept.cells.push_back(0);  // never written back
            continue;
        }
        auto best = extractor.extract_best_of_sort(egraph, kept.dag, rows[i], columns[i % width]);
        if (!best) return Err(EngineError(core::engine_errors::Extract{"keep-best: could not extract value in table " + name}));
        kept.cells.push_back(best->term);
    }
    return kept;
}

//! The actions that write the kept rows back.
std::vector<Command> row_actions(const core::EGraph& egraph, const KeptTable& kept, const RuleSpan& span) {
    std::vector<Command> actions;
    const core::FunctionRecord& f = *kept.function;
    const size_t width = f.schema->input.size() + 1;
    const bool constructor = f.decl.subtype == FunctionSubtype::Constructor;
    const bool relation = is_relation(egraph, f);
    for (size_t start = 0; start < kept.cells.size(); start += width) {
        std::vector<Expr> inputs;
        for (size_t c = 0; c + 1 < width; ++c) inputs.push_back(kept.dag.term_to_expr(kept.cells[start + c], span));
        Expr output = kept.dag.term_to_expr(kept.cells[start + width - 1], span);
        if (relation) {
            actions.push_back(Command(ActionCommand{Action{Action::Expr{span, Expr::call(span, f.decl.name, std::move(inputs))}}}));
        } else if (constructor) {
            actions.push_back(Command(ActionCommand{Action{Action::Union{
                span, Expr::call(span, f.decl.name, std::move(inputs)), std::move(output)}}}));
        } else {
            actions.push_back(Command(ActionCommand{Action{Action::Set{span, f.decl.name, std::move(inputs), std::move(output)}}}));
        }
    }
    return actions;
}

class KeepBest final : public core::CommandHandler {
public:
    Result<std::vector<core::CommandOutput>, EngineError> run(core::EGraph& egraph, const std::vector<Expr>& args) override {
        const RuleSpan span = command_location("src/zarnic/experimental/keep_best.cpp", __LINE__);
        TOVELIN_TRY_ASSIGN(std::vector<std::string> names, collect_keep_best_table_names(egraph, args));
        std::vector<KeptTable> kept;
        for (size_t i = 0; i < names.size(); ++i) {
            TOVELIN_TRY_ASSIGN(KeptTable table, extract_table(egraph, names[i], args[i].span()));
            kept.push_back(std::move(table));
        }
        std::vector<Command> actions;
        for (const KeptTable& table : kept) {
            for (Command& c : row_actions(egraph, table, span)) actions.push_back(std::move(c));
        }
        // On the intact e-graph the actions change nothing: a failure here
        // leaves every table as it was.
        TOVELIN_TRY(egraph.run_program(actions));
        std::vector<std::string> all;
        for (const auto& [name, f] : egraph.functions()) all.push_back(name);
        for (const std::string& name : all) TOVELIN_TRY(clear_function_table(egraph, name, span));
        TOVELIN_TRY(egraph.run_program(std::move(actions)));
        return std::vector<core::CommandOutput>{};
    }
};

}  // namespace

Result<void, EngineError> clear_function_table(core::EGraph& egraph, const std::string& name, const RuleSpan& span) {
    auto it = egraph.functions().find(name);
    if (it == egraph.functions().end())
        return Err(EngineError(core::TypeError(core::type_errors::UnboundFunction{{name, span}})));
    egraph.backend().clear_table(it->second.backend_id);
    return {};
}

std::shared_ptr<core::CommandHandler> make_keep_best_command() { return std::make_shared<KeepBest>(); }

}  // namespace tovelin::zarnic::experimental
