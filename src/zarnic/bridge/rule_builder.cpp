// zarnic/bridge/rule_builder.cpp - recording rules, and compiling them into database queries.
#include "zarnic/bridge/rule_builder.h"

#include <algorithm>
#include <iterator>
#include <ranges>
#include <span>

#include <fmt/format.h>

#include "common/logging.h"
#include "zarnic/bridge/backend.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::bridge {

namespace {

template <typename T>
std::string debug_list(std::span<const T> items) {
    return fmt::format("[{}]", fmt::join(items | std::views::transform(&T::debug), ", "));
}

Result<void, BackendError> query_result(Result<void, QueryError> r, const char* context) {
    if (r.ok()) return {};
    BackendError e(std::move(r).error());
    if (context != nullptr) return Err(std::move(e).with_context(context));
    return Err(std::move(e));
}

//! Whether values of the column type are the unit value (one value only).
bool is_unit_column(const BaseValues& values, const ColumnTy& ty) {
    if (ty.is_id()) return false;
    try {
        return ty.base == values.get_ty<Unit>();
    } catch (const InternalError&) {
        return false;  // an engine without the unit sort
    }
}

//! False only when the table's sort column tells at once that no row of it is
//! stamped `since` or later; a table that cannot tell says true.
bool may_have_rows_since(const Database& db, TableId table, ColumnId ts_col, Value since) {
    std::optional<Subset> rows = db.get_table(table).fast_subset(ColumnConstraint::ge_const(ts_col, since));
    return !rows || !rows->is_empty();
}

//! Appends a compile step: a rule has a handful, room for them at the first.
void push_step(std::vector<CompileStep>& steps, CompileStep step) {
    if (steps.empty()) steps.reserve(8);
    steps.push_back(std::move(step));
}

std::optional<bool> plan_strategy(uint8_t mode) {
    if (mode == 2) return std::nullopt;
    return mode == 1;
}

//! Binds the variable `e` to `value` where the query meets it first; a
//! constant or a variable bound before is checked equal to `value` instead.
void bind_or_check(CompileBindings& b, QueryBuilder& qb, const QueryEntry& e, AtomArg value) {
    if (!e.is_var() || b.is_bound(e.var.id)) {
        qb.check_equal(value, b.convert(e));
    } else {
        b.bind(e.var.id, value);
        b.mark_bound(e.var.id);
    }
}

//! Adds `table` to a rule's list of tables unless it is there.
void note_table(std::vector<TableId>& tables, TableId table) {
    if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
}

//! Appends `from` to `to`, moved out of `from` when `take` holds, else copied.
void append_groups(std::vector<ConstraintGroup>& to, std::span<ConstraintGroup> from, bool take) {
    if (take) {
        to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    } else {
        to.insert(to.end(), from.begin(), from.end());
    }
}

}  // namespace

std::string Variable::debug() const {
    return fmt::format("Variable {{ id: {}, name: {} }}", id.debug(),
                       name ? fmt::format("Some(\"{}\")", *name) : std::string("None"));
}

std::string QueryEntry::debug() const {
    if (tag == Tag::Var) return "Var(" + var.debug() + ")";
    return fmt::format("Const {{ val: {}, ty: {} }}", val.debug(), ty.debug());
}

AtomArg CompileBindings::convert(const QueryEntry& e) const {
    if (!e.is_var()) return AtomArg::constant(e.val);
    size_t i = e.var.id.index();
    TOVELIN_ASSERT(i < vars.size() && vars[i].has_value(), "a rule variable without a database entry");
    return *vars[i];
}

DbEntries CompileBindings::convert(std::span<const QueryEntry> es) const {
    DbEntries out;
    for (const QueryEntry& e : es) out.push_back(convert(e));
    return out;
}

void CompileBindings::bind(VariableId v, AtomArg to) {
    if (v.index() >= vars.size()) vars.resize(v.index() + 1);
    vars[v.index()] = to;
}

void CompileBindings::mark_bound(VariableId v) {
    if (v.index() >= bound.size()) bound.resize(v.index() + 1, 0);
    bound[v.index()] = 1;
}

