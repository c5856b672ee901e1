// zarnic/planning/query_builder.cpp - atoms, action adders and finishing a rule.
#include "zarnic/planning/query_builder.h"

#include <algorithm>

#include <absl/container/inlined_vector.h>

#include "common/internal_error.h"
#include "zarnic/planning/planner.h"
#include "zarnic/relations/db_hash.h"

namespace tovelin::zarnic {

// Fields are fed in a fixed order and the constraint count goes in before the constraints, so two
// keys holding the same constraints in a different order are hashed from different word sequences.
// A key's equality must therefore treat them as different too, or equal keys could land on
// different hashes.
size_t StartRowsHash::operator()(const StartRowsKey& k) const {
    DbHasher h;
    h.write_word(k.table.rep);
    h.write_word(k.constraints.size());
    for (const ColumnConstraint& c : k.constraints) {
        // Column and kind share one word: the kind sits in the low eight bits and the column above
        // them, so column 3 contributes 3 * 256 plus the kind. This stays unambiguous as long as
        // the kinds number no more than 256.
        h.write_word(static_cast<uint64_t>(c.col.rep) << 8 | static_cast<uint64_t>(c.kind));
        h.write_word(c.arg);
    }
    return h.finish();
}

// Finds or creates the record for `key` and reports its number through `number`. `made` tells the
// caller whether the record is new, in which case the returned optional is still empty and waits
// to be filled.
RuleSetBuilder::StartRows& RuleSetBuilder::start_rows_record(const StartRowsKey& key, uint32_t& number, bool& made) {
    // A set that keeps one record keeps a dozen or so: room for them at the
    // first, rather than a rehash at each growth.
    if (m_start_rows.capacity() == 0) m_start_rows.reserve(16);
    // The counter is only a proposed number. If the key is already there, try_emplace leaves the
    // stored pair alone and the earlier number comes back below, so one key keeps one number
    // however often it is asked for.
    auto [it, inserted] = m_start_rows.try_emplace(key, std::nullopt, m_set.start_rows_keys);
    if (inserted) {
        // kNoRowsKey is reserved to mean that there is no record, so a real record must never be
        // numbered with it.
        TOVELIN_ASSERT(m_set.start_rows_keys < ConstraintGroup::kNoRowsKey, "too many start row records");
        ++m_set.start_rows_keys;
    }
    made = inserted;
    number = it->second.second;
    return it->second.first;
}

namespace {

// A rule has a few actions: room for them at the first, rather than a move
// of every instruction (each with its lists) at each doubling.
void push_instr(std::vector<ActionInstr>& instrs, ActionInstr in) {
    if (instrs.empty()) instrs.reserve(6);
    instrs.push_back(std::move(in));
}

//! Calls f(variable, written) for each variable operand of `in`, `written`
//! for the operands an InsertMissing writes after its key.
template <typename F>
void for_each_read(const ActionInstr& in, F&& f) {
    // Only an InsertMissing tells key operands from written ones. With a row of three operands and
    // split 2, operands 0 and 1 are reported with written false and operand 2 with written true;
    // for the other kinds all are reported as false.
    const bool keeps = in.kind == ActionKind::InsertMissing;
    for (size_t k = 0; k < in.args.size(); ++k)
        if (in.args[k].is_var()) f(in.args[k].variable(), keeps && k >= in.split);
    // The operand lists and single operands are walked whatever the kind. An instruction that
    // keeps a variable in some further field must have that field added here, or the lookup
    // producing the variable could be postponed although its value is needed.
    for (const std::vector<AtomArg>* list : {&in.call_args, &in.fallback_args})
        for (const AtomArg& a : *list)
            if (a.is_var()) f(a.variable(), false);
    for (const DefaultVal& d : in.defaults)
        if (d.tag == DefaultVal::Tag::Arg && d.arg.is_var()) f(d.arg.variable(), false);
    for (const AtomArg* a : {&in.l, &in.r, &in.default_arg})
        if (a->is_var()) f(a->variable(), false);
}

//! Marks on demand the lookup-or-inserts of a program whose every result is
//! read only as a value an InsertMissing writes, directly or through other
//! such lookups, and gives each InsertMissing the ones it needs; an
//! InsertMissing that needs none becomes an Insert.
void plan_values_on_demand(std::vector<ActionInstr>& instrs) {
    // Take 0: a = lookup-or-insert(x), 1: b = lookup-or-insert(a), 2: InsertMissing(x | b). Lookup
    // 1 is read only as a written value and lookup 0 only by lookup 1, so both wait and
    // instruction 2 gets needs {0, 1}. Add an AssertEq on b and lookup 1 must run at once, which
    // forces lookup 0 as well; instruction 2 then needs nothing and becomes an Insert.
    const size_t n = instrs.size();
    auto keeps = [](const ActionInstr& in) { return in.kind == ActionKind::InsertMissing; };
    // Without an InsertMissing there is no instruction that could trigger a postponed lookup, so
    // the instructions stay as they were built.
    if (std::none_of(instrs.begin(), instrs.end(), keeps)) return;
    constexpr uint32_t kNone = UINT32_MAX;
    // The lookup-or-insert that binds each variable (by its number).
    std::vector<uint32_t> made_by;
    for (size_t i = 0; i < n; ++i) {
        if (instrs[i].kind != ActionKind::LookupOrInsertDefault) continue;
        const uint32_t v = instrs[i].dst_var.rep;
        // The table grows only as far as the highest variable a lookup-or-insert binds; `producer`
        // answers kNone for numbers beyond it as well as for the gaps within it.
        if (v >= made_by.size()) made_by.resize(size_t(v) + 1, kNone);
        made_by[v] = static_cast<uint32_t>(i);
    }
    auto producer = [&](Variable v) { return v.rep < made_by.size() ? made_by[v.rep] : kNone; };
    std::vector<uint8_t> waits(n, 0), read(n, 0);
    // Every lookup-or-insert starts as a candidate for waiting, and the passes below only ever
    // take the mark away. Entries of other kinds stay zero throughout.
    for (size_t i = 0; i < n; ++i) waits[i] = instrs[i].kind == ActionKind::LookupOrInsertDefault;
    for (const ActionInstr& in : instrs)
        for_each_read(in, [&](Variable v, bool written) {
            const uint32_t p = producer(v);
            // Variables bound by the join or by another kind of action have no lookup to postpone.
            if (p == kNone) return;
            read[p] = 1;
            // A read by another lookup-or-insert does not decide anything yet, because that reader
            // may itself wait. The backward pass settles it once the reader's own mark is final.
            if (!written && in.kind != ActionKind::LookupOrInsertDefault) waits[p] = 0;
        });
    // A result nothing reads is made as before. Readers come after what they
    // read, so one pass from the end settles the lookups read by lookups.
    for (size_t i = 0; i < n; ++i) waits[i] &= read[i];
    // Going from the end matters: clearing waits[p] for an earlier p is seen when the loop reaches
    // p, so a whole chain of lookups is forced in one pass. Going forwards, p would already have
    // been passed and its own inputs left waiting.
    for (size_t j = n; j-- > 0;) {
        if (instrs[j].kind != ActionKind::LookupOrInsertDefault || waits[j]) continue;
        for_each_read(instrs[j], [&](Variable v, bool) {
            const uint32_t p = producer(v);
            if (p != kNone) waits[p] = 0;
        });
    }
    std::vector<uint8_t> needed(n, 0);
    for (size_t j = 0; j < n; ++j) {
        ActionInstr& in = instrs[j];
        if (in.kind != ActionKind::InsertMissing) continue;
        // Producers come before their readers, so marks left by an earlier InsertMissing and those
        // made for this one all lie below j; clearing that prefix is enough.
        std::fill(needed.begin(), needed.begin() + j, 0);
        bool any = false;
        // The key operands need no look here: a lookup read by a key has already lost its waiting
        // mark, since that read was reported as not written.
        for (size_t k = in.split; k < in.args.size(); ++k) {
            if (!in.args[k].is_var()) continue;
            const uint32_t p = producer(in.args[k].variable());
            if (p != kNone && waits[p]) {
                needed[p] = 1;
                any = true;
            }
        }
        if (!any) {
            // No written value is postponed, so there is nothing to save by treating the key
            // separately, and the instruction takes the same form as one recorded by `insert`,
            // whose operands are not split.
            in.kind = ActionKind::Insert;
            in.split = 0;
            continue;
        }
        // Closes the set over lookups that feed needed lookups. Walking downwards lets a mark set
        // on an earlier instruction be picked up later in the same sweep, so no repetition is
        // required.
        for (size_t i = j; i-- > 0;) {
            if (!needed[i]) continue;
            for_each_read(instrs[i], [&](Variable v, bool) {
                const uint32_t p = producer(v);
                if (p != kNone && waits[p]) needed[p] = 1;
            });
        }
        // The indices are gathered in increasing order, so each needed lookup comes after the ones
        // whose results it reads. They are positions in this instruction list, so reordering or
        // erasing instructions afterwards would make them point at the wrong ones.
        in.needs.clear();
        for (size_t i = 0; i < j; ++i)
            if (needed[i]) in.needs.push_back(static_cast<uint32_t>(i));
    }
    for (size_t i = 0; i < n; ++i) instrs[i].on_demand = waits[i] != 0;
}

}  // namespace

// Without a pool the caller gets a fresh empty vector, so callers need not know whether pooling is
// available.
std::vector<ActionInstr> InstrVecKind::take() {
    VecPool<ActionInstr>* p = instr_vec_pool();
    return p ? p->get() : std::vector<ActionInstr>{};
}

void InstrVecKind::release(std::vector<ActionInstr>&& v) {
    // A vector without storage has nothing worth keeping, and returning here also avoids making
    // the pool for it.
    if (v.capacity() == 0) return;
    // Released from destructors: a pool that cannot be made leaves `v` to be freed.
    VecPool<ActionInstr>* p = nullptr;
    try {
        p = instr_vec_pool();
    } catch (const std::bad_alloc&) {
        return;
    }
    if (p) p->put(std::move(v));
}

VecPool<ActionInstr>* instr_vec_pool() {
    return erased_vec_pool<ActionInstr>(&PoolSet::instr_vecs, 1 * kMiB, InstrVecKind::kKeepAbove);
}

Variable QueryBuilder::new_var() { return m_query.push_var(VarInfo{}); }

// The name is put behind a shared pointer once; the rule's symbols later share that same string
// instead of copying it.
Variable QueryBuilder::new_var_named(std::string name) {
    return new_var_named(std::make_shared<const std::string>(std::move(name)));
}

Variable QueryBuilder::new_var_named(std::shared_ptr<const std::string> name) {
    VarInfo info;
    info.name = std::move(name);
    return m_query.push_var(std::move(info));
}

const TableSpec& QueryBuilder::spec_of(TableId table) const { return m_rule_set->db().entry(table).spec; }

// Adds one table pattern to the query. Every argument and constraint is checked before the query's
// atoms, occurrences or dependencies change, so a returned error leaves them as they were.
// Constants become equality constraints, variables become column bindings, and a variable in
// several columns becomes both.
Result<AtomId, QueryError> QueryBuilder::add_atom(TableId table, std::span<const AtomArg> args,
                                                  std::span<const ColumnConstraint> constraints,
                                                  std::span<const ColumnId> always_hold) {
    const TableSpec& spec = spec_of(table);
    size_t arity = spec.arity();
    if (args.size() != arity) return Err(QueryError{BadArity{table, arity, args.size()}});
    // An atom has a handful of columns: its constraints and subs stay on the stack.
    absl::InlinedVector<ColumnConstraint, 8> cs(constraints.begin(), constraints.end());
    // A constant in one of these columns gets no constraint at all. The caller vouches that it
    // holds for every row, and nothing here tests that.
    auto holds_everywhere = [&](size_t i) {
        return std::find(always_hold.begin(), always_hold.end(), ColumnId::from_index(i)) != always_hold.end();
    };
    for (size_t i = 0; i < args.size(); ++i)
        if (!args[i].is_var() && !holds_everywhere(i))
            cs.push_back(ColumnConstraint::eq_const(ColumnId::from_index(i), args[i].value()));
    for (const ColumnConstraint& c : cs) {
        // SIZE_MAX stands for no bad column. For Eq the argument is a second column and must be in
        // range too: on a three-column table, Eq between column 1 and column 3 is refused with 3
        // as the bad index. Other kinds carry a value there, which may be any number.
        size_t bad = SIZE_MAX;
        if (c.col.index() >= args.size())
            bad = c.col.index();
        else if (c.kind == ConstraintKind::Eq && c.arg >= args.size())
            bad = c.arg;
        if (bad != SIZE_MAX) return Err(QueryError{InvalidConstraint{c, bad, table, args.size()}});
    }
    for (const AtomArg& a : args)
        if (a.is_var() && a.variable() != PLACEHOLDER_VARIABLE && !m_query.var_info.contains(a.variable()))
            throw InternalError("all variables must be bound in current query");

    // Rules have a few atoms: room for several at once, rather than a move of
    // every atom held each time the list doubles from one.
    if (m_query.atoms.empty()) m_query.atoms.reserve(4);
    Atom atom;
    atom.table = table;
    atom.constraints = m_rule_set->db().process_constraints(table, cs);
    // The sub-atoms built below carry this id before the atom is in the list, so no other atom may
    // be pushed between here and push_atom at the end.
    AtomId id = AtomId::from_index(m_query.atoms.size());
    absl::InlinedVector<std::pair<Variable, SubAtom>, 8> subs;  // in order of first column
    KeyDependency dep;
    // Room for the atom's variables and columns at once.
    size_t key_vars = 0, vars = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args[i].is_var()) continue;
        ++vars;
        key_vars += i < spec.n_keys;
    }
    atom.column_to_var.reserve(args.size());
    atom.var_to_column.reserve(vars);
    subs.reserve(vars);
    // Room is taken only when the dependency will be kept; an atom whose key columns hold no
    // variable drops it below.
    if (key_vars > 0) {
        dep.key_vars.reserve(key_vars);
        dep.value_vars.reserve(vars - key_vars);
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (!args[i].is_var()) continue;
        Variable v = args[i].variable();
        (i < spec.n_keys ? dep.key_vars : dep.value_vars).push_back(v);
        // The placeholder counts in the dependency lists above but gets no column binding and no
        // occurrence, so two placeholders in one atom are not forced to be equal.
        if (v == PLACEHOLDER_VARIABLE) continue;
        ColumnId col = ColumnId::from_index(i);
        // A repeated variable means its columns must agree. For arguments (x, y, x) the third
        // column finds x already bound to column 0, so an equality of columns 2 and 0 is added,
        // and the sub-atom of x ends up listing both columns.
        if (std::optional<ColumnId> prev = atom.insert_var_column(v, col))
            atom.constraints.slow.push_back(ColumnConstraint::eq(col, *prev));
        auto it = std::find_if(subs.begin(), subs.end(), [&](const auto& s) { return s.first == v; });
        if (it == subs.end())
            subs.push_back({v, SubAtom{id, {col}}});
        else
            it->second.vars.push_back(col);
    }
    // Each variable gains one occurrence per atom, however many of the atom's columns it fills;
    // the columns are listed inside that occurrence.
    for (auto& [v, sub] : subs) m_query.var_info.get_mut(v)->occurrences.push_back(std::move(sub));
    if (!dep.key_vars.empty()) {
        if (m_query.key_dependencies.capacity() == 0) m_query.key_dependencies.reserve(4);
        m_query.key_dependencies.push_back(std::move(dep));
    }
    return m_query.push_atom(std::move(atom));
}

