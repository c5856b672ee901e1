// zarnic/core/egraph.h - one instance of the rule engine.
//
// An EGraph owns the backend (the rule database with one table per function),
// the reader state, the type information (sorts, primitives, signatures), the
// name registry and everything declared in the rule language: functions and
// rule sets in declaration order. Every operation takes it exclusively.
// Programs enter through `parse_and_run_program` or `run_program`: each command
// is desugared, type-checked, stripped of globals, checked for shadowing and
// executed before the next one is looked at; there is no rollback.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <typeindex>
#include <variant>
#include <vector>

#include "common/flat_hash.h"
#include <absl/functional/function_ref.h>

#include "common/ordered.h"
#include "common/result.h"
#include "common/rule_span.h"
#include "zarnic/bridge/backend.h"
#include "zarnic/core/command_output.h"
#include "zarnic/core/core_rule.h"
#include "zarnic/core/engine_error.h"
#include "zarnic/core/name_registry.h"
#include "zarnic/core/primitive.h"
#include "zarnic/core/resolved.h"
#include "zarnic/core/run_report.h"
#include "zarnic/core/scheduler.h"
#include "zarnic/core/sort.h"
#include "zarnic/core/type_error.h"
#include "zarnic/core/type_info.h"
#include "zarnic/frontend/parser.h"

namespace tovelin::zarnic::core {

struct SortRecords;
struct Ruleset;
struct TermEncodingState;
struct ExistenceProof;
enum class EncodingName : uint8_t;
class EGraph;
class ExecContext;
class TermActions;

//! Appends the rule ids of a rule set, members of combined sets depth first;
//! NoSuchRuleset (at `span`) for a name that is not a rule set.
Result<void, EngineError> collect_ruleset_rule_ids(const std::string& name,
                                                   const OrderedMap<std::string, Ruleset>& rulesets,
                                                   std::vector<bridge::RuleId>& out, const RuleSpan& span);

//! One rule of a rule set as a scheduled run lists it.
struct ListedRule {
    const std::string* name;
    const CoreRule* rule;
};

//! Appends (name, rule) for every rule of the rule set, members of combined
//! sets depth first in member order; the Backend error "no such ruleset: NAME"
//! for a name (at any level) that is not a rule set.
Result<void, EngineError> collect_ruleset_rules(const std::string& name, const OrderedMap<std::string, Ruleset>& rulesets,
                                                std::vector<ListedRule>& out);

//! A declared function, constructor or relation.
struct FunctionRecord {
    ResolvedFunctionDecl decl;
    FuncTypeRef schema;
    bridge::FunctionId backend_id;
    bool can_subsume = false;
};

//! A plain rule set (rules by name, in insertion order) or a combined one (member names).
struct Ruleset {
    //! A rule is never changed once added, so copies of the engine share it.
    struct Rule {
        std::shared_ptr<const CoreRule> rule;
        //! The backend rule, or kRuleNotTranslated (rule_translator.h) until
        //! the rule set is first run or planned.
        bridge::RuleId id;
    };
    RuleSpan span;
    bool combined = false;
    OrderedMap<std::string, Rule> rules;  //!< plain
    std::vector<std::string> members;     //!< combined
};

//! Rewrites every surface command before it is resolved (the commands that
//! replace it, possibly none), in the order the transformers were added.
class CommandTransformer {
public:
    virtual ~CommandTransformer() = default;
    virtual Result<std::vector<Command>, EngineError> transform(Command command, Parser& parser,
                                                                const TypeInfo& type_info) const = 0;
    //! Whether `transform` would give back `command` alone, unchanged: the
    //! driver then runs it as it is, without moving it through a list. A
    //! transformer that cannot tell answers false.
    virtual bool keeps(const Command& command) const;
    //! Whether `keeps` holds for every action command, whatever its action:
    //! a batch of actions then needs no command built to be asked.
    virtual bool keeps_every_action() const { return false; }
};

//! A command that an extension adds to the rule language, shared by the
//! e-graph and its snapshots. `run` gets the command's argument expressions as
//! parsed and may run further commands on the e-graph.
class CommandHandler {
public:
    virtual ~CommandHandler() = default;
    virtual Result<std::vector<CommandOutput>, EngineError> run(EGraph& egraph, const std::vector<Expr>& args) = 0;
};

//! State that an extension keeps in an e-graph: one object per type, copied
//! with the e-graph when it is pushed. See `EGraph::extension_state_mut`.
class ExtensionState {
public:
    virtual ~ExtensionState() = default;
    virtual std::type_index type() const = 0;
    virtual std::unique_ptr<ExtensionState> clone() const = 0;
};

template <typename T>
class ExtensionStateOf final : public ExtensionState {
public:
    T value{};
    std::type_index type() const override { return typeid(T); }
    std::unique_ptr<ExtensionState> clone() const override { return std::make_unique<ExtensionStateOf<T>>(*this); }
};

//! The path of a fact file named in a program: an absolute name as written,
//! any other below the fact directory (when one is set).
std::string fact_path(const std::optional<std::string>& dir, const std::string& file);

class EGraph {
public:
    //! A new e-graph with the base sorts, the engine's own primitives and the
    //! empty default rule set "". With `num_threads` above 1 its database runs
    //! its large steps on a worker pool of that size (0: one per hardware thread).
    static EGraph create(size_t num_threads = 1);
    //! What `create` does, in two steps: an e-graph with nothing declared, and
    //! the declarations. A caller that must hold the e-graph while it is being
    //! filled (so that a failure never destroys it half filled) takes these.
    static EGraph empty(size_t num_threads = 1);
    void declare_builtins();
    EGraph(EGraph&&) noexcept;
    EGraph& operator=(EGraph&&) noexcept;
    ~EGraph();