AtomArg CompileBindings::ts() const {
    if (!ts_var) throw InternalError("ts_var should only be used in RHS of the rule");
    return *ts_var;
}

RuleBuilder::RuleBuilder(BackendEGraph& backend, RuleId id, std::shared_ptr<const std::string> name, bool seminaive)
    : m_backend(&backend), m_name(std::move(name)) {
    m_query.uf_table = backend.uf_table();
    m_query.id_counter = backend.id_counter();
    m_query.timestamp_counter = backend.timestamp_counter();
    m_query.rule_id = id;
    m_query.seminaive = seminaive;
}

VariableId RuleBuilder::push_var(ColumnTy ty, std::shared_ptr<const std::string> name) {
    VariableId id = VariableId::from_index(m_query.vars.size());
    // A rule has a handful of variables: room for them at the first, rather
    // than a move of the list at each doubling.
    if (m_query.vars.empty()) m_query.vars.reserve(8);
    m_query.vars.push_back(VariableRecord{ty, std::move(name)});
    return id;
}

void RuleBuilder::check_var(const QueryEntry& e) const {
    if (e.is_var()) TOVELIN_ASSERT(e.var.id.index() < m_query.vars.size(), "a variable of another rule");
}

Variable RuleBuilder::new_var(ColumnTy ty) { return Variable{push_var(ty, nullptr), nullptr}; }

QueryEntry RuleBuilder::new_named_var(ColumnTy ty, std::string_view name) {
    // The name is copied once, into the record every use of the variable shares.
    return new_named_var(ty, std::make_shared<const std::string>(name));
}

QueryEntry RuleBuilder::new_named_var(ColumnTy ty, std::shared_ptr<const std::string> name) {
    const VariableId id = push_var(ty, name);
    return QueryEntry::of_var(Variable{id, std::move(name)});
}

Result<AtomId, BackendError> RuleBuilder::query_table(FunctionId func, std::span<const QueryEntry> entries,
                                                      std::optional<bool> is_subsumed) {
    const FunctionRecord& rec = m_backend->function(func);
    std::span<const ColumnTy> schema(rec.schema);
    if (entries.size() != schema.size())
        return Err(BackendError(MismatchError::arity(schema.size(), entries.size()))
                       .with_context(fmt::format("query_table: mismatch between {} and {}", debug_list(entries),
                                                 debug_list(schema))));
    for (size_t i = 0; i < entries.size(); ++i) {
        const QueryEntry& e = entries[i];
        if (!e.is_var()) continue;
        check_var(e);
        ColumnTy ty = m_query.vars[e.var.id.index()].ty;
        if (!(ty == schema[i]))
            return Err(BackendError(MismatchError::type(ty, schema[i]))
                           .with_context(fmt::format("query_table: mismatch between {} and {}", e.debug(),
                                                     schema[i].debug())));
    }
    std::optional<QueryEntry> subsume;
    if (is_subsumed) subsume = QueryEntry::constant(Value(*is_subsumed ? 1 : 0), ColumnTy::id());
    return add_atom(rec.table, func, std::move(subsume), entries);
}

AtomId RuleBuilder::add_atom(TableId table, std::optional<FunctionId> func, std::optional<QueryEntry> subsume,
                             std::span<const QueryEntry> entries) {
    for (const QueryEntry& e : entries) check_var(e);
    bool has_subsume = false, unit_output = false;
    if (func) {
        const FunctionRecord& rec = m_backend->function(*func);
        TOVELIN_ASSERT(entries.size() == rec.schema.size(), "atom entries differ from the function's schema");
        has_subsume = rec.can_subsume;
        unit_output = !rec.schema.empty() && is_unit_column(m_backend->base_values(), rec.schema.back());
    }
    SchemaMath math{entries.size(), has_subsume};
    // The table's row laid out in place, in room taken once: the entries,
    // the timestamp's variable, then the subsumption flag (the given entry,
    // or a variable made after the timestamp's).
    std::vector<QueryEntry> row;
    row.reserve(math.table_columns());
    row.assign(entries.begin(), entries.end());
    row.push_back(QueryEntry::of_var(new_var(ColumnTy::id())));
    if (has_subsume) row.push_back(subsume ? std::move(*subsume) : QueryEntry::of_var(new_var(ColumnTy::id())));
    AtomId id = AtomId::from_index(m_query.atoms.size());
    // A query has a handful of atoms: room for them at the first, as for the
    // variables, rather than a move of the atoms at each doubling.
    if (m_query.atoms.empty()) m_query.atoms.reserve(8);
    m_query.atoms.push_back(QueryAtom{std::move(row), table, math, unit_output});
    return id;
}