// The key must have exactly the table's key length; a prefix is refused as well as a longer one.
// Actions call this before marking any variable, so a refused action leaves no trace in the query.
Result<void, QueryError> QueryBuilder::check_key(TableId table, std::span<const AtomArg> key) const {
    const TableSpec& spec = spec_of(table);
    if (key.size() != spec.n_keys) return Err(QueryError{KeyArityMismatch{table, spec.n_keys, key.size()}});
    return {};
}

Result<void, QueryError> QueryBuilder::check_row(TableId table, std::span<const AtomArg> row) const {
    const TableSpec& spec = spec_of(table);
    if (row.size() != spec.arity()) return Err(QueryError{TableArityMismatch{table, spec.arity(), row.size()}});
    return {};
}

// Constants need no mark. The mark is what makes `finish` list a join variable among those the
// action reads, so an adder that forgot to mark an operand would leave the variable out of that
// list.
void QueryBuilder::mark_used(AtomArg a) {
    if (!a.is_var()) return;
    VarInfo* info = m_query.var_info.get_mut(a.variable());
    TOVELIN_ASSERT(info != nullptr, "an action read a variable of another query");
    info->used_in_rhs = true;
}

void QueryBuilder::mark_used(std::span<const AtomArg> args) {
    for (const AtomArg& a : args) mark_used(a);
}

