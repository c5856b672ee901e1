// zarnic/bridge/rule_builder.h - building the rules of the backend e-graph.
//
// A RuleBuilder assembles one rule: typed variables, query atoms over function
// tables, and an ordered list of compile steps (actions, and primitive calls that
// stand in the query). Nothing touches the database while a rule is built: atoms
// are plain data and each step is a deferred procedure that the rule compiler
// runs, in recording order, when the rule first runs. The compiled rule is one
// database query planned once; each run re-adds the cached plan split into
// semi-naive variants by timestamp constraints on its atoms.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "zarnic/bridge/table_action.h"
#include "zarnic/planning/cached_plan.h"
#include "zarnic/planning/query_builder.h"

namespace tovelin::zarnic::bridge {

class BackendEGraph;

struct VariableRecord {
    ColumnTy ty;
    std::shared_ptr<const std::string> name;
};

//! A variable of a rule under construction.
struct Variable {
    VariableId id;
    std::shared_ptr<const std::string> name;

    //! "Variable { id: VariableId(3), name: None }" or with name: Some("x").
    std::string debug() const;
};

//! One operand of an atom, an action or a comparison.
struct QueryEntry {
    enum class Tag : uint8_t { Var, Const };
    Tag tag = Tag::Const;
    Variable var;   //!< Var
    Value val;      //!< Const
    ColumnTy ty;    //!< Const

    static QueryEntry of_var(Variable v) { return {Tag::Var, std::move(v), Value(0), ColumnTy::id()}; }
    static QueryEntry constant(Value v, ColumnTy ty) { return {Tag::Const, {}, v, ty}; }
    bool is_var() const { return tag == Tag::Var; }
    //! "Var(Variable { ... })" or "Const { val: Value(5), ty: Id }".
    std::string debug() const;
};

struct QueryAtom {
    std::vector<QueryEntry> entries;  //!< one per table column
    TableId table;
    SchemaMath table_math;
    //! The function's output is the unit value in every row.
    bool unit_output = false;
};

//! A converted operand list, inline up to 4 entries.
using DbEntries = absl::InlinedVector<AtomArg, 4>;

//! What the compile steps see of the rule being compiled.
struct CompileBindings {
    std::vector<std::optional<AtomArg>> vars;  //!< by VariableId
    std::optional<AtomArg> ts_var;
    std::vector<uint8_t> bound;                //!< by VariableId: bound by the query
    TableId uf_table;

    AtomArg convert(const QueryEntry& e) const;
    DbEntries convert(std::span<const QueryEntry> es) const;
    void bind(VariableId v, AtomArg to);
    bool is_bound(VariableId v) const { return v.index() < bound.size() && bound[v.index()] != 0; }
    void mark_bound(VariableId v);
    //! The timestamp variable of the actions ("ts_var should only be used in RHS of the rule").
    AtomArg ts() const;
};

using CompileStep = std::function<Result<void, BackendError>(CompileBindings&, QueryBuilder&)>;

//! A rule as the database runs it: its plan, and the database atom of each atom.
struct CompiledRule {
    std::vector<DbAtomId> atom_ids;
    //! Null while the rule is unplanned (see plan_compiled_rule).
    std::shared_ptr<const CachedPlan> cached;
    //! The rule's query and actions until it is planned. Copies of an engine
    //! share it and never change it while shared: each plans on its own.
    std::shared_ptr<UnplannedRule> unplanned;
};

//! Plans an unplanned rule over the database's tables as they are now.
void plan_compiled_rule(CompiledRule& rule, const Database& db);

struct RuleQuery {
    std::vector<VariableRecord> vars;  //!< by VariableId
    std::vector<QueryAtom> atoms;      //!< by AtomId
    std::vector<CompileStep> steps;
    TableId uf_table;
    CounterId id_counter;
    CounterId timestamp_counter;
    RuleId rule_id;
    bool seminaive = false;
    //! See RuleBuilder::build_values_on_demand.
    bool values_on_demand = false;
    //! See RuleBuilder::count_own_writes_old.
    bool own_writes_old = false;
    //! See RuleBuilder::match_new_through_last_atom.
    bool last_atom_new = false;
    //! The tables the rule's actions set rows of, each once.
    std::vector<TableId> written_tables;
    //! The tables its actions add rows to otherwise (terms they make, rows
    //! they subsume), each once.
    std::vector<TableId> made_tables;
    bool planner_flag = false;
    uint8_t planner_mode = 2;  //!< 2: one join stage per variable; 1: one per atom, greedy cover order
    //! The panic functions made for this rule's lookups and calls; freed with the rule.
    std::vector<ExternalFunctionId> panic_functions;