void RuleBuilder::query_primitive(ExternalFunctionId func, std::span<const QueryEntry> entries) {
    std::vector<QueryEntry> es(entries.begin(), entries.end());
    push_step(m_query.steps, [func, es = std::move(es)](CompileBindings& b,
                                                        QueryBuilder& qb) -> Result<void, BackendError> {
        if (es.empty()) throw InternalError("must specify a return value");
        DbEntries args = b.convert(std::span<const QueryEntry>(es).first(es.size() - 1));
        DbVariable r = qb.call(func, args);
        bind_or_check(b, qb, es.back(), AtomArg::var(r));
        return {};
    });
}

void RuleBuilder::query_not_equal(const QueryEntry& l, const QueryEntry& r, const QueryEntry& out, Value unit) {
    check_var(l);
    check_var(r);
    check_var(out);
    push_step(m_query.steps, [l, r, out, unit](CompileBindings& b, QueryBuilder& qb) -> Result<void, BackendError> {
        qb.check_not_equal(b.convert(l), b.convert(r));
        bind_or_check(b, qb, out, AtomArg::constant(unit));
        return {};
    });
}

void RuleBuilder::query_any_not_equal(std::span<const QueryEntry> l, std::span<const QueryEntry> r,
                                      const QueryEntry& out, Value unit) {
    TOVELIN_ASSERT(l.size() == r.size() && !l.empty(), "a comparison of pairs with a side short");
    for (const QueryEntry& e : l) check_var(e);
    for (const QueryEntry& e : r) check_var(e);
    check_var(out);
    std::vector<QueryEntry> ls(l.begin(), l.end()), rs(r.begin(), r.end());
    push_step(m_query.steps, [ls = std::move(ls), rs = std::move(rs), out, unit](
                                 CompileBindings& b, QueryBuilder& qb) -> Result<void, BackendError> {
        DbEntries left = b.convert(std::span<const QueryEntry>(ls));
        DbEntries right = b.convert(std::span<const QueryEntry>(rs));
        auto checked = qb.check_any_not_equal(left, right);
        if (!checked.ok()) return Err(BackendError(std::move(checked).error()));
        bind_or_check(b, qb, out, AtomArg::constant(unit));
        return {};
    });
}

void RuleBuilder::query_lookup_or(FunctionId func, std::span<const QueryEntry> key, const QueryEntry& out,
                                  Value missing) {
    const FunctionRecord& rec = m_backend->function(func);
    for (const QueryEntry& e : key) check_var(e);
    check_var(out);
    std::vector<QueryEntry> k(key.begin(), key.end());
    const TableId table = rec.table;
    const ColumnId out_col = ColumnId::from_index(rec.schema.size() - 1);
    push_step(m_query.steps, [k = std::move(k), table, out_col, out, missing](
                                 CompileBindings& b, QueryBuilder& qb) -> Result<void, BackendError> {
        DbEntries key_args = b.convert(k);
        Result<DbVariable, QueryError> r = qb.lookup_or_default(table, key_args, AtomArg::constant(missing), out_col);
        if (!r.ok()) return Err(BackendError(std::move(r).error()));
        bind_or_check(b, qb, out, AtomArg::var(*r));
        return {};
    });
}