// Makes the variable that holds an action's result. The flag keeps it out of `used_vars` even when
// later actions read it, since the join does not bind it.
Variable QueryBuilder::defined_var() {
    VarInfo info;
    info.defined_in_rhs = true;
    return m_query.push_var(std::move(info));
}

// Records a lookup that writes a row built from `defaults` when the key is absent, and returns the
// variable for column `dst_col`. This is the one kind of lookup that `plan_values_on_demand` may
// postpone.
Result<Variable, QueryError> QueryBuilder::lookup_or_insert(TableId table, std::span<const AtomArg> key,
                                                            std::span<const DefaultVal> defaults, ColumnId dst_col) {
    TOVELIN_TRY(check_key(table, key));
    // A default row must fill every value column: a shorter row would be staged
    // into a table of wider rows.
    const TableSpec& spec = spec_of(table);
    // With two key columns and one value column, an empty `defaults` is refused as a row of 2
    // where 3 were expected.
    if (defaults.size() != spec.n_vals)
        return Err(QueryError{TableArityMismatch{table, spec.arity(), key.size() + defaults.size()}});
    mark_used(key);
    for (const DefaultVal& d : defaults)
        if (d.tag == DefaultVal::Tag::Arg) mark_used(d.arg);
    ActionInstr in;
    in.kind = ActionKind::LookupOrInsertDefault;
    in.table = table;
    in.args.assign(key.begin(), key.end());
    in.defaults.assign(defaults.begin(), defaults.end());
    in.col = dst_col;
    in.dst_var = defined_var();
    push_instr(m_instrs, std::move(in));
    // `in` has been moved from by now, so the variable is read back from the stored instruction.
    return m_instrs.back().dst_var;
}

