// zarnic/planning/query_builder.h - compiling one rule into a query, actions and a plan.
//
// A RuleSetBuilder collects the rules compiled against one database. For each
// rule a QueryBuilder creates the variables, adds one atom per table access
// (its constant arguments and constraints pushed down into a start subset),
// records the action instructions, and `build` plans the query and files the
// rule. Wrong operand counts are returned as QueryErrors, leaving the builder
// as it was; everything else a caller can get wrong stops.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "zarnic/database/database.h"
#include "zarnic/planning/query_error.h"
#include "zarnic/planning/planner.h"
#include "zarnic/planning/rule_set.h"

namespace tovelin::zarnic {

//! The key of a table's start rows under a list of constraints (in that
//! order), read in place: start rows are looked up without a copy of the list.
struct StartRowsKey {
    TableId table;
    std::span<const ColumnConstraint> constraints;

    //! The stored key, with its own copy of the list.
    explicit operator StartSubsetKey() const { return {table, {constraints.begin(), constraints.end()}}; }
};

//! Hash and equality of start-row keys, stored (StartSubsetKey) or read in place.
struct StartRowsHash {
    using is_transparent = void;
    size_t operator()(const StartRowsKey& k) const;
    size_t operator()(const StartSubsetKey& k) const { return (*this)(StartRowsKey{k.table, k.constraints}); }
};
struct StartRowsEq {
    using is_transparent = void;
    static bool same(const StartRowsKey& a, const StartRowsKey& b) {
        return a.table == b.table && std::equal(a.constraints.begin(), a.constraints.end(), b.constraints.begin(),
                                                b.constraints.end());
    }
    static StartRowsKey view(const StartSubsetKey& k) { return {k.table, k.constraints}; }
    bool operator()(const StartSubsetKey& a, const StartSubsetKey& b) const { return same(view(a), view(b)); }
    bool operator()(const StartSubsetKey& a, const StartRowsKey& b) const { return same(view(a), b); }
    bool operator()(const StartRowsKey& a, const StartSubsetKey& b) const { return same(a, view(b)); }
};

class RuleSetBuilder {
public:
    explicit RuleSetBuilder(const Database& db) : m_db(&db) {}
    const Database& db() const { return *m_db; }
    RuleSet& rules() { return m_set; }
    //! The finished set.
    RuleSet build() && { return std::move(m_set); }

    //! The start rows of a table under a list of constraints (in that order),
    //! as the first atom constrained so while the set is built found them: the
    //! database does not change meanwhile, and the many copies of rules that a
    //! run re-adds constrain the same tables alike. Empty: the table has no
    //! rows left under them.
    //! Each record is numbered in the order it was kept (from 0; the set's
    //! start_rows_keys counts them), the number start_rows_record gives.
    using StartRows = std::optional<std::pair<ConstraintList, GroupRows>>;
    //! The record of a key, made (numbered, with no rows) when there was none:
    //! the key is looked up once whether seen or not. `made` tells which; the
    //! caller then fills the record's rows before it looks up another key.
    StartRows& start_rows_record(const StartRowsKey& key, uint32_t& number, bool& made);

private:
    const Database* m_db;
    RuleSet m_set;
    FlatHashMap<StartSubsetKey, std::pair<StartRows, uint32_t>, StartRowsHash, StartRowsEq> m_start_rows;
};

//! A rule whose query and actions are built, planned later (plan_rule): a
//! rule that never runs against rows need never be planned.
struct UnplannedRule {
    Query query;
    ActionInfo action;
    std::string description;
};

//! Plans the rule over the database's tables as they are now, files it in the
//! set and returns its id; `deferred` as in QueryBuilder::build.
RuleId plan_rule(RuleSetBuilder& set, UnplannedRule rule, std::shared_ptr<DeferredSplit>* deferred = nullptr);

class QueryBuilder {
public:
    explicit QueryBuilder(RuleSetBuilder& rule_set) : m_rule_set(&rule_set), m_instrs(InstrVec::taken()) {}

    //! The plan flags of the rule (set before any atom is added).
    void set_plan_flags(bool no_decomposition, std::optional<bool> strategy) {
        m_query.no_decomposition = no_decomposition;
        m_query.strategy = strategy;
    }