void RuleBuilder::push_read_step(FunctionId func, std::span<const QueryEntry> key, QueryEntry subsume, VariableId out,
                                 MessageProducer message) {
    const FunctionRecord& rec = m_backend->function(func);
    for (const QueryEntry& e : key) check_var(e);
    std::vector<QueryEntry> k(key.begin(), key.end());
    TableId table = rec.table;
    ColumnId out_col = ColumnId::from_index(rec.schema.size() - 1);
    if (rec.default_value.tag == DefaultValue::Tag::NoDefault) {
        ExternalFunctionId panic = m_backend->register_lazy_panic_function(std::move(message));
        m_query.panic_functions.push_back(panic);
        push_step(m_query.steps, [k = std::move(k), table, out_col, panic, out](CompileBindings& b,
                                                               QueryBuilder& qb) -> Result<void, BackendError> {
            DbEntries key_args = b.convert(k);
            Result<DbVariable, QueryError> r = qb.lookup_or_call(table, key_args, out_col, panic, {});
            if (!r.ok()) return Err(BackendError(std::move(r).error()));
            b.bind(out, AtomArg::var(*r));
            return {};
        });
        return;
    }
    note_table(m_query.made_tables, table);
    DefaultVal first = rec.default_value.tag == DefaultValue::Tag::NewId
                           ? DefaultVal::of_counter(m_query.id_counter)
                           : DefaultVal::of_arg(AtomArg::constant(rec.default_value.value));
    bool with_subsume = rec.can_subsume;
    check_var(subsume);
    push_step(m_query.steps, [k = std::move(k), table, out_col, first, with_subsume, subsume = std::move(subsume), out](
                                CompileBindings& b, QueryBuilder& qb) -> Result<void, BackendError> {
        absl::InlinedVector<DefaultVal, 3> spec{first, DefaultVal::of_arg(b.ts())};
        if (with_subsume) spec.push_back(DefaultVal::of_arg(b.convert(subsume)));
        DbEntries key_args = b.convert(k);
        Result<DbVariable, QueryError> r = qb.lookup_or_insert(table, key_args, spec, out_col);
        if (!r.ok()) return Err(BackendError(std::move(r).error()));
        b.bind(out, AtomArg::var(*r));
        return {};
    });
}

Variable RuleBuilder::lookup(FunctionId func, std::span<const QueryEntry> key, QueryEntry subsume,
                             MessageProducer message) {
    VariableId out = push_var(m_backend->output_type(func), nullptr);
    const FunctionRecord& rec = m_backend->function(func);
    if (rec.default_value.tag == DefaultValue::Tag::NoDefault && m_drop_failed_lookups) {
        for (const QueryEntry& e : key) check_var(e);
        std::vector<QueryEntry> k(key.begin(), key.end());
        TableId table = rec.table;
        ColumnId out_col = ColumnId::from_index(rec.schema.size() - 1);
        push_step(m_query.steps, [k = std::move(k), table, out_col, out](CompileBindings& b,
                                                                          QueryBuilder& qb) -> Result<void, BackendError> {
            DbEntries key_args = b.convert(k);
            Result<DbVariable, QueryError> r = qb.lookup(table, key_args, out_col);
            if (!r.ok()) return Err(BackendError(std::move(r).error()));
            b.bind(out, AtomArg::var(*r));
            return {};
        });
        return Variable{out, nullptr};
    }
    push_read_step(func, key, std::move(subsume), out, std::move(message));
    return Variable{out, nullptr};
}

Variable RuleBuilder::call_primitive(ExternalFunctionId func, std::span<const QueryEntry> args, ColumnTy ret,
                                     MessageProducer message) {
    for (const QueryEntry& e : args) check_var(e);
    VariableId out = push_var(ret, nullptr);
    ExternalFunctionId panic = m_backend->register_lazy_panic_function(std::move(message));
    m_query.panic_functions.push_back(panic);
    std::vector<QueryEntry> as(args.begin(), args.end());
    push_step(m_query.steps, [func, as = std::move(as), panic, out](CompileBindings& b,
                                                                    QueryBuilder& qb) -> Result<void, BackendError> {
        DbEntries a = b.convert(as);
        b.bind(out, AtomArg::var(qb.call_or_fallback(func, a, panic, {})));
        return {};
    });
    return Variable{out, nullptr};
}

void RuleBuilder::set(FunctionId func, std::span<const QueryEntry> row) {
    set_with_subsume(func, row, QueryEntry::constant(Value(0), ColumnTy::id()));
}