// Unlike lookup_or_insert, this takes a single operand as the result for an absent key rather than
// a row of defaults. Its own reads count as immediate, so any lookup-or-insert feeding its key or
// default is not postponed.
Result<Variable, QueryError> QueryBuilder::lookup_or_default(TableId table, std::span<const AtomArg> key,
                                                             AtomArg dflt, ColumnId dst_col) {
    TOVELIN_TRY(check_key(table, key));
    mark_used(key);
    mark_used(dflt);
    ActionInstr in;
    in.kind = ActionKind::LookupWithDefault;
    in.table = table;
    in.args.assign(key.begin(), key.end());
    in.default_arg = dflt;
    in.col = dst_col;
    in.dst_var = defined_var();
    push_instr(m_instrs, std::move(in));
    return m_instrs.back().dst_var;
}

Result<Variable, QueryError> QueryBuilder::lookup(TableId table, std::span<const AtomArg> key, ColumnId dst_col) {
    TOVELIN_TRY(check_key(table, key));
    mark_used(key);
    ActionInstr in;
    in.kind = ActionKind::Lookup;
    in.table = table;
    in.args.assign(key.begin(), key.end());
    in.col = dst_col;
    in.dst_var = defined_var();
    push_instr(m_instrs, std::move(in));
    return m_instrs.back().dst_var;
}

