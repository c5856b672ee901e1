// zarnic/bridge/backend.h - the backend e-graph over the rule database.
//
// Every function of the rule language is a database table with rows
// [keys..., output, timestamp(, subsume flag)], a default for missing keys and a
// merge function for conflicting writes. Unions of e-class ids are rows of the
// union-find table "$uf"; after unions `rebuild` rewrites every function table
// with canonical ids until nothing changes. Rules are built with a RuleBuilder,
// compiled on their first run and run in rule sets; each rule remembers the
// timestamp of its last run so that a semi-naive rule only sees new matches.
// Failures inside rules and merges go through panic functions into the backend's
// PanicSlot, and the run that caused them returns the first message as a PanicError.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zarnic/bridge/merge.h"
#include "zarnic/bridge/rule_builder.h"
#include "zarnic/join/rule_set_run.h"
#include "zarnic/relations/thread_pool.h"

namespace tovelin::zarnic {
class ContainerValues;
}

namespace tovelin::zarnic::bridge {

struct FunctionSpec {
    std::vector<ColumnTy> schema;  //!< keys, then the output
    DefaultValue default_value;
    MergeExpr merge;
    std::string name;
    bool can_subsume = false;
    //! A table of (keys..., old, new) -> merged that takes a row for every
    //! merge that changes this table's output, in the order they are made.
    std::optional<FunctionId> merge_trail{};
    //! The function that merge failures name, when not this table's own.
    std::string merge_shown_name{};
};

struct FunctionRecord {
    std::vector<ColumnTy> schema;
    TableId table;
    DefaultValue default_value;
    std::shared_ptr<const std::string> name;
    bool can_subsume = false;
    //! The merge keeps the stored output: a write of a key that has a row changes nothing.
    bool keeps_old = false;

    SchemaMath math() const { return SchemaMath{schema.size(), can_subsume}; }
};

struct RuleRecord {
    //! Never changed once built: copies of the backend share it.
    std::shared_ptr<const RuleQuery> query;
    std::optional<CompiledRule> compiled;
    std::shared_ptr<const std::string> name;
    Timestamp last_run{0};
    //! Whether the run at last_run stamped no rows in the tables the rule
    //! counts its own writes old in but those it set (no rebuild followed it,
    //! no other rule of the run wrote there): see RuleQuery::add_to_rule_set.
    bool own_writes_settled = false;
};

//! The variables that the rows of a table bind in a rule whose query is one
//! scan of that table (see BackendEGraph::given_layout).
struct GivenLayout {
    std::vector<zarnic::Variable> vars;  //!< by key column
    size_t num_vars = 0;                 //!< past the highest variable the rule reads
    //! The rule's actions but its last, which takes the row out of the table.
    std::shared_ptr<const InstrVec> instrs;
};

struct RuleRunReport {
    RuleSetReport rule_set_report;
    std::chrono::nanoseconds rebuild_time{0};
};

class BackendEGraph {
public:
    //! A backend on `n` worker threads (0: as many as the machine has); with
    //! more than one, the database's parallel steps run on a pool of that size.
    static BackendEGraph with_num_threads(size_t n);
    BackendEGraph(BackendEGraph&&) = default;
    BackendEGraph(const BackendEGraph&) = delete;
    BackendEGraph& operator=(const BackendEGraph&) = delete;

    //! A copy that evolves on its own: the database with every table, the
    //! rules and the function registry are copied; the pool is shared. The copy
    //! has a panic slot of its own (read and emptied after every run), which
    //! its panic functions record into, so that runs of the copy and of the
    //! original at the same time each report only their own failures.
    BackendEGraph deep_copy() const;
    //! Makes `registry` this backend's function registry, its contents replaced
    //! by those of the registry the backend had. Objects that hold on to
    //! `registry` (the primitives of the e-graph that owned it) then see this
    //! backend's functions, as when a snapshot is restored in its place.
    void adopt_registry(const std::shared_ptr<FunctionRegistry>& registry);