void RuleBuilder::set_with_subsume(FunctionId func, std::span<const QueryEntry> row, QueryEntry subsume) {
    const FunctionRecord& rec = m_backend->function(func);
    for (const QueryEntry& e : row) check_var(e);
    check_var(subsume);
    std::vector<QueryEntry> r(row.begin(), row.end());
    TableId table = rec.table;
    SchemaMath math = rec.math();
    note_table(m_query.written_tables, table);
    // A stored row stays as it is when the merge keeps its output and the
    // write brings no subsumption flag.
    const bool keeps_stored = m_query.values_on_demand && rec.keeps_old &&
                              (!math.subsume || (!subsume.is_var() && subsume.val == Value(0)));
    push_step(m_query.steps, [r = std::move(r), subsume = std::move(subsume), table, math, keeps_stored](
                                 CompileBindings& b, QueryBuilder& qb) -> Result<void, BackendError> {
        DbEntries conv = b.convert(r);
        RowTail<AtomArg> tail{b.ts(), std::nullopt, std::nullopt};
        if (math.subsume) tail.subsume = b.convert(subsume);
        math.write_table_row(conv, tail);
        if (keeps_stored) return query_result(qb.insert_keeping_old(table, conv, math.output_col()), "set");
        return query_result(qb.insert(table, conv), "set");
    });
}

void RuleBuilder::remove(FunctionId func, std::span<const QueryEntry> key) {
    const FunctionRecord& rec = m_backend->function(func);
    for (const QueryEntry& e : key) check_var(e);
    std::vector<QueryEntry> k(key.begin(), key.end());
    TableId table = rec.table;
    push_step(m_query.steps, [k = std::move(k), table](CompileBindings& b,
                                                       QueryBuilder& qb) -> Result<void, BackendError> {
        return query_result(qb.remove(table, b.convert(k)), "remove");
    });
}

void RuleBuilder::union_(QueryEntry l, QueryEntry r) {
    check_var(l);
    check_var(r);
    push_step(m_query.steps, [l = std::move(l), r = std::move(r)](CompileBindings& b,
                                                                  QueryBuilder& qb) -> Result<void, BackendError> {
        AtomArg row[3] = {b.convert(l), b.convert(r), b.ts()};
        return query_result(qb.insert(b.uf_table, row), "union");
    });
}

void RuleBuilder::subsume(FunctionId func, std::span<const QueryEntry> key) {
    const FunctionRecord& rec = m_backend->function(func);
    if (!rec.can_subsume) throw InternalError("assertion failed: info.can_subsume");
    const size_t n = rec.schema.size();
    TOVELIN_ASSERT(key.size() + 1 == n, "subsumed key differs from the function's keys");
    TableId table = rec.table;
    VariableId e = push_var(rec.schema.back(), nullptr);
    push_read_step(func, key, QueryEntry::constant(Value(1), ColumnTy::id()), e,
                   [] { return std::string("subsumed a nonextestent row!"); });
    std::vector<QueryEntry> k(key.begin(), key.end());
    QueryEntry e_entry = QueryEntry::of_var(Variable{e, nullptr});
    SchemaMath math{n, true};
    push_step(m_query.steps, [k = std::move(k), e_entry = std::move(e_entry), table, math](CompileBindings& b,
                                                     QueryBuilder& qb) -> Result<void, BackendError> {
        if (!math.subsume) throw InternalError("assertion failed: self.subsume");
        DbEntries key_args = b.convert(k);
        // A key without a row got one, subsumed, from the read above; that row
        // is only staged, so the flag reads as set and the match goes on to
        // the actions after this one.
        Result<DbVariable, QueryError> flag = qb.lookup_or_default(
            table, key_args, AtomArg::constant(Value(1)), ColumnId::from_index(math.subsume_col()));
        if (!flag.ok()) return Err(BackendError(std::move(flag).error()));
        DbEntries row = key_args;
        AtomArg one = AtomArg::constant(Value(1));
        math.write_table_row(row, RowTail<AtomArg>{b.ts(), one, b.convert(e_entry)});
        return query_result(qb.insert_if_equal(table, AtomArg::var(*flag), AtomArg::constant(Value(0)), row), nullptr);
    });
}