// The key goes into `args` and the function's operands into `call_args`, so the two lists may
// differ in length and keep their own order.
Result<Variable, QueryError> QueryBuilder::lookup_or_call(TableId table, std::span<const AtomArg> key,
                                                          ColumnId dst_col, ExternalFunctionId func,
                                                          std::span<const AtomArg> args) {
    TOVELIN_TRY(check_key(table, key));
    mark_used(key);
    mark_used(args);
    ActionInstr in;
    in.kind = ActionKind::LookupOrCallExternal;
    in.table = table;
    in.args.assign(key.begin(), key.end());
    in.call_args.assign(args.begin(), args.end());
    in.col = dst_col;
    in.func = func;
    in.dst_var = defined_var();
    push_instr(m_instrs, std::move(in));
    return m_instrs.back().dst_var;
}

// Takes the full row, keys first and then values. Every operand counts as an immediate read, so
// lookups feeding the row run whether or not the key is already stored.
Result<void, QueryError> QueryBuilder::insert(TableId table, std::span<const AtomArg> row) {
    TOVELIN_TRY(check_row(table, row));
    mark_used(row);
    ActionInstr in;
    in.kind = ActionKind::Insert;
    in.table = table;
    in.args.assign(row.begin(), row.end());
    push_instr(m_instrs, std::move(in));
    return {};
}