    //! Lowers the rule into one planned database query.
    Result<CompiledRule, BackendError> compile(BackendEGraph& backend, const std::string& name) const;
    //! The same lowering, with the planning left for plan_compiled_rule.
    Result<CompiledRule, BackendError> compile_unplanned(BackendEGraph& backend, const std::string& name) const;
    //! Whether every atom's table holds a row: otherwise no variant of the rule can match.
    bool may_match(const Database& db) const;
    //! The tables of the rows a run of the rule may count as old in its next
    //! run: those it sets and reads (see RuleBuilder::count_own_writes_old).
    bool reads_own_writes(TableId table) const;
    //! Adds the rule's semi-naive variants for rows since `last_run` to a run's
    //! rule set; nothing when it cannot match. A rule that can must be planned.
    //! For a rule that counts its own writes as old, `own_writes_settled`
    //! (true only when the run at `last_run` stamped no rows but those its
    //! rules wrote) makes the rows stamped at `last_run` in the tables the
    //! rule sets count as old.
    void add_to_rule_set(RuleSetBuilder& set, Timestamp last_run, const CompiledRule& compiled,
                         bool own_writes_settled = false) const;
};

//! Producers of the messages of lazily made panic functions.
using MessageProducer = std::function<std::string()>;

class RuleBuilder {
public:
    RuleBuilder(BackendEGraph& backend, RuleId id, std::shared_ptr<const std::string> name, bool seminaive);
    RuleBuilder(RuleBuilder&&) = default;

    Variable new_var(ColumnTy ty);
    QueryEntry new_named_var(ColumnTy ty, std::string_view name);
    //! A variable under a name that other variables (of other rules) may share.
    QueryEntry new_named_var(ColumnTy ty, std::shared_ptr<const std::string> name);

    //! An atom over the function's table, checked against its schema.
    Result<AtomId, BackendError> query_table(FunctionId func, std::span<const QueryEntry> entries,
                                             std::optional<bool> is_subsumed);
    AtomId add_atom(TableId table, std::optional<FunctionId> func, std::optional<QueryEntry> subsume,
                    std::span<const QueryEntry> entries);
    //! A primitive call in the query: arguments, then the expected result.
    void query_primitive(ExternalFunctionId func, std::span<const QueryEntry> entries);
    //! The query's check that `l` and `r` differ, as a primitive call whose
    //! result is `unit` exactly then: `out` is that result (bound to `unit`,
    //! or compared with it when bound already).
    void query_not_equal(const QueryEntry& l, const QueryEntry& r, const QueryEntry& out, Value unit);
    //! The query's check that some `l[i]` differs from its `r[i]` (as many of
    //! each), as a primitive call whose result is `unit` exactly then: `out`
    //! is that result, as for query_not_equal.
    void query_any_not_equal(std::span<const QueryEntry> l, std::span<const QueryEntry> r, const QueryEntry& out,
                             Value unit);
    //! `out` is the output of the row `func` holds for `key`, or `missing`
    //! when it holds none.
    void query_lookup_or(FunctionId func, std::span<const QueryEntry> key, const QueryEntry& out, Value missing);
    //! The output of func(key); a missing row gets the function's default, or
    //! (without one) stops the run with the producer's message, or drops the
    //! match after drop_failed_lookups.
    Variable lookup(FunctionId func, std::span<const QueryEntry> key, QueryEntry subsume, MessageProducer message);
    //! The primitive's result; no result stops the run with the producer's message.
    Variable call_primitive(ExternalFunctionId func, std::span<const QueryEntry> args, ColumnTy ret,
                            MessageProducer message);
    //! From now on, a write into a function whose merge keeps the stored
    //! output builds its value only for the matches whose key has no row: the
    //! lookups that make terms only for such values run for those matches
    //! alone (see QueryBuilder::insert_keeping_old). The caller vouches that
    //! those terms are wanted for nothing else and that no run of the rule
    //! removes a key that it writes so.
    void build_values_on_demand() { m_query.values_on_demand = true; }
    //! From now on, a lookup of a function without a default that finds no
    //! row drops the match, as a query atom would, instead of stopping the run.
    void drop_failed_lookups() { m_drop_failed_lookups = true; }
    //! The rows the rule's last run set in the tables of its query atoms
    //! count as old in its next run, as if stamped before it: its new rows
    //! there are those of other writers (terms it makes are not such rows).
    //! The caller vouches that a row the rule sets matches it again only
    //! with a row of another atom that is new by then, and that no other
    //! rule run with it writes those tables.
    void count_own_writes_old() { m_query.own_writes_old = true; }
    //! In every run after its first, the rule reads only its last query
    //! atom's variant: that atom's rows stamped since the last run, the other
    //! atoms' rows stamped before it. The variants that start from the new
    //! rows of the other atoms are not built; the caller vouches that another
    //! rule of the same runs matches whatever those variants would.
    void match_new_through_last_atom() { m_query.last_atom_new = true; }
    void set(FunctionId func, std::span<const QueryEntry> row);
    void set_with_subsume(FunctionId func, std::span<const QueryEntry> row, QueryEntry subsume);
    void remove(FunctionId func, std::span<const QueryEntry> key);
    void union_(QueryEntry l, QueryEntry r);
    void subsume(FunctionId func, std::span<const QueryEntry> key);
    void panic(std::string message);
    //! Stores the rule under its id.
    RuleId build() &&;

    const RuleQuery& query() const { return m_query; }

private:
    VariableId push_var(ColumnTy ty, std::shared_ptr<const std::string> name);
    void check_var(const QueryEntry& e) const;
    //! The step that reads func(key) into `out` (lookup and subsume).
    void push_read_step(FunctionId func, std::span<const QueryEntry> key, QueryEntry subsume, VariableId out,
                        MessageProducer message);

    BackendEGraph* m_backend;
    RuleQuery m_query;
    std::shared_ptr<const std::string> m_name;
    bool m_drop_failed_lookups = false;
};

}  // namespace tovelin::zarnic::bridge