void RuleBuilder::panic(std::string message) {
    ExternalFunctionId f = m_backend->register_panic_function(message);
    VariableId v = push_var(ColumnTy::id(), nullptr);
    push_step(m_query.steps, [f, v](CompileBindings& b, QueryBuilder& qb) -> Result<void, BackendError> {
        b.bind(v, AtomArg::var(qb.call(f, {})));
        return {};
    });
}

RuleId RuleBuilder::build() && {
    if (m_query.atoms.size() == 1) m_query.planner_mode = 1;
    RuleId id = m_query.rule_id;
    if (log_enabled(LogLevel::Debug))
        log_record(LogLevel::Debug, "zarnic_bridge::rule", fmt::format("created rule {} / {}", id.debug(), *m_name));
    m_backend->store_rule(id, RuleRecord{std::make_shared<const RuleQuery>(std::move(m_query)), std::nullopt, m_name, Timestamp(0)});
    return id;
}

Result<CompiledRule, BackendError> RuleQuery::compile_unplanned(BackendEGraph& backend, const std::string& name) const {
    RuleSetBuilder rsb(backend.db());
    QueryBuilder qb(rsb);
    qb.set_plan_flags(planner_flag, plan_strategy(planner_mode));
    CompileBindings b;
    b.uf_table = uf_table;
    b.vars.resize(vars.size());
    b.bound.assign(vars.size(), 0);
    // The rule's variables, the timestamp and a few its steps define.
    qb.reserve_vars(vars.size() + 4);
    for (size_t i = 0; i < vars.size(); ++i)
        b.vars[i] = AtomArg::var(vars[i].name ? qb.new_var_named(vars[i].name) : qb.new_var());
    CompiledRule out;
    out.atom_ids.reserve(atoms.size());
    for (const QueryAtom& atom : atoms) {
        for (const QueryEntry& e : atom.entries)
            if (e.is_var()) b.mark_bound(e.var.id);
        DbEntries args = b.convert(atom.entries);
        // The output of a relation is the unit value in every row: matching it
        // would only keep an index of the column that narrows nothing.
        const ColumnId output = ColumnId::from_index(atom.table_math.output_col());
        const bool unit_constant = atom.unit_output && !args[output.index()].is_var() &&
                                   args[output.index()].value() == backend.base_values().intern(Unit{});
        Result<DbAtomId, QueryError> id =
            qb.add_atom(atom.table, args, {}, unit_constant ? std::span<const ColumnId>(&output, 1)
                                                            : std::span<const ColumnId>());
        if (!id.ok()) return Err(BackendError(std::move(id).error()));
        out.atom_ids.push_back(*id);
    }
    b.ts_var = AtomArg::var(qb.read_counter(timestamp_counter));
    for (const CompileStep& step : steps) TOVELIN_TRY(step(b, qb));
    out.unplanned = std::make_shared<UnplannedRule>(std::move(qb).finish(name));
    return out;
}

Result<CompiledRule, BackendError> RuleQuery::compile(BackendEGraph& backend, const std::string& name) const {
    Result<CompiledRule, BackendError> out = compile_unplanned(backend, name);
    if (out.ok()) plan_compiled_rule(*out, backend.db());
    return out;
}

void plan_compiled_rule(CompiledRule& rule, const Database& db) {
    TOVELIN_ASSERT(rule.unplanned != nullptr, "a rule planned twice");
    // When no copy of the engine shares the rule, it is taken, not copied.
    UnplannedRule unplanned = rule.unplanned.use_count() == 1 ? std::move(*rule.unplanned) : *rule.unplanned;
    rule.unplanned.reset();
    RuleSetBuilder rsb(db);
    // The tables are typically empty when the rules are planned, and most
    // rules never run against rows: their decomposition waits for a run.
    std::shared_ptr<DeferredSplit> deferred;
    DbRuleId rid = plan_rule(rsb, std::move(unplanned), &deferred);
    rule.cached = std::make_shared<const CachedPlan>(export_cached_plan(rsb.rules(), rid, std::move(deferred)));
}

bool RuleQuery::may_match(const Database& db) const {
    for (const QueryAtom& atom : atoms)
        if (db.get_table(atom.table).len() == 0) return false;
    return true;
}

