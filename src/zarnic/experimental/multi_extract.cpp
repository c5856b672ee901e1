// zarnic/experimental/multi_extract.cpp - variants of several values at once.
#include "zarnic/experimental/multi_extract.h"

#include "common/logging.h"
#include "zarnic/core/extract.h"
#include "zarnic/experimental/cost_table_model.h"
#include "zarnic/experimental/extract_args.h"

namespace tovelin::zarnic::experimental {

namespace {

// Evaluates a variant count and then the expressions after it, and extracts up to that many terms
// for each resulting value with one shared extractor. The terms go into a single store, which is
// handed with one list of term ids per expression to a MultiExtractOutput, returned as the
// command's only output. Rendering needs just that store and those ids, so it can happen without
// the engine.
class MultiExtract final : public core::CommandHandler {
public:
    Result<std::vector<core::CommandOutput>, core::EngineError> run(core::EGraph& egraph,
                                                                     const std::vector<Expr>& args) override {
        if (args.size() < 2) {
            const RuleSpan span = args.empty()
                                  ? command_location("src/zarnic/experimental/multi_extract.cpp", __LINE__)
                                  : args[0].span();
            return Err(core::EngineError(ParseError{span, "multi-extract expects at least a variant count and one expression"}));
        }
        TOVELIN_TRY_ASSIGN(int64_t n, eval_variant_count(egraph, args[0]));
        if (n == 0) {
            return Err(core::EngineError(ParseError{args[0].span(), "multi-extract requires a positive number of variants"}));
        }
        // Parallel vectors: entry i belongs to args[i + 1], since args[0] is the count.
        std::vector<core::SortRef> sorts;
        std::vector<Value> values;
        for (size_t i = 1; i < args.size(); ++i) {
            TOVELIN_TRY_ASSIGN(auto evaluated, egraph.eval_expr(args[i]));
            sorts.push_back(std::move(evaluated.first));
            values.push_back(evaluated.second);
        }
        // Costs are computed after the whole loop above because evaluating an expression can add
        // terms to the e-graph.
        core::Extractor extractor = core::Extractor::compute_costs(sorts, egraph, std::make_unique<CostTableModel>());
        auto dag = std::make_shared<TermDag>();
        std::vector<std::vector<TermId>> terms;
        for (size_t i = 0; i < values.size(); ++i) {
            // The list is added before extraction, so a value that yields no variants still keeps
            // its place as an empty list.
            std::vector<TermId>& list = terms.emplace_back();
            for (const auto& v : extractor.extract_variants_of_sort(egraph, *dag, values[i], static_cast<size_t>(n), sorts[i]))
                list.push_back(v.term);
        }
        if (log_enabled(LogLevel::Info)) {
            // Logs the count asked for; a list may hold fewer terms.
            log_record(LogLevel::Info, "zarnic_experimental::multi_extract",
                       "extracted " + std::to_string(n) + " variants for each of " + std::to_string(values.size()) +
                           " expressions");
        }
        core::CommandOutput out;
        out.kind = core::CommandOutput::Kind::UserOutput;
        // Moves the store away, so every extraction must be done by now.
        out.user = std::make_shared<MultiExtractOutput>(std::move(dag), std::move(terms));
        std::vector<core::CommandOutput> outputs;
        outputs.push_back(std::move(out));
        return outputs;
    }
};

}  // namespace

std::string MultiExtractOutput::text() const {
    std::string out = "(\n";
    // An empty list still prints its pair of parentheses.
    for (const auto& list : terms) {
        out += "   (\n";
        for (TermId t : list) out += "      " + termdag->to_string(t) + "\n";
        out += "   )\n";
    }
    return out + ")\n";
}

std::string MultiExtractOutput::debug() const {
    std::string out = "MultiExtractOutput { termdag: " + debug_text(*termdag) + ", terms: [";
    for (size_t i = 0; i < terms.size(); ++i) {
        // Separators go before every element but the first: lists {3, 5} and {7} give [[3, 5],
        // [7]].
        out += i > 0 ? ", [" : "[";
        for (size_t k = 0; k < terms[i].size(); ++k) out += (k > 0 ? ", " : "") + std::to_string(terms[i][k]);
        out += "]";
    }
    return out + "] }";
}

std::shared_ptr<core::CommandHandler> make_multi_extract_command() { return std::make_shared<MultiExtract>(); }

}  // namespace tovelin::zarnic::experimental