    // -- programs ----------------------------------------------------------

    //! Parses the text (spans name `file_name` when given) and runs it.
    Result<std::vector<CommandOutput>, EngineError> parse_and_run_program(std::optional<std::string> file_name,
                                                                         std::string_view text);
    Result<std::vector<CommandOutput>, EngineError> run_program(std::vector<Command> commands);
    //! Runs the commands, handing each command's outputs to `emit` as soon as
    //! the command has run: what ran before a failing command has been handed
    //! out when its error comes back.
    Result<void, EngineError> run_program(std::vector<Command> commands,
                                          absl::FunctionRef<void(CommandOutput&&)> emit);
    //! Executes one resolved command.
    Result<std::vector<CommandOutput>, EngineError> run_command(const ResolvedNCommand& command);
    //! Runs top-level actions as one step: each is resolved as its action
    //! command would be, then all run in order in one staged run with one
    //! merge of the tables, so that loading many terms costs no command
    //! each; each action's literals are interned as the run reaches it. The
    //! rows are those the commands one by one give, but for their timestamps
    //! (one for the whole batch) and, where the actions union e-classes, the
    //! order in which the rebuilt tables store them. An action the
    //! resolution turns into other commands (a global) runs them as their own
    //! steps between the actions before and after it; under term encoding, or
    //! when a command transformer would rewrite one of the actions, every
    //! action runs as its own command. A batch of ground rows (sets and calls
    //! of constructors and primitives on literals only) is run as planned from
    //! the actions themselves, with the rows, ids, literals and fresh names
    //! that resolving and lowering them give.
    //! When an action fails to resolve, the actions before it run, it and
    //! those after it do not, and `failed` (when given) is set to its index.
    Result<void, EngineError> run_action_batch(std::vector<Action> actions, size_t* failed = nullptr);
    //! Runs a batch whose terms are stored once each (term_actions.h) as
    //! run_action_batch runs its actions written out, with the same rows, ids,
    //! literals and fresh names: a batch of ground rows is planned term by
    //! stored term, every other batch takes the road of its actions written
    //! out. The batch must be exact.
    Result<void, EngineError> run_term_actions(const TermActions& batch, size_t* failed = nullptr);

    //! Appends a transformer that rewrites every later surface command.
    void add_command_transformer(std::shared_ptr<const CommandTransformer> transformer) {
        m_command_transformers.push_back(std::move(transformer));
    }

    // -- sorts and primitives ---------------------------------------------

    //! Registers the sort's value type, enters the sort under its name and
    //! registers its primitives; a name already taken changes nothing more.
    Result<void, TypeError> add_arcsort(SortRef sort, const RuleSpan& span);
    //! The one sort whose value type is `type`; none or several stop.
    SortRef get_sort_by_type(std::type_index type) const;
    //! Registers a primitive once per allowed context and files it under its name.
    void add_primitive(std::unique_ptr<Primitive> definition, ValidatorRef validator = nullptr,
                       std::span<const PrimitiveContext> allowed = all_primitive_contexts);