// Records a write whose value operands matter only if the key has no row yet, which is what allows
// the lookups producing them to wait. `finish` decides whether any do, and turns the instruction
// into a plain Insert when none does.
Result<void, QueryError> QueryBuilder::insert_keeping_old(TableId table, std::span<const AtomArg> row,
                                                         size_t key_len) {
    TOVELIN_TRY(check_row(table, row));
    TOVELIN_ASSERT(key_len == spec_of(table).n_keys, "a write keeping stored rows with a key of the wrong length");
    // With no key columns there is no key part to test separately from the values, so a plain
    // insert is recorded.
    if (key_len == 0) return insert(table, row);
    mark_used(row);
    ActionInstr in;
    in.kind = ActionKind::InsertMissing;
    in.table = table;
    in.args.assign(row.begin(), row.end());
    // Operands before this index are the key, those from it on are the values; `for_each_read`
    // relies on the boundary to tell them apart.
    in.split = key_len;
    push_instr(m_instrs, std::move(in));
    return {};
}

Result<void, QueryError> QueryBuilder::insert_if_equal(TableId table, AtomArg l, AtomArg r,
                                                       std::span<const AtomArg> row) {
    TOVELIN_TRY(check_row(table, row));
    mark_used(row);
    mark_used(l);
    mark_used(r);
    ActionInstr in;
    in.kind = ActionKind::InsertIfEq;
    in.table = table;
    in.l = l;
    in.r = r;
    in.args.assign(row.begin(), row.end());
    push_instr(m_instrs, std::move(in));
    return {};
}

Result<void, QueryError> QueryBuilder::remove(TableId table, std::span<const AtomArg> key) {
    TOVELIN_TRY(check_key(table, key));
    mark_used(key);
    ActionInstr in;
    in.kind = ActionKind::Remove;
    in.table = table;
    in.args.assign(key.begin(), key.end());
    push_instr(m_instrs, std::move(in));
    return {};
}

// No table is involved and the operand count is not checked here, so this cannot return an error
// as the table actions do.
Variable QueryBuilder::call(ExternalFunctionId func, std::span<const AtomArg> args) {
    mark_used(args);
    ActionInstr in;
    in.kind = ActionKind::CallExternal;
    in.func = func;
    in.args.assign(args.begin(), args.end());
    in.dst_var = defined_var();
    push_instr(m_instrs, std::move(in));
    return m_instrs.back().dst_var;
}

// Both operand lists are marked, because either function may end up being called and its variables
// must be available by then.
Variable QueryBuilder::call_or_fallback(ExternalFunctionId func, std::span<const AtomArg> args,
                                        ExternalFunctionId fallback, std::span<const AtomArg> fallback_args) {
    mark_used(args);
    mark_used(fallback_args);
    ActionInstr in;
    in.kind = ActionKind::CallExternalWithFallback;
    in.func = func;
    in.fallback = fallback;
    in.args.assign(args.begin(), args.end());
    in.fallback_args.assign(fallback_args.begin(), fallback_args.end());
    in.dst_var = defined_var();
    push_instr(m_instrs, std::move(in));
    return m_instrs.back().dst_var;
}

void QueryBuilder::check_equal(AtomArg l, AtomArg r) {
    mark_used(l);
    mark_used(r);
    ActionInstr in;
    in.kind = ActionKind::AssertEq;
    in.l = l;
    in.r = r;
    push_instr(m_instrs, std::move(in));
}

void QueryBuilder::check_not_equal(AtomArg l, AtomArg r) {
    mark_used(l);
    mark_used(r);
    ActionInstr in;
    in.kind = ActionKind::AssertNe;
    in.l = l;
    in.r = r;
    push_instr(m_instrs, std::move(in));
}

// Both sides are stored in one list with `split` at the boundary: (a, b) against (c, d) becomes a,
// b, c, d with split 2, so operand k is paired with operand split + k. This is why the lengths
// must match.
Result<void, QueryError> QueryBuilder::check_any_not_equal(std::span<const AtomArg> l, std::span<const AtomArg> r) {
    if (l.size() != r.size()) return Err(QueryError{MultiComparisonMismatch{l.size(), r.size()}});
    mark_used(l);
    mark_used(r);
    ActionInstr in;
    in.kind = ActionKind::AssertAnyNe;
    in.args.assign(l.begin(), l.end());
    in.args.insert(in.args.end(), r.begin(), r.end());
    in.split = l.size();
    push_instr(m_instrs, std::move(in));
    return {};
}

