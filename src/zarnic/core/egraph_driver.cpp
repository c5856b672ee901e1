// zarnic/core/egraph_driver.cpp - the program driver.
//
// Each surface command is desugared, type-checked as a whole, stripped of
// globals, checked for shadowing and then executed, before the next command
// is looked at. Included files are expanded in place; their commands run as
// if they stood there.

#include "common/internal_error.h"
#include "common/read_file.h"
#include "common/logging.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/proof_support.h"
#include "zarnic/core/proofs/container_rebuild.h"
#include "zarnic/core/proofs/proof_normal_form.h"
#include "zarnic/core/proofs/term_encoding.h"
#include "zarnic/core/remove_globals.h"
#include "zarnic/core/rule_mapping.h"
#include "zarnic/core/typecheck_command.h"
#include "zarnic/frontend/desugar.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::zarnic::core {

namespace {

// Includes nest at most this deep; a file that includes itself ends here.
constexpr size_t kMaxIncludeDepth = 256;

}  // namespace

Result<std::vector<CommandOutput>, EngineError> EGraph::parse_and_run_program(std::optional<std::string> file_name,
                                                                             std::string_view text) {
    auto commands = m_parser.parse_program(std::move(file_name), text);
    if (!commands) return Err(EngineError(std::move(commands).error()));
    return run_program(std::move(commands).value());
}

Result<std::vector<CommandOutput>, EngineError> EGraph::run_program(std::vector<Command> commands) {
    std::vector<CommandOutput> outputs;
    auto done = process_commands(std::move(commands), [&](CommandOutput&& o) { outputs.push_back(std::move(o)); });
    if (!done) return Err(std::move(done).error());
    return outputs;
}

Result<void, EngineError> EGraph::run_program(std::vector<Command> commands,
                                              absl::FunctionRef<void(CommandOutput&&)> emit) {
    return process_commands(std::move(commands), emit);
}

Result<void, EngineError> EGraph::process_commands(std::vector<Command> commands,
                                                   absl::FunctionRef<void(CommandOutput&&)> emit) {
    // A stack of command lists: an include pushes its file's commands, which run
    // before the rest of the list that held the include.
    struct Pending {
        std::vector<Command> commands;
        size_t next = 0;
        bool transformed = false;  //!< already rewritten by the transformers
    };
    std::vector<Pending> stack;
    stack.push_back(Pending{std::move(commands), 0, false});
    while (!stack.empty()) {
        Pending& top = stack.back();
        if (top.next == top.commands.size()) {
            stack.pop_back();
            continue;
        }
        Command command = std::move(top.commands[top.next++]);
        if (!m_command_transformers.empty() && !top.transformed && !kept_by_transformers(command)) {
            auto transformed = apply_command_transformers(std::move(command));
            if (!transformed) return Err(std::move(transformed).error());
            // The rewritten commands run in place of the one they came from;
            // a command rewritten into one (most are kept as they are) runs here.
            if (transformed.value().size() != 1) {
                stack.push_back(Pending{std::move(transformed).value(), 0, true});
                continue;
            }
            command = std::move(transformed.value().front());
        }
        if (auto* include = std::get_if<IncludeCommand>(&command.node)) {
            auto text = read_whole_file(include->file);
            if (!text) return Err(EngineError(engine_errors::Io{include->file, std::move(text).error(), include->span}));
            if (stack.size() >= kMaxIncludeDepth) {
                return Err(EngineError(engine_errors::Io{include->file, "includes nested too deeply", include->span}));
            }
            // A byte-order mark at the start of the file is no part of the program.
            auto parsed = m_parser.parse_program(include->file, without_utf8_bom(text.value()));
            if (!parsed) return Err(EngineError(std::move(parsed).error()));
            stack.push_back(Pending{std::move(parsed).value(), 0, false});
            continue;
        }
        auto resolved = resolve_command(std::move(command));
        if (!resolved) return Err(std::move(resolved).error());
        for (const ResolvedNCommand& r : resolved.value()) {
            auto out = run_command(r);
            if (!out) {
                // A failed check of a term-encoded program shows the check as written.
                EngineError e = std::move(out).error();
                if (auto* failed = e.get_if<engine_errors::CheckFailed>(); failed != nullptr && m_encoding && m_encoding->source)
                    failed->facts = m_encoding->check_shown;
                return Err(std::move(e));
            }
            for (CommandOutput& o : out.value()) emit(std::move(o));
        }
    }
    return {};
}

