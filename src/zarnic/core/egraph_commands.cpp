// zarnic/core/egraph_commands.cpp - executing resolved commands.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ranges>

#include <fmt/format.h>

#include "common/internal_error.h"
#include "common/logging.h"
#include "common/read_file.h"
#include "common/visit.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/proofs/proof_extraction.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/frontend/print_tree.h"

namespace tovelin::zarnic::core {

namespace {

// Executes one resolved command at a time against the e-graph and turns what it produces into
// printable text. The program driver resolves a surface command first, then passes each resulting
// command to run_command, which picks a handler by the variant's type. A handler changes the
// e-graph's state (rule sets, functions, the push and pop levels, the accumulated run report) and
// returns zero or more outputs, or an error carried as a value. CommandOutput::text later renders
// an output from the fields that its kind selects, so a handler must fill the fields that belong
// to the kind it sets.
void info(const std::string& message) {
    if (log_enabled(LogLevel::Info)) log_record(LogLevel::Info, "zarnic", message);
}

// Takes a callable instead of a string so that costly text, such as printed facts or schedules, is
// built only when info logging is on. The callable must have no side effects that the command
// relies on, since it may never run.
template <typename F>
void info_lazy(F make) {
    if (log_enabled(LogLevel::Info)) log_record(LogLevel::Info, "zarnic", make());
}

}  // namespace

// Expects a command that has already been through resolve_command: names checked, types resolved
// and globals removed. Commands that only change state return an empty vector, which is success
// and not a missing result.
Result<std::vector<CommandOutput>, EngineError> EGraph::run_command(const ResolvedNCommand& command) {
    using Out = std::vector<CommandOutput>;
    using R = Result<Out, EngineError>;
    auto declare_ruleset = [&](const std::string& name, const RuleSpan& span, Ruleset set) -> R {
        // The span is stored with the rule set so that a later clash can point at both places: the
        // earlier declaration through it->second.span and the new one through span.
        set.span = span;
        auto [it, inserted] = m_rulesets.try_emplace(name, std::move(set));
        // Resolution refuses a second declaration of a name; a rule set that
        // still meets an earlier one is reported, never a stop.
        if (!inserted) return Err(EngineError(engine_errors::Shadowing{name, it->second.span, span}));
        info_lazy([&] { return "Declared ruleset " + name + "."; });
        return Out{};
    };
    return std::visit(
        Overloaded{
            [&](const SortCommand& sort) -> R {
                // Nothing is left to do but log, because the sort was registered during type
                // checking, through the add_arcsort callback that the driver hands to the type
                // checker.
                info_lazy([&] { return "Declared sort " + sort.name + "."; });
                return Out{};
            },
            [&](const ResolvedFunctionDecl& decl) -> R {
                auto declared = declare_function(decl);
                if (!declared) return Err(std::move(declared).error());
                info_lazy([&] {
                    return std::string("Declared ") +
                           (decl.subtype == FunctionSubtype::Constructor ? "constructor" : "function") + " " +
                           decl.name + ".";
                });
                return Out{};
            },
            [&](const AddRulesetCommand& rs) -> R { return declare_ruleset(rs.name, rs.span, Ruleset{}); },
            [&](const UnstableCombinedRulesetCommand& combined) -> R {
                // A combined rule set stores only the names of its members and holds no rules of
                // its own at this point.
                Ruleset set;
                set.combined = true;
                set.members = combined.subrulesets;
                return declare_ruleset(combined.name, combined.span, std::move(set));
            },
            [&](const ResolvedNormRule& rule) -> R {
                auto added = add_rule(rule.rule);
                if (!added) return Err(std::move(added).error());
                info_lazy([&] { return "Declared rule " + added.value() + "."; });
                return Out{};
            },
            [&](const ResolvedCoreAction& action) -> R {
                // A let can't legitimately arrive here, since remove_globals rewrites it during
                // resolution. Meeting one means a broken pipeline and not a bad user program,
                // hence a throw where other failures are returned.
                if (auto* let = std::get_if<ResolvedAction::Let>(&action.action.node)) {
                    std::string value;
                    print_expr(value, let->value);
                    throw InternalError("Globals should have been desugared away: " + let->name.name + " = " + value);
                }
                // The single action is viewed in place as a span of length one, so the evaluator
                // for action lists serves here without a copy.
                auto done = eval_actions(std::span<const ResolvedAction>(&action.action, 1));
                if (!done) return Err(std::move(done).error());
                return Out{};
            },
            [&](const ResolvedCheck& check) -> R {
                auto checked = check_facts(check.span, check.facts);
                if (!checked) return Err(std::move(checked).error());
                info_lazy([&] {
                    std::string facts;
                    print_facts(facts, check.facts, ", ");
                    return "Checked fact [" + facts + "].";
                });
                return Out{};
            },
            [&](const ResolvedRunSchedule& run) -> R {
                auto report = execute_schedule(run.schedule);
                if (!report) return Err(std::move(report).error());
                info_lazy([&] {
                    std::string text;
                    print_schedule(text, run.schedule);
                    return "Ran schedule " + text + ".";
                });
                info_lazy([&] { return "Report: " + run_report_text(report.value()); });
                // Merging and both log calls read the report, so they have to come before it is
                // moved into the output below. The merged total is what the overall statistics
                // command reports later.
                m_overall_run_report.merge(report.value());
                CommandOutput out;
                out.kind = CommandOutput::Kind::ScheduleReport;
                out.report = std::move(report).value();
                return Out{std::move(out)};
            },
            [&](const PrintOverallStatisticsCommand& stats) -> R {
                // Without a file the accumulated report is copied into an output, so later runs
                // keep adding to the member. With a file it is written as JSON and the command
                // yields no output.
                if (!stats.file) {
                    info("Printed overall statistics");
                    CommandOutput out;
                    out.kind = CommandOutput::Kind::OverallReport;
                    out.report = m_overall_run_report;
                    return Out{std::move(out)};
                }
                // The path is used as the program wrote it.
                auto opened = open_regular_file(*stats.file, FileAccess::Replace);
                if (!opened) {
                    return Err(EngineError(engine_errors::Io{*stats.file, std::move(opened).error(), stats.span}));
                }
                FileHandle file = std::move(opened).value();
                info("Printed overall statistics to json file " + *stats.file);
                const std::string json = run_report_json(m_overall_run_report);
                // The order matters: a short write stops the test before release(), so the handle
                // still owns the file and closes it. After a full write, release() gives the file
                // up to fclose, which avoids a second close. The result of fclose is checked
                // because buffered data may reach the disk only then, and a full disk can show up
                // there first.
                if (std::fwrite(json.data(), 1, json.size(), file.get()) != json.size() ||
                    std::fclose(file.release()) != 0) {
                    return Err(EngineError(engine_errors::Backend{"failed writing statistics: " +
                                                                  std::string(std::strerror(errno))}));
                }
                return Out{};
            },
            [&](const PushCommand& push_command) -> R {
                for (size_t i = 0; i < push_command.count; ++i) push();
                info("Pushed " + std::to_string(push_command.count) + " levels.");
                return Out{};
            },
            [&](const PopCommand& pop_command) -> R {
                const size_t count = pop_command.count;
                const RuleSpan span = pop_command.span;  // the command lives in the state that a pop replaces
                // Levels popped before a failure are not pushed back: with a count of 3 and two
                // levels present, two pops take effect and the third returns the error.
                for (size_t i = 0; i < count; ++i) {
                    auto popped = pop();
                    if (!popped) {
                        // pop() doesn't know which command called it, so its error is replaced by
                        // one that carries this command's span. Other errors pass through
                        // unchanged.
                        if (popped.error().get_if<engine_errors::Pop>() != nullptr)
                            return Err(EngineError(engine_errors::Pop{span}));
                        return Err(std::move(popped).error());
                    }
                }
                info("Popped " + std::to_string(count) + " levels.");
                return Out{};
            },
            [&](const PrintSizeCommand& size) -> R {
                auto out = print_size(size.name);
                if (!out) {
                    EngineError e = std::move(out).error();
                    // print_size gets only a name and reports an unknown function with a
                    // placeholder span. The error is rebuilt here with the place of the command,
                    // and any other error is returned as it came.
                    if (auto* te = e.get_if<TypeError>()) {
                        if (auto* unbound = te->get_if<type_errors::UnboundFunction>()) {
                            return Err(
                                EngineError(TypeError(type_errors::UnboundFunction{{unbound->name, size.span}})));
                        }
                    }
                    return Err(std::move(e));
                }
                return Out{std::move(out).value()};
            },
            [&](const ResolvedExtract& extract) -> R { return run_extract(extract); },
            [&](const ResolvedOutput& output) -> R { return run_output(output); },
            [&](const PrintFunctionCommand& print) -> R { return run_print_function(print); },
            [&](const ResolvedFail& fail) -> R {
                // Success and failure swap roles here, and outputs of an inner command that
                // succeeds are dropped. Nesting works by the same rule: in a fail of a fail of X,
                // an X that succeeds makes the inner fail return ExpectFail, which the outer one
                // accepts as the expected failure.
                auto inner = run_command(*fail.command);
                if (inner) {
                    // The inner command took effect: its declarations keep their names,
                    // so that declaring them again is refused as shadowing.
                    (void)m_names.check_command_names(*fail.command);
                    return Err(EngineError(engine_errors::ExpectFail{fail.span}));
                }
                info("Command failed as expected: " + inner.error().display());
                return Out{};
            },
            [&](const InputCommand& input) -> R {
                auto read = read_input_file(input);
                if (!read) return Err(std::move(read).error());
                return Out{};
            },
            [&](const UserDefinedCommand& user) -> R { return run_user_command(user); },
            [&](const ResolvedProveExists& prove) -> R {
                auto proved = prove_exists(*this, prove.constructor);
                // The proof code has its own error type, so it is wrapped together with the
                // command's span to become an EngineError.
                if (!proved) return Err(EngineError(engine_errors::ProofError{std::move(proved).error(), prove.span}));
                CommandOutput out;
                out.kind = CommandOutput::Kind::Proof;
                out.proof = std::move(proved).value();
                return Out{std::move(out)};
            },
        },
        command.node);
}

// With a name, returns the row count of that one table; without one, returns the sizes of the
// functions as a sorted list. It has no span to report, so run_command fills that in on an error.
Result<CommandOutput, EngineError> EGraph::print_size(const std::optional<std::string>& name) {
    auto visible = [](const FunctionRecord& f) { return !f.decl.internal_hidden && !f.decl.internal_let; };
    if (name) {
        const FunctionRecord* found = nullptr;
        // Tables that stand for a term constructor of this name are searched first, and the first
        // match wins. The table's own name is tried only if none matches, so a term constructor
        // takes precedence over a function registered under the same name.
        for (const auto& [fname, f] : m_functions) {
            if (f.decl.term_constructor == *name) {
                found = &f;
                break;
            }
        }
        if (found == nullptr) {
            auto it = m_functions.find(*name);
            if (it != m_functions.end()) found = &it->second;
        }
        // A hidden or let-generated function gives the same error as an absent one, so internal
        // tables can't be told apart from names that don't exist.
        if (found == nullptr || !visible(*found)) {
            return Err(EngineError(TypeError(type_errors::UnboundFunction{{*name, RuleSpan::panic()}})));
        }
        CommandOutput out;
        out.size = m_backend->table_size(found->backend_id);
        info("Function " + *name + " has size " + std::to_string(out.size));
        return out;
    }
    CommandOutput out;
    out.kind = CommandOutput::Kind::AllFunctionSizes;
    out.sizes = function_sizes();
    // Sorting by name makes the listing independent of the order in which the functions were
    // declared.
    std::stable_sort(out.sizes.begin(), out.sizes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [n, count] : out.sizes) info("Function " + n + " has size " + std::to_string(count));
    return out;
}

// Renders by kind alone and reads only the fields of that kind. The extracted kinds need termdag
// set, and their term ids must belong to that same dag.
std::string CommandOutput::text() const {
    switch (kind) {
        case Kind::FunctionSize: return std::to_string(size) + "\n";
        case Kind::AllFunctionSizes: {
            // The separator puts each entry after the first on its own line, indented by one
            // space: sizes a=1 and b=2 print as "((a 1)", a newline, then " (b 2))". An empty list
            // prints "()".
            auto entries = sizes | std::views::transform([](const auto& s) {
                               return "(" + s.first + " " + std::to_string(s.second) + ")";
                           });
            return fmt::format("({})\n", fmt::join(entries, "\n "));
        }
        case Kind::ExtractedBest: return termdag->to_string(term) + "\n";
        case Kind::ExtractedVariants: {
            std::string out = "(\n";
            // With no variants the loop adds nothing, and the result is an opening and a closing
            // parenthesis on separate lines.
            for (TermId t : terms) out += "   " + termdag->to_string(t) + "\n";
            return out + ")\n";
        }
        case Kind::OverallReport: return "Overall statistics:\n" + run_report_text(report);
        case Kind::FunctionTable: return function_table_text(*this);
        // A schedule's report has no printed form here; callers that want it read the report
        // field.
        case Kind::ScheduleReport: return {};
        // A missing user output prints as nothing, whereas the proof case below dereferences its
        // pointer unchecked and so needs proof to be set, as the prove handler does.
        case Kind::UserOutput: return user ? user->text() : std::string();
        case Kind::Proof: return proof->text() + "\n";
    }
    // Reached only if kind holds a value outside the listed ones. The switch has no default label,
    // so a compiler can warn when a new kind is added without a case.
    return {};
}

}  // namespace tovelin::zarnic::core