Variable QueryBuilder::read_counter(CounterId counter) {
    ActionInstr in;
    in.kind = ActionKind::ReadCounter;
    in.counter = counter;
    in.dst_var = defined_var();
    push_instr(m_instrs, std::move(in));
    return m_instrs.back().dst_var;
}

// Gathers the table and variable names of a query. It reads the atoms and variables, so it has to
// run before the query is moved into the planner.
RuleSymbols build_rule_symbols(const Query& query, const Database& db) {
    RuleSymbols s;
    // The symbols are only looked up, never walked: each map takes its room at
    // once, and atoms over one table in a row share one copy of its name.
    s.atom_tables.reserve(query.atoms.size());
    std::optional<TableId> last_table;
    std::shared_ptr<const std::string> last_name;
    for (size_t i = 0; i < query.atoms.size(); ++i) {
        const std::optional<Atom>& a = query.atoms[i];
        if (!a || !a->has_table()) continue;
        // Only the last table is remembered: atoms over T, T, U, T make T's name twice, the first
        // two sharing one copy. A table without a name is remembered as null and its atoms get no
        // entry.
        if (a->table != last_table) {
            const DeclaredTable& e = db.entry(a->table);
            last_table = a->table;
            last_name = e.name ? std::make_shared<const std::string>(*e.name) : nullptr;
        }
        if (last_name) s.atom_tables.emplace(AtomId::from_index(i), last_name);
    }
    size_t named = 0;
    query.var_info.for_each([&](Variable, const VarInfo& info) { named += info.name != nullptr; });
    s.var_names.reserve(named);
    query.var_info.for_each([&](Variable v, const VarInfo& info) {
        if (info.name) s.var_names.emplace(v, info.name);
    });
    return s;
}

RuleId QueryBuilder::build(std::string description) && { return std::move(*this).build(std::move(description), nullptr); }

RuleId QueryBuilder::build(std::string description, std::shared_ptr<DeferredSplit>* deferred) && {
    return plan_rule(*m_rule_set, std::move(*this).finish(std::move(description)), deferred);
}

// Ends the building and hands out the query and action without planning them. The builder's query
// and instructions are moved out, so it must not be used afterwards.
UnplannedRule QueryBuilder::finish(std::string description) && {
    // Must come before the instructions are frozen behind a const pointer, since it rewrites
    // kinds, marks and needs in place.
    plan_values_on_demand(m_instrs);
    UnplannedRule out{std::move(m_query), {}, std::move(description)};
    out.action.instrs = std::make_shared<const InstrVec>(std::move(m_instrs));
    out.query.var_info.for_each([&](Variable v, const VarInfo& vi) {
        // Keeps just the variables that the join has to deliver to the action: those read by some
        // instruction but not produced by one.
        if (vi.used_in_rhs && !vi.defined_in_rhs) out.action.used_vars.push_back(v);
    });
    return out;
}

RuleId plan_rule(RuleSetBuilder& set, UnplannedRule rule, std::shared_ptr<DeferredSplit>* deferred) {
    RuleSymbols symbols = build_rule_symbols(rule.query, set.db());
    RuleSet& rules = set.rules();
    // The query carries the id of its action into the plan, so the action has to be registered
    // before plan_query takes the query.
    rule.query.action = rules.push_action(std::move(rule.action));
    Plan plan = plan_query(std::move(rule.query), set.db(), deferred);
    // A rule whose stage lists the join cannot number is refused as it is
    // planned, before its rule set runs anything.
    auto too_long = [](const JoinStages& stages) { return stages.size() > kMaxJoinStages; };
    // The limit applies to the main stage list and to each materialised sub-result on its own, not
    // to their sum; a list of exactly kMaxJoinStages is still accepted.
    if (too_long(plan.stages) ||
        std::any_of(plan.mats.begin(), plan.mats.end(), [&](const MatPlan& m) { return too_long(m.stages); }))
        throw InternalError("too many instructions");
    return rules.push_rule(CompiledRule{std::move(plan), std::make_shared<const std::string>(std::move(rule.description)),
                                        std::make_shared<const RuleSymbols>(std::move(symbols))});
}

}  // namespace tovelin::zarnic
