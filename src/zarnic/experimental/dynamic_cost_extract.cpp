// zarnic/experimental/dynamic_cost_extract.cpp - extraction under the cost tables.
#include "zarnic/experimental/dynamic_cost_extract.h"

#include "common/logging.h"
#include "zarnic/core/extract.h"
#include "zarnic/experimental/cost_table_model.h"
#include "zarnic/experimental/extract_args.h"

namespace tovelin::zarnic::experimental {

namespace {

constexpr std::string_view kLogTarget = "zarnic_experimental::set_cost";

class DynamicCostExtract final : public core::CommandHandler {
public:
    // Both arguments are evaluated before the extractor is built. The order matters because
    // CostTableModel keeps each table as first read, so anything evaluation adds to the engine has
    // to be there already. Errors of either evaluation go straight back to the caller, before any
    // costs are computed.
    Result<std::vector<core::CommandOutput>, core::EngineError> run(core::EGraph& egraph,
                                                                     const std::vector<Expr>& args) override {
        if (args.empty()) {
            return Err(core::EngineError(
                ParseError{command_location("src/zarnic/experimental/dynamic_cost_extract.cpp", __LINE__), "extract expects an expression and optional variant count"}));
        }
        // args[2] is the first surplus argument, so the error points at it rather than at the
        // whole command.
        if (args.size() > 2) return Err(core::EngineError(ParseError{args[2].span(), "extract expects at most two arguments"}));
        TOVELIN_TRY_ASSIGN(auto evaluated, egraph.eval_expr(args[0]));
        auto [sort, value] = std::move(evaluated);
        // Stays 0 when no count is given, so a missing count and an explicit 0 take the same
        // branch below.
        int64_t n = 0;
        if (args.size() == 2) {
            TOVELIN_TRY_ASSIGN(n, eval_variant_count(egraph, args[1]));
        }
        // A new model for each command starts with no tables cached, so cost rows written between
        // two extract commands are seen by the second.
        core::Extractor extractor = core::Extractor::compute_costs(std::vector<core::SortRef>{sort}, egraph,
                                                                   std::make_unique<CostTableModel>());
        // The term ids put into the output refer to this dag. The output shares ownership of it,
        // which keeps the ids usable after run returns.
        auto dag = std::make_shared<TermDag>();
        core::CommandOutput out;
        out.termdag = dag;
        if (n == 0) {
            auto best = extractor.extract_best(egraph, *dag, value);
            if (!best) {
                return Err(core::EngineError(
                    core::engine_errors::Extract{"Unable to find any valid extraction (likely due to subsume or delete)"}));
            }
            // The level is tested first so that the term is not turned into text when nobody logs
            // it.
            if (log_enabled(LogLevel::Info)) {
                log_record(LogLevel::Info, kLogTarget,
                           "extracted with cost " + std::to_string(best->cost) + ": " + dag->to_string(best->term));
            }
            out.kind = core::CommandOutput::Kind::ExtractedBest;
            out.cost = best->cost;
            out.term = best->term;
        } else {
            // The cast keeps the number as it is: eval_variant_count refuses negative counts and 0
            // went to the other branch. Finding fewer than n variants is no error here, and an
            // empty list still gives one output.
            for (const auto& v : extractor.extract_variants(egraph, *dag, value, static_cast<size_t>(n)))
                out.terms.push_back(v.term);
            if (log_enabled(LogLevel::Info)) log_record(LogLevel::Info, kLogTarget, "extracted variants:");
            out.kind = core::CommandOutput::Kind::ExtractedVariants;
        }
        std::vector<core::CommandOutput> outputs;
        outputs.push_back(std::move(out));
        return outputs;
    }
};

}  // namespace

std::shared_ptr<core::CommandHandler> make_dynamic_cost_extract_command() {
    return std::make_shared<DynamicCostExtract>();
}

}  // namespace tovelin::zarnic::experimental
