// engine_rules/detection/detected_hints.cpp - reading the detected hints back.
#include "engine_rules/detection/detected_hints.h"

#include <string>
#include <utility>

#include "engine_rules/detection/detection_rules.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/frontend/command.h"

namespace tovelin::engine {

namespace {

using zarnic::core::CommandOutput;

bool is_hint_listing(const CommandOutput& out) {
    return out.kind == CommandOutput::Kind::FunctionTable && out.function && out.termdag &&
           out.function->decl.name == kHintDetected;
}

}  // namespace

EngineRunResult print_detected_hints(zarnic::core::EGraph& egraph, std::optional<uint64_t> max_hints) {
    zarnic::PrintFunctionCommand print;
    print.span = host_span();
    print.name = std::string(kHintDetected);
    if (max_hints) print.rows = static_cast<size_t>(*max_hints);
    std::vector<zarnic::Command> commands;
    commands.emplace_back(std::move(print));
    return egraph.run_program(std::move(commands));
}

DetectedHints::DetectedHints(std::vector<CommandOutput> outputs) : m_outputs(std::move(outputs)) {}

std::optional<ConstraintHint> DetectedHints::next() {
    for (; m_output < m_outputs.size(); ++m_output, m_row = 0) {
        const CommandOutput& out = m_outputs[m_output];
        if (!is_hint_listing(out)) continue;
        const zarnic::TermDag& dag = *out.termdag;
        while (m_row < out.rows.size()) {
            const zarnic::TermId row = out.rows[m_row++].first;
            if (dag.kind(row) != zarnic::TermDag::Kind::App || dag.name(row) != kHintDetected) continue;
            const std::span<const zarnic::TermId> args = dag.children(row);
            if (args.size() != 1) continue;
            auto hint = from_term<ConstraintHint>(dag, args[0]);
            if (hint.ok()) return std::move(hint).value();
        }
    }
    return std::nullopt;
}

std::optional<size_t> DetectedHints::upper_bound() const {
    if (m_output + 1 < m_outputs.size()) return std::nullopt;
    if (m_output >= m_outputs.size() || !is_hint_listing(m_outputs[m_output])) return 0;
    return m_outputs[m_output].rows.size() - m_row;
}

}  // namespace tovelin::engine