    FunctionId add_table(FunctionSpec spec);
    RuleBuilder new_rule(std::string name, bool seminaive);
    //! A rule under a name that other rules may share.
    RuleBuilder new_rule(std::shared_ptr<const std::string> name, bool seminaive);
    //! Drops the rule with the panic functions made for it and hands its id out
    //! again, most recently freed first.
    void free_rule(RuleId id);
    size_t table_size(FunctionId f) const;
    void clear_table(FunctionId f);
    ColumnTy output_type(FunctionId f) const;
    ExternalFunctionId register_panic_function(const std::string& message);
    ExternalFunctionId register_lazy_panic_function(MessageProducer producer);
    //! Frees a lazy panic function made for one rule or one run of actions
    //! (fixed ones are shared by their message and stay registered).
    void free_panic_function(ExternalFunctionId id);
    ResolvedMerge merge_fn(const MergeExpr& merge, const std::string& function_name);

    //! Runs the rules once, merges, and rebuilds when unions happened. `context`
    //! (the engine's state for the run) reaches external functions through
    //! ExecutionState::run_context. A run stopped part-way (see
    //! RuleSetReport::stopped) other than by a panic, or left by an exception
    //! before its merge, merges none of its writes and leaves its rules stamped
    //! as before it: their next run makes the step again whole. A stopped run
    //! reports a change, for it reached no fixpoint.
    Result<RuleRunReport, BackendError> run_rules(std::span<const RuleId> rules, void* context = nullptr);
    //! run_rules, with the `riding` rules taken along unsearched: each is
    //! lowered, planned and stamped as a rule of the run is, and its caller
    //! gives it the matches of a rule of the run whose search is the same
    //! (same_search). `gave_back`, when given, tells whether the run, however
    //! it ended (by an exception too), left its rules stamped as before it.
    Result<RuleRunReport, BackendError> run_rules(std::span<const RuleId> rules, void* context,
                                                  std::span<const RuleId> riding, bool* gave_back = nullptr);
    //! run_rules, with rule i handed the matches `given[i]` (when not null)
    //! in place of its join's: a rule whose query is one scan of a table
    //! (given_layout), given the table's rows that its join would find, does
    //! what it would do with them in the table, but for the table's change.
    //! A rule handed none is left out of the run, as one whose table is empty.
    Result<RuleRunReport, BackendError> run_rules_given(std::span<const RuleId> rules,
                                                        std::span<const GivenMatches* const> given);
    //! How the rows of `table`, their key columns, bind the variables of
    //! `rule`, when the rule's query is a scan of all of the table's rows
    //! and nothing else, and its actions read only variables the scan binds;
    //! none otherwise, or while the runs report plans or go to a pool (the
    //! rule is then run on its table).
    std::optional<GivenLayout> given_layout(RuleId rule, FunctionId table);
    //! Whether two rules whose queries differ at most in the names of their
    //! variables find the same matches in the same order when run next: both
    //! stamped by the same run, and planned alike (neither can match yet, or
    //! their joins are the same). Lowers and plans them first where a run
    //! would; false when either fails to lower (a run reports that).
    bool same_search(RuleId a, RuleId b);
    //! What running one rule without atoms does, with `stage` in place of its
    //! actions: `stage` writes through a fresh state, then the writes are
    //! merged and the run ends as run_rules ends one (the timestamp steps on,
    //! unions are rebuilt, the first panic is returned).
    Result<void, BackendError> run_staged(absl::FunctionRef<void(ExecutionState&)> stage);
    //! Plans every rule not planned yet over the tables as they are now (a run
    //! plans a rule only once every table it reads holds a row); a copy made
    //! afterwards keeps the plans and runs them without planning again.
    Result<void, BackendError> compile_rules();
    //! compile_rules for the given rules alone, in their order.
    Result<void, BackendError> compile_rules(std::span<const RuleId> rules);
    //! Makes the decompositions that the planned rules left for their first
    //! run (see DeferredSplit) and the plans of their semi-naive variants
    //! (plan_for_new_rows), the same plans a run would make: the runs of this
    //! engine and of its copies, which share them, then find them made.
    void make_deferred_plans() const;
    //! Whether the reports of later runs file a report per rule (on by
    //! default; see run_rule_set's `figures`); a copy keeps the setting.
    //! Returns the setting before.
    bool set_keeping_figures(bool on) { return std::exchange(m_keep_figures, on); }
    //! Merges writes staged outside rules; whether any table changed.
    bool flush_updates();
    //! Visits every row of the function's table.
    void for_each_row(FunctionId f, RowVisitor visit) const;
    //! Visits rows until the visitor returns false.
    void for_each_row_until(FunctionId f, RowVisitorUntil visit) const;