    //! Room for `n` variables, so that adding them moves none.
    void reserve_vars(size_t n) { m_query.var_info.reserve(n); }
    Variable new_var();
    Variable new_var_named(std::string name);
    //! A variable whose name is shared with the caller's record of it.
    Variable new_var_named(std::shared_ptr<const std::string> name);

    //! An atom over `table`; a constant operand is a constraint on its column,
    //! except in the columns of `always_hold`: every row of the table holds the
    //! constant there (a unit output), so it narrows nothing and is not checked.
    Result<AtomId, QueryError> add_atom(TableId table, std::span<const AtomArg> args,
                                        std::span<const ColumnConstraint> constraints = {},
                                        std::span<const ColumnId> always_hold = {});

    //! The row of the key, made from the defaults (one per value column) when missing.
    Result<Variable, QueryError> lookup_or_insert(TableId table, std::span<const AtomArg> key,
                                                  std::span<const DefaultVal> defaults, ColumnId dst_col);
    Result<Variable, QueryError> lookup_or_default(TableId table, std::span<const AtomArg> key, AtomArg dflt,
                                                   ColumnId dst_col);
    Result<Variable, QueryError> lookup(TableId table, std::span<const AtomArg> key, ColumnId dst_col);
    Result<Variable, QueryError> lookup_or_call(TableId table, std::span<const AtomArg> key, ColumnId dst_col,
                                                ExternalFunctionId func, std::span<const AtomArg> args);
    Result<void, QueryError> insert(TableId table, std::span<const AtomArg> row);
    //! An insert into a table whose merge keeps a stored row as it is, for
    //! which the first `key_len` operands are the key: it is staged only for
    //! the matches whose key has no stored row. The lookup-or-inserts whose
    //! results the rule reads only as the values such inserts write (directly
    //! or through other such lookups) then run only for those matches: the
    //! caller vouches that their rows are wanted for nothing else, and that
    //! no run of the rule removes a key it writes so.
    Result<void, QueryError> insert_keeping_old(TableId table, std::span<const AtomArg> row, size_t key_len);
    Result<void, QueryError> insert_if_equal(TableId table, AtomArg l, AtomArg r, std::span<const AtomArg> row);
    Result<void, QueryError> remove(TableId table, std::span<const AtomArg> key);
    Variable call(ExternalFunctionId func, std::span<const AtomArg> args);
    Variable call_or_fallback(ExternalFunctionId func, std::span<const AtomArg> args, ExternalFunctionId fallback,
                              std::span<const AtomArg> fallback_args);
    //! A queued call of the rule: `call_or_fallback` under the name the rule compilation uses.
    Variable add_call(ExternalFunctionId func, std::span<const AtomArg> args, ExternalFunctionId fallback,
                      std::span<const AtomArg> fallback_args) {
        return call_or_fallback(func, args, fallback, fallback_args);
    }
    void check_equal(AtomArg l, AtomArg r);
    void check_not_equal(AtomArg l, AtomArg r);
    Result<void, QueryError> check_any_not_equal(std::span<const AtomArg> l, std::span<const AtomArg> r);
    Variable read_counter(CounterId counter);

    //! Plans the query, files the rule in the rule set and returns its id.
    RuleId build(std::string description) &&;
    //! build, leaving in `*deferred` the decomposition that plan_query defers
    //! when the rule's tables are all empty (reset when there is none).
    RuleId build(std::string description, std::shared_ptr<DeferredSplit>* deferred) &&;
    //! The rule as built so far, left for plan_rule.
    UnplannedRule finish(std::string description) &&;

    const Query& query() const { return m_query; }
    const std::vector<ActionInstr>& instrs() const { return m_instrs; }

private:
    const TableSpec& spec_of(TableId table) const;
    Result<void, QueryError> check_key(TableId table, std::span<const AtomArg> key) const;
    Result<void, QueryError> check_row(TableId table, std::span<const AtomArg> row) const;
    void mark_used(std::span<const AtomArg> args);
    void mark_used(AtomArg a);
    Variable defined_var();

    RuleSetBuilder* m_rule_set;
    Query m_query;
    InstrVec m_instrs;
};

//! The names of a query's atoms (their tables') and named variables.
RuleSymbols build_rule_symbols(const Query& query, const Database& db);

}  // namespace tovelin::zarnic