    // -- declarations and rules --------------------------------------------

    Result<void, EngineError> declare_function(const ResolvedFunctionDecl& decl);
    //! The backend merge function of a merge expression over `old` and `new`.
    Result<bridge::MergeExpr, EngineError> translate_merge(const ResolvedExpr& expr);
    //! Compiles a normalised rule and files it in its rule set; the rule's name.
    Result<std::string, EngineError> add_rule(const ResolvedRule& rule);
    //! Runs actions once, as a rule without a query.
    Result<void, EngineError> eval_actions(std::span<const ResolvedAction> actions);
    //! Whether eval_actions runs actions of plain terms directly (the default)
    //! or, as it does any other actions, through a one-off rule; both give the
    //! same rows, ids, timestamps and errors.
    void set_direct_actions(bool direct) { m_direct_actions = direct; }
    //! Adds the expression's terms where missing and returns its value.
    Result<Value, EngineError> eval_resolved_expr(const RuleSpan& span, const ResolvedExpr& expr);
    //! Resolves a surface expression as a one-action command and evaluates it:
    //! the sort of its value and the value.
    Result<std::pair<SortRef, Value>, EngineError> eval_expr(const Expr& expr);
    //! Whether the facts have a match; CheckError when they have none.
    Result<void, EngineError> check_facts(const RuleSpan& span, const std::vector<ResolvedFact>& facts);
    //! Runs a schedule; the report of everything it ran.
    Result<RunReport, EngineError> execute_schedule(const ResolvedSchedule& schedule);
    //! One run of a rule set, unless its `:until` facts hold already.
    Result<RunReport, EngineError> run_ruleset_step(const RuleSpan& span, const ResolvedRunConfig& config);
    //! Runs every rule of the rule set (members of combined sets included) once, as one step.
    Result<RunReport, EngineError> step_rules(const std::string& ruleset, const RuleSpan& span = RuleSpan::panic());
    //! Plans every rule declared so far without running it (each rule is
    //! otherwise planned on the first run that finds rows in every table it
    //! reads); copies of the engine keep the plans.
    Result<void, EngineError> compile_rules();
    //! compile_rules for the rules of the named rule sets alone (members of
    //! combined sets included); the others are planned when a run first needs them.
    //! NoSuchRuleset for a name that is not a rule set.
    Result<void, EngineError> compile_rules(std::span<const std::string_view> rulesets);
    // -- schedulers ----------------------------------------------------------

    //! Stores the scheduler under the next id.
    SchedulerId add_scheduler(std::unique_ptr<Scheduler> scheduler);
    //! Instruments every rule of the named rule sets (members of combined sets
    //! included) as a scheduler's first run of it would; the first scheduler
    //! that runs one of these rules under the same name takes its
    //! instrumentation instead of making one. The tables, collectors and
    //! rules are made here, in listing order, rather than in that run. A copy
    //! of the e-graph keeps the instrumentations not taken, each collector
    //! with a buffer of its own. The search and apply rules are planned here
    //! over the tables as they are (compile_rules), and a copy runs them
    //! with those plans.
    //! Rules prepared already are skipped; the Backend error "no such
    //! ruleset: NAME" for a name that is not a rule set.
    Result<void, EngineError> prepare_scheduled_rules(std::span<const std::string_view> rulesets);
    //! One iteration of the rule set ("" is the default one) under the
    //! scheduler: search, filter, replay the chosen matches, apply.
    //! `later_runs` bounds the runs under this scheduler that may follow
    //! (UINT64_MAX: any number), which bounds the matches worth keeping.
    Result<RunReport, EngineError> run_ruleset_with_scheduler(SchedulerId id, const std::string& ruleset,
                                                              uint64_t later_runs = UINT64_MAX);
    //! The scheduler registered under `id`, or null.
    const Scheduler* scheduler(SchedulerId id) const;
    //! Whether a scheduled rule whose search an earlier listed rule's search
    //! is takes that rule's matches instead of searching again (see
    //! run_ruleset_with_scheduler; on by default, with the same results:
    //! checks compare runs with and without); returns the setting before.
    bool set_sharing_searches(bool on);
    //! Whether the reports of the steps keep their figures (iterations,
    //! times and matches by rule and rule set; on by default); off, a step's
    //! report holds only whether it changed the database and may stop, which
    //! is all a schedule reads of it. Returns the setting before.
    bool set_keeping_run_figures(bool on);
    //! The scheduled searches left out so far for an earlier rule's.
    uint64_t shared_search_count() const { return m_shared_searches; }