    const FunctionRecord& function(FunctionId f) const;
    const RuleRecord* rule(RuleId id) const;
    TableAction table_action(FunctionId f) const;
    Database& db() { return *m_db; }
    const Database& db() const { return *m_db; }
    BaseValues& base_values() { return m_db->base_values(); }
    const BaseValues& base_values() const { return m_db->base_values(); }
    //! The container values of the database (installed with the backend).
    ContainerValues& container_values();
    const ContainerValues& container_values() const;
    //! The merge with which every container type is registered: the smaller of
    //! two equal containers survives and the two are unioned.
    ContainerMergeFn container_merge() const;
    const std::shared_ptr<FunctionRegistry>& registry() const { return m_registry; }
    const std::shared_ptr<PanicSlot>& panic_slot() const { return m_panic_slot; }
    TableId uf_table() const { return m_uf_table; }
    CounterId id_counter() const { return m_id_counter; }
    CounterId timestamp_counter() const { return m_timestamp_counter; }
    Timestamp current_timestamp() const;
    size_t num_threads() const { return m_num_threads; }
    size_t function_count() const { return m_functions.size(); }

private:
    friend class RuleBuilder;
    BackendEGraph() = default;

    //! run_rules, with the given matches of run_rules_given.
    Result<RuleRunReport, BackendError> run_rule_list(std::span<const RuleId> rules, void* context,
                                                      std::span<const RuleId> riding, bool* gave_back,
                                                      std::span<const GivenMatches* const> given);
    //! Rewrites every function table with canonical ids until nothing changes.
    void rebuild();
    //! The end of a run whose writes are merged: see run_rules.
    Result<void, BackendError> finish_run(size_t uf_before, std::chrono::nanoseconds* rebuild_time);
    size_t uf_rows() const;
    //! After a run of `rules` and `riding` that rebuilt nothing: marks which
    //! rules may count the rows they set in it as old (RuleRecord::own_writes_settled).
    void settle_own_writes(std::span<const RuleId> rules, std::span<const RuleId> riding);
    void store_rule(RuleId id, RuleRecord record);
    std::vector<TableId> merge_table_deps(const MergeExpr& merge, bool reads) const;
    //! Whether a merge may take fresh numbers or stage rows into tables it
    //! does not name (a look-up that makes a row, a primitive whose calls
    //! depend on their order): its calls then go in the order of the rows.
    bool merge_needs_call_order(const MergeExpr& merge) const;

    std::unique_ptr<Database> m_db;
    RecyclingIdMap<RuleId, RuleRecord> m_rules;
    std::vector<FunctionRecord> m_functions;
    std::shared_ptr<PanicSlot> m_panic_slot;
    FlatHashMap<std::string, ExternalFunctionId> m_panic_funcs;
    //! Every live panic function, fixed or lazy, for deep_copy to rebind.
    std::vector<ExternalFunctionId> m_panic_ids;
    std::shared_ptr<FunctionRegistry> m_registry;
    size_t m_num_threads = 1;
    std::shared_ptr<ThreadPool> m_pool;  //!< only with two or more threads
    TableId m_uf_table;
    CounterId m_id_counter;
    CounterId m_timestamp_counter;
    bool m_report_plans = false;
    bool m_keep_figures = true;
};

}  // namespace tovelin::zarnic::bridge