Result<void, EngineError> EGraph::run_action_batch(std::vector<Action> actions, size_t* failed) {
    auto failed_at = [&](size_t i, EngineError e) -> Result<void, EngineError> {
        if (failed != nullptr) *failed = i;
        return Err(std::move(e));
    };
    if (!m_command_transformers.empty() || m_encoding) {
        for (size_t i = 0; i < actions.size(); ++i) {
            std::vector<Command> one;
            one.emplace_back(ActionCommand{std::move(actions[i])});
            if (auto r = process_commands(std::move(one), [](CommandOutput&&) {}); !r) {
                return failed_at(i, std::move(r).error());
            }
        }
        return {};
    }
    std::vector<ResolvedAction> batch;
    batch.reserve(actions.size());
    auto flush = [&]() -> Result<void, EngineError> {
        if (batch.empty()) return {};
        auto ran = eval_action_groups(batch);
        batch.clear();
        return ran;
    };
    for (size_t i = 0; i < actions.size(); ++i) {
        auto resolved = resolve_command(Command(ActionCommand{std::move(actions[i])}));
        if (!resolved) {
            if (auto done = flush(); !done) return done;
            return failed_at(i, std::move(resolved).error());
        }
        for (ResolvedNCommand& r : resolved.value()) {
            auto* action = std::get_if<ResolvedCoreAction>(&r.node);
            if (action != nullptr && !std::holds_alternative<ResolvedAction::Let>(action->action.node)) {
                batch.push_back(std::move(action->action));
                continue;
            }
            if (auto done = flush(); !done) return done;
            if (auto out = run_command(r); !out) return Err(std::move(out).error());
        }
    }
    return flush();
}

bool EGraph::kept_by_transformers(const Command& command) const {
    for (const auto& transformer : m_command_transformers)
        if (!transformer->keeps(command)) return false;
    return true;
}

Result<std::vector<Command>, EngineError> EGraph::apply_command_transformers(Command command) {
    if (m_command_transformers.size() == 1)
        return m_command_transformers.front()->transform(std::move(command), m_parser, m_type_info);
    std::vector<Command> current;
    current.push_back(std::move(command));
    for (const auto& transformer : m_command_transformers) {
        std::vector<Command> next;
        for (Command& c : current) {
            auto out = transformer->transform(std::move(c), m_parser, m_type_info);
            if (!out) return Err(std::move(out).error());
            for (Command& o : out.value()) next.push_back(std::move(o));
        }
        current = std::move(next);
    }
    return current;
}

Result<std::vector<ResolvedNCommand>, EngineError> EGraph::resolve_command(Command command) {
    auto desugared = desugar_command(std::move(command), m_parser.symbol_gen, false);
    if (!desugared) return Err(EngineError(std::move(desugared).error()));
    if (m_encoding && m_encoding->source) return resolve_encoded(std::move(desugared).value());
    CommandTypechecker tc{m_type_info,  m_parser.symbol_gen, *m_sort_records, m_warned_about_global_prefix,
                          m_seminaive, m_strict_mode,         [this](SortRef sort, const RuleSpan& span) {
                              return add_arcsort(std::move(sort), span);
                          },
                          [this](const ContainerRebuildSpec& spec, const SortRef& sort) {
                              register_container_rebuild(*this, spec, sort);
                          }};
    std::vector<ResolvedNCommand> resolved;
    for (const NCommand& n : desugared.value()) {
        auto checked = typecheck_command(tc, n);
        if (!checked) return Err(EngineError(std::move(checked).error()));
        resolved.push_back(std::move(checked).value());
    }
    resolved = remove_globals(std::move(resolved), m_parser.symbol_gen);
    for (const ResolvedNCommand& r : resolved) {
        auto named = m_names.check_command_names(r);
        if (!named) return Err(std::move(named).error());
    }
    return resolved;
}