    //! (name, row count) of every visible function, in declaration order.
    std::vector<std::pair<std::string, size_t>> function_sizes() const;
    //! The union of the reports of every schedule run so far.
    const RunReport& overall_run_report() const { return m_overall_run_report; }
    //! The row count of one visible function, or of every visible function sorted by name.
    Result<CommandOutput, EngineError> print_size(const std::optional<std::string>& name);
    //! The rows of a function as a FunctionTable output, or (with `file`) that
    //! output's text written to the open file at `path` and no output.
    Result<std::optional<CommandOutput>, EngineError> print_function(const std::string& name,
                                                                     std::optional<size_t> limit,
                                                                     std::FILE* file, const std::string& path,
                                                                     const RuleSpan& span, PrintFunctionMode mode);

    // -- user-defined commands and input -------------------------------------

    //! Registers `handler` as the command `name`; CommandAlreadyExists when the
    //! name is a command, a function or a primitive already.
    Result<void, EngineError> add_command(std::string name, std::shared_ptr<CommandHandler> handler);
    const OrderedMap<std::string, std::shared_ptr<CommandHandler>>& commands() const { return m_commands; }
    //! The directory against which `input` and `output` resolve relative file names (none:
    //! the names are used as written).
    const std::optional<std::string>& fact_directory() const { return m_fact_directory; }
    void set_fact_directory(std::optional<std::string> dir) { m_fact_directory = std::move(dir); }

    // -- extension interface ---------------------------------------------------
    //
    // Code outside the rule language reads tables by function name through an
    // ExecContext (exec_context.h) in context Read:
    //
    //     auto cost = egraph.read_tables([&](ExecContext& ctx) { return ctx.lookup_function("cost", {&v, 1}); });
    //     auto id = egraph.update([&](ExecContext& ctx) { return ctx.lookup_or_insert_constructor("Num", {&n, 1}); });
    //
    // The operation's result (usually a Result<_, EngineError>) is returned
    // as it is. `update` merges what the operation staged into the tables
    // afterwards, so that later reads and commands see it; `read_tables` does not.
    // The declarations stay locked for reading while the operation runs, so it
    // must not run commands on the e-graph.

    template <typename F>
    auto read_tables(F&& op) -> std::invoke_result_t<F&, ExecContext&> {
        return run_on_tables<F>(op, false);
    }
    //! In proof mode writes made here would bypass the proof encoding: the
    //! operation does not run and the result is ProofsIncompatibleApi (an
    //! operation whose result cannot hold an EngineError stops instead).
    template <typename F>
    auto update(F&& op) -> std::invoke_result_t<F&, ExecContext&> {
        using R = std::invoke_result_t<F&, ExecContext&>;
        if (proofs_enabled()) {
            if constexpr (std::is_constructible_v<R, Err<EngineError>>) {
                return R(Err(update_refused_in_proof_mode()));
            } else {
                throw_update_in_proof_mode();
            }
        }
        return run_on_tables<F>(op, true);
    }

    //! The e-graph's state object of type T, or null before its first use.
    template <typename T>
    const T* extension_state() const {
        auto it = m_extension_state.find(std::type_index(typeid(T)));
        if (it == m_extension_state.end()) return nullptr;
        auto* state = dynamic_cast<const ExtensionStateOf<T>*>(it->second.get());
        if (state == nullptr) throw_extension_state_type();
        return &state->value;
    }

    //! The e-graph's state object of type T, made from T's default on first
    //! use. T must be default-constructible and copyable.
    template <typename T>
    T& extension_state_mut() {
        auto [it, inserted] = m_extension_state.try_emplace(std::type_index(typeid(T)));
        if (inserted) it->second = std::make_unique<ExtensionStateOf<T>>();
        auto* state = dynamic_cast<ExtensionStateOf<T>*>(it->second.get());
        if (state == nullptr) throw_extension_state_type();
        return state->value;
    }