bool RuleQuery::reads_own_writes(TableId table) const {
    if (!own_writes_old || std::find(written_tables.begin(), written_tables.end(), table) == written_tables.end())
        return false;
    return std::ranges::any_of(atoms, [&](const QueryAtom& atom) { return atom.table == table; });
}

void RuleQuery::add_to_rule_set(RuleSetBuilder& set, Timestamp last_run, const CompiledRule& compiled,
                                bool own_writes_settled) const {
    const size_t m = atoms.size();
    TOVELIN_ASSERT(compiled.atom_ids.size() >= m, "compiled rule with fewer atoms than its query");
    const uint64_t t = last_run.index();
    // A join over an empty table matches nothing, whatever the variant: the
    // rule is left out of this run.
    if (!may_match(set.db())) return;
    TOVELIN_ASSERT(compiled.cached != nullptr, "a rule run before it was planned");
    if (!seminaive || (m == 0 && t == 0)) {
        add_cached_rule(set, *compiled.cached, {});
        return;
    }
    if (m == 0) return;
    auto ts_col = [&](size_t i) { return ColumnId::from_index(atoms[i].table_math.func_cols); };
    Value tv = Value::from_index(t);
    // Where the rule's own rows of its last run count as old, an atom over a
    // table it writes is new from the stamp after that run.
    const bool own_old = own_writes_old && own_writes_settled;
    const Value after_last = Value::from_index(t + 1);
    auto since_of = [&](size_t i) {
        if (own_old && std::find(written_tables.begin(), written_tables.end(), atoms[i].table) != written_tables.end())
            return after_last;
        return tv;
    };
    if (t == 0) {
        const std::pair<DbAtomId, ColumnConstraint> since[] = {
            {compiled.atom_ids[0], ColumnConstraint::ge_const(ts_col(0), tv)}};
        add_cached_rule(set, *compiled.cached, since);
        return;
    }
    // Variant i reads the rows of atom i stamped since the last run, those of
    // each atom before i stamped before it, then the rows of the rule's own
    // prefilters, in that order (as add_cached_rule gathers them). All but the
    // first are the same for every variant that reads them: each is found
    // once, at the first such variant, and when it has no rows no later
    // variant is built either.
    const CachedPlan& cached = *compiled.cached;
    const Plan& rule_plan = plan_of_rule(cached);
    std::optional<std::vector<ConstraintGroup>> own;
    absl::InlinedVector<ConstraintGroup, 8> before;
    for (size_t i = last_atom_new ? m - 1 : 0; i < m; ++i) {
        // The variant's atom has no row stamped since the last run: the
        // variant would be left out with no start rows, so it is not built.
        if (!may_have_rows_since(set.db(), atoms[i].table, ts_col(i), since_of(i))) continue;
        const ColumnConstraint since = ColumnConstraint::ge_const(ts_col(i), since_of(i));
        std::optional<ConstraintGroup> fresh = cached_rule_rows(set, rule_plan, compiled.atom_ids[i], std::span(&since, 1));
        if (!fresh) continue;
        while (before.size() < i) {
            const ColumnConstraint old = ColumnConstraint::lt_const(ts_col(before.size()), since_of(before.size()));
            std::optional<ConstraintGroup> g =
                cached_rule_rows(set, rule_plan, compiled.atom_ids[before.size()], std::span(&old, 1));
            if (!g) return;
            before.push_back(std::move(*g));
        }
        if (!own) {
            own.emplace();
            own->reserve(rule_plan.prefilters.size());
            if (!append_cached_rule_prefilters(set, rule_plan, *own)) return;
        }
        std::vector<ConstraintGroup> groups;
        groups.reserve(1 + i + own->size());
        groups.push_back(std::move(*fresh));
        // The last variant: no later one reads the groups, so they are moved
        // rather than copied.
        const bool last = i + 1 == m;
        append_groups(groups, std::span(before.data(), i), last);
        append_groups(groups, *own, last);
        push_cached_rule(set, cached, std::move(groups), compiled.atom_ids[i]);
    }
}

}  // namespace tovelin::zarnic::bridge