Result<std::vector<ResolvedNCommand>, EngineError> EGraph::resolve_encoded(std::vector<NCommand> commands) {
    // The program as written is checked against the source e-graph, which keeps
    // its declarations; fresh names come from this e-graph's parser.
    EGraph& source = *m_encoding->source;
    CommandTypechecker program_tc{source.m_type_info,     m_parser.symbol_gen, *source.m_sort_records,
                                  m_warned_about_global_prefix, m_seminaive,   m_strict_mode,
                                  [&source](SortRef sort, const RuleSpan& span) {
                                      return source.add_arcsort(std::move(sort), span);
                                  },
                                  {}};
    std::vector<ResolvedNCommand> written;
    for (const NCommand& n : commands) {
        auto checked = typecheck_command(program_tc, n);
        if (!checked) return Err(EngineError(std::move(checked).error()));
        written.push_back(std::move(checked).value());
    }
    for (size_t i = 0; i < written.size(); ++i) {
        if (auto reason = unsupported_proof_reason(written[i], source.m_type_info)) {
            return Err(EngineError(engine_errors::UnsupportedProofCommand{command_text(to_command(commands[i])),
                                                                          *reason}));
        }
    }
    // A subsume of a function with a merge is refused as without proofs; under
    // a fail the refusal is the expected failure and the command does nothing.
    for (size_t i = 0; i < written.size();) {
        const ResolvedAction::Change* refused = subsume_of_merged_function(written[i]);
        if (refused == nullptr) {
            ++i;
        } else if (std::holds_alternative<ResolvedFail>(written[i].node)) {
            written.erase(written.begin() + static_cast<ptrdiff_t>(i));
        } else {
            return Err(EngineError(engine_errors::SubsumeMerge{{std::string(refused->table.name()), refused->span}}));
        }
    }
    for (const ResolvedNCommand& r : written) {
        if (!std::holds_alternative<ResolvedCheck>(r.node)) continue;
        m_encoding->check_shown.clear();
        for (const ResolvedNCommand& c : remove_globals_cmd_for_proofs(r))
            for (const ResolvedFact& f : std::get<ResolvedCheck>(c.node).facts)
                m_encoding->check_shown.push_back(map_calls_and_vars(f, call_name, var_name));
    }
    normalize_query_facts(written, m_parser.symbol_gen);
    std::vector<ResolvedNCommand> without_globals = remove_globals_for_proofs(written);
    for (const ResolvedNCommand& r : without_globals) {
        auto named = m_names.check_command_names(r);
        if (!named) return Err(std::move(named).error());
    }
    std::vector<Command> encoded = term_encode_with_prelude(*this, without_globals);

    CommandTypechecker tc{m_type_info,  m_parser.symbol_gen, *m_sort_records, m_warned_about_global_prefix,
                          m_seminaive, m_strict_mode,         [this](SortRef sort, const RuleSpan& span) {
                              return add_arcsort(std::move(sort), span);
                          },
                          [this](const ContainerRebuildSpec& spec, const SortRef& sort) {
                              register_container_rebuild(*this, spec, sort);
                          }};
    std::vector<ResolvedNCommand> run;
    for (Command& c : encoded) {
        auto desugared = desugar_command(std::move(c), m_parser.symbol_gen, false);
        if (!desugared) return Err(EngineError(std::move(desugared).error()));
        std::vector<ResolvedNCommand> resolved;
        for (const NCommand& n : desugared.value()) {
            if (log_enabled(LogLevel::Trace))
                log_record(LogLevel::Trace, "zarnic", "Desugared term encoding: " + command_text(to_command(n)));
            auto checked = typecheck_command(tc, n);
            if (!checked) return Err(EngineError(std::move(checked).error()));
            resolved.push_back(std::move(checked).value());
        }
        for (ResolvedNCommand& r : remove_globals(std::move(resolved), m_parser.symbol_gen)) run.push_back(std::move(r));
    }
    for (ResolvedNCommand& r : written) m_encoding->program.push_back(std::move(r));
    return run;
}

Result<std::pair<SortRef, Value>, EngineError> EGraph::eval_expr(const Expr& expr) {
    RuleSpan span = expr.span();
    Command command(ActionCommand{Action{Action::Expr{span, expr}}});
    const std::string text = command_text(command);
    TOVELIN_TRY_ASSIGN(std::vector<ResolvedNCommand> resolved, resolve_command(std::move(command)));
    if (resolved.size() != 1) return Err(EngineError(engine_errors::Backend{"eval_expr expects a single resolved command"}));
    const ResolvedExpr* value = nullptr;
    if (auto* action = std::get_if<ResolvedCoreAction>(&resolved[0].node)) {
        if (auto* e = std::get_if<ResolvedAction::Expr>(&action->action.node)) value = &e->expr;
    }
    if (value == nullptr) {
        return Err(EngineError(engine_errors::Backend{"eval_expr: unexpected resolved command: " + text}));
    }
    TOVELIN_TRY_ASSIGN(Value v, eval_resolved_expr(span, *value));
    return std::pair<SortRef, Value>(output_sort(*value), v);
}

}  // namespace tovelin::zarnic::core