    // -- term encoding and proofs -----------------------------------------------

    //! Puts a new e-graph into term-encoding mode: from now on every command is
    //! type-checked against a copy of the e-graph as it is now (which keeps the
    //! program's declarations) and rewritten into commands over explicit
    //! equality tables, which this e-graph runs. With `proofs` every row also
    //! carries a proof term; with `naive_proof_rules` rules that read proof
    //! tables run naively. Call it before the program's first command.
    void enable_term_encoding(bool proofs, bool naive_proof_rules = false);
    //! The term-encoding record, or null when the e-graph runs commands as written.
    TermEncodingState* term_encoding() { return m_encoding.get(); }
    const TermEncodingState* term_encoding() const { return m_encoding.get(); }
    //! Whether rows carry proof terms (term-encoding mode with proofs).
    bool proofs_enabled() const;
    //! One name of the proof vocabulary (drawn when the e-graph was made).
    const std::string& encoding_name(EncodingName name) const;
    //! The union-find leader of an e-class value in term-encoding mode (the
    //! parent recorded last for it in the sort's union-find table); the value
    //! itself when it has none or the sort keeps no such table.
    Value find_leader(Value value, const Sort& sort) const;
    //! The sort's union-find table, null when it keeps none; find_leader of
    //! many values of one sort finds it once.
    const FunctionRecord* leader_table(const Sort& sort) const;
    Value find_leader_in(const FunctionRecord* leaders, Value value) const;
    //! A deep copy of the e-graph without its snapshots.
    std::unique_ptr<EGraph> copy_without_snapshots() const;

    // -- snapshots -----------------------------------------------------------

    //! Saves a complete copy of the e-graph as the newest snapshot.
    void push();
    //! Returns to the newest snapshot; the overall run report and the
    //! fresh-name generator keep their current values. The Pop error when no
    //! snapshot is left.
    Result<void, EngineError> pop();
    //! The number of snapshots that can be popped.
    size_t snapshot_depth() const;

    // -- state ---------------------------------------------------------------

    bridge::BackendEGraph& backend() { return *m_backend; }
    const bridge::BackendEGraph& backend() const { return *m_backend; }
    TypeInfo& type_info() { return m_type_info; }
    const TypeInfo& type_info() const { return m_type_info; }
    Parser& parser() { return m_parser; }
    const OrderedMap<std::string, FunctionRecord>& functions() const { return m_functions; }
    const OrderedMap<std::string, Ruleset>& rulesets() const { return m_rulesets; }
    NameRegistry& names() { return m_names; }
    //! What sort declarations recorded for the proof encoding (union-find and proof tables).
    const SortRecords& sort_records() const { return *m_sort_records; }
    bool seminaive() const { return m_seminaive; }
    bool strict_mode() const { return m_strict_mode; }
    void set_strict_mode(bool on) { m_strict_mode = on; }
    bool warned_about_global_prefix() const { return m_warned_about_global_prefix; }
    //! Gives the function `function`, when it is declared, the merge trail
    //! `trail` (a function declared before it; see FunctionSpec::merge_trail),
    //! and has its merge failures name `shown`.
    void set_merge_trail(const std::string& function, std::string trail, std::string shown) {
        m_merge_trails.insert_or_assign(function, std::make_pair(std::move(trail), std::move(shown)));
    }

private:
    explicit EGraph(size_t num_threads = 1);

    template <typename F>
    auto run_on_tables(F& op, bool flush) -> std::invoke_result_t<F&, ExecContext&> {
        using R = std::invoke_result_t<F&, ExecContext&>;
        std::optional<R> out;
        with_exec_context([&](ExecContext& ctx) { out.emplace(op(ctx)); }, flush);
        return std::move(*out);
    }
    //! Runs `op` on a view over a fresh execution state (declarations under
    //! their read lock, context Read); with `flush`, merges staged changes.
    void with_exec_context(absl::FunctionRef<void(ExecContext&)> op, bool flush);
    [[noreturn]] static void throw_extension_state_type();
    static EngineError update_refused_in_proof_mode();
    [[noreturn]] static void throw_update_in_proof_mode();
    Result<void, EngineError> read_input_file(const InputCommand& input);
    Result<std::vector<CommandOutput>, EngineError> run_user_command(const UserDefinedCommand& command);
    //! A deep copy without snapshots (see `push`).
    EGraph(const EGraph& other);

    Result<std::vector<ResolvedNCommand>, EngineError> resolve_command(Command command);
    //! Resolution in term-encoding mode: the commands as written are checked
    //! against the source e-graph, encoded, and the encoded commands resolved here.
    Result<std::vector<ResolvedNCommand>, EngineError> resolve_encoded(std::vector<NCommand> commands);
    Result<std::vector<Command>, EngineError> apply_command_transformers(Command command);
    //! Whether every transformer gives `command` back as it is.
    bool kept_by_transformers(const Command& command) const;
    Result<void, EngineError> process_commands(std::vector<Command> commands,
                                               absl::FunctionRef<void(CommandOutput&&)> emit);
    //! Runs lowered actions (of which runs_directly approves) as their one-off rule would.
    //! `group_starts` (ascending) splits the actions into groups, each the
    //! lowering of one top-level action: a group's literals are interned when
    //! the run reaches it. No groups: all of them at the start.
    Result<void, EngineError> run_actions_directly(const std::vector<CoreAction>& actions,
                                                   std::span<const size_t> group_starts = {});
    //! Top-level actions lowered one by one and run as one step, each as its
    //! own eval_actions would run it (run_action_batch).
    Result<void, EngineError> eval_action_groups(std::span<const ResolvedAction> actions);
    //! Splits a rule into its search and apply rules for one scheduler.
    Result<ScheduledRule, EngineError> instrument_rule(const CoreRule& rule, const std::string& name);
    //! Per listed rule of a scheduled run, the earlier listed rule whose
    //! search it takes, or UINT32_MAX (run_ruleset_with_scheduler).
    std::vector<uint32_t> shared_searches(std::span<const ListedRule> listed,
                                          std::span<ScheduledRule* const> rules, std::span<MatchBuffer* const> buffers,
                                          std::span<const uint32_t> places);
    // Commands that turn values back into terms (egraph_output.cpp).
    Result<std::vector<CommandOutput>, EngineError> run_extract(const ResolvedExtract& command);
    Result<std::vector<CommandOutput>, EngineError> run_output(const ResolvedOutput& command);
    Result<std::vector<CommandOutput>, EngineError> run_print_function(const PrintFunctionCommand& command);

    std::unique_ptr<bridge::BackendEGraph> m_backend;
    Parser m_parser;
    NameRegistry m_names;
    OrderedMap<std::string, FunctionRecord> m_functions;
    OrderedMap<std::string, Ruleset> m_rulesets;
    bool m_seminaive = true;
    bool m_direct_actions = true;
    TypeInfo m_type_info;
    std::unique_ptr<SortRecords> m_sort_records;
    bool m_strict_mode = false;
    bool m_warned_about_global_prefix = false;
    FlatHashMap<std::string, std::pair<std::string, std::string>> m_merge_trails;
    std::vector<std::shared_ptr<const CommandTransformer>> m_command_transformers;
    //! The report of one step of `ruleset`: with its figures, or its flags
    //! alone (see set_keeping_run_figures).
    RunReport step_report(const std::string& ruleset, IterationReport iteration) const;

    RunReport m_overall_run_report;
    OrderedMap<std::string, std::shared_ptr<CommandHandler>> m_commands;
    FlatHashMap<std::type_index, std::unique_ptr<ExtensionState>> m_extension_state;
    std::optional<std::string> m_fact_directory;
    DenseIdMap<SchedulerId, SchedulerRecord> m_schedulers;
    //! Instrumented rules that no scheduler has taken yet, by rule name.
    OrderedMap<std::string, PreparedRule> m_prepared_rules;
    bool m_sharing_searches = true;
    bool m_run_figures = true;
    uint64_t m_shared_searches = 0;
    //! The newest snapshot; it holds the older ones.
    std::unique_ptr<EGraph> m_pushed;
    //! The reserved names of the proof vocabulary, drawn once at construction.
    std::vector<std::string> m_proof_names;
    //! Set in term-encoding mode.
    std::unique_ptr<TermEncodingState> m_encoding;
};

}  // namespace tovelin::zarnic::core
