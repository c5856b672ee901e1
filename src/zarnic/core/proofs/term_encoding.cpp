// zarnic/core/proofs/term_encoding.cpp - the term encoding of commands.
//
// Each command becomes program text, which is parsed back with the parser's
// reserved-prefix check switched off. The layout of the text is free (the
// parser ignores it); the tokens are what matters. Proof terms are written with
// the generated names of the proof vocabulary; without proofs every proof
// position holds the unit literal "()".
#include "zarnic/core/proofs/term_encoding.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <tuple>
#include <utility>
#include <variant>

#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include "common/internal_error.h"
#include "common/logging.h"
#include "common/visit.h"
#include "zarnic/bridge/table_action.h"
#include "zarnic/core/atom_typing.h"
#include "zarnic/core/egraph.h"
#include "zarnic/frontend/print_command.h"
#include "zarnic/frontend/print_tree.h"

namespace tovelin::zarnic::core {

const std::string_view kEncodingNameBases[kEncodingNameCount] = {
    "ProofList",     "Ast",  "Proof", "Fiat",   "Rule",       "Merge",      "Trans",
    "Sym",           "Congr", "ContainerNormalize", "Eval",   "single_parent", "uf_function_index",
    "PCons",         "PNil", "parent", "rebuilding", "rebuilding_cleanup", "delete_subsume_ruleset"};

TermEncodingState::TermEncodingState() = default;
TermEncodingState::TermEncodingState(const TermEncodingState& o)
    : source(o.source ? o.source->copy_without_snapshots() : nullptr),
      proofs_enabled(o.proofs_enabled),
      naive_proof_rules(o.naive_proof_rules),
      prelude_emitted(o.prelude_emitted),
      program(o.program),
      check_shown(o.check_shown),
      ast_constructors(o.ast_constructors),
      function_sorts(o.function_sorts),
      container_rebuild_prims(o.container_rebuild_prims),
      container_rebuild_proof_prims(o.container_rebuild_proof_prims),
      current_tables(o.current_tables),
      merge_trails(o.merge_trails),
      unions_seen(o.unions_seen),
      constructor_deletes(o.constructor_deletes),
      constructor_deletes_set(o.constructor_deletes_set),
      least_tables(o.least_tables),
      deferred_rules(o.deferred_rules),
      united_sorts(o.united_sorts),
      index_rules(o.index_rules),
      global_constructors(o.global_constructors),
      globals(o.globals),
      proof_rows(o.proof_rows),
      view_names(o.view_names),
      to_delete_names(o.to_delete_names),
      to_delete_seen_names(o.to_delete_seen_names),
      to_keep_names(o.to_keep_names),
      to_subsume_names(o.to_subsume_names),
      proof_table_names(o.proof_table_names),
      uf_table_names(o.uf_table_names),
      uf_function_names(o.uf_function_names) {}
TermEncodingState::~TermEncodingState() = default;

namespace {

constexpr std::string_view kLogTarget = "zarnic::proofs::proof_encoding";

using Names = FlatHashMap<std::string, std::string>;
using Names2 = FlatHashMap<std::string, std::pair<std::string, size_t>>;

const std::string kUnitSortName = "Unit";
constexpr std::string_view kStringSortName = "String";

//! The text of an argument that is no call: its variable's name or its literal.
std::string leaf_text(const ResolvedExpr& x) { return x.is_var() ? x.var_name().name : literal_text(x.literal()); }

//! The text of a term folded bottom-up, each call's arguments before it, with
//! an explicit stack (terms can be deep): `enter(call)` may refuse a call as
//! it is met (the fold then gives nothing), `leave(call, values)` gives the
//! call's text from the texts of its arguments.
template <class Enter, class Leave>
std::optional<std::string> fold_term(const ResolvedExpr& e, Enter&& enter, Leave&& leave) {
    if (!e.is_call()) return leaf_text(e);
    struct Frame {
        const ResolvedExpr* expr;
        size_t next = 0;
        std::vector<std::string> values;
    };
    std::vector<Frame> stack{{&e, 0, {}}};
    for (;;) {
        Frame& top = stack.back();
        const ResolvedExpr& call = *top.expr;
        if (top.next == 0 && !enter(call)) return std::nullopt;
        if (top.next < call.args().size()) {
            const ResolvedExpr& a = call.args()[top.next++];
            if (a.is_call()) {
                stack.push_back(Frame{&a, 0, {}});
            } else {
                top.values.push_back(leaf_text(a));
            }
            continue;
        }
        std::string value = leave(call, std::move(top.values));
        stack.pop_back();
        if (stack.empty()) return value;
        stack.back().values.push_back(std::move(value));
    }
}

std::string quoted_literal(std::string_view text) {
    std::string out;
    print_string_literal(out, text);
    return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += sep;
        out += items[i];
    }
    return out;
}

//! The justification of a new fact while actions are encoded.
struct ProofContext {
    enum class Kind : uint8_t { Rule, Fiat, Given, Merge };
    Kind kind = Kind::Fiat;
    std::string a;  //!< Rule: rule name; Given: proof text; Merge: function name
    std::string b;  //!< Rule: premises variable; Merge: proof of the old row
    std::string c;  //!< Merge: proof of the new row

    static ProofContext rule(std::string name, std::string premises) {
        return {Kind::Rule, std::move(name), std::move(premises), {}};
    }
    static ProofContext fiat() { return {}; }
    static ProofContext given(std::string proof) { return {Kind::Given, std::move(proof), {}, {}}; }
    static ProofContext merge(std::string function, std::string p1, std::string p2) {
        return {Kind::Merge, std::move(function), std::move(p1), std::move(p2)};
    }
};

//! What a least probe gives for a key without a row: no term has this value,
//! so a probe keyed by it finds no row either, and it differs from every term.
constexpr Value kNoLeast{0xFFFFFFFEu};

//! A registered function's table and output column, looked up by name under
//! the registry's lock.
std::pair<TableId, ColumnId> registered_table(const bridge::FunctionRegistry& registry, const std::string& name) {
    auto it = registry.functions.find(name);
    if (it == registry.functions.end()) throw InternalError("table " + name + " is not registered");
    return {it->second.table, ColumnId::from_index(it->second.table_math.output_col())};
}

//! A registered function's table, read by key: found by name on the first
//! read, under the registry's lock, and kept (the table stays where it is for
//! the e-graph's life, and in its copies, which hold the same tables).
class RegisteredRead {
public:
    RegisteredRead(std::string table, std::shared_ptr<bridge::FunctionRegistry> registry)
        : m_table_name(std::move(table)), m_registry(std::move(registry)) {}

    const std::string& name() const { return m_table_name; }
    //! The output of the row of `args`, if the table has that row.
    std::optional<Value> find(ExecutionState& state, std::span<const Value> args) const {
        std::call_once(m_found, [&] {
            std::shared_lock lock(m_registry->lock);
            std::tie(m_table, m_output) = registered_table(*m_registry, m_table_name);
        });
        return state.get_table(m_table).get_row_column(args, m_output);
    }
    //! The output of the row of `args`, or `missing` when the table has none.
    Value read(ExecutionState& state, std::span<const Value> args, Value missing) const {
        return find(state, args).value_or(missing);
    }

private:
    std::string m_table_name;
    std::shared_ptr<bridge::FunctionRegistry> m_registry;
    mutable std::once_flag m_found;
    mutable TableId m_table;
    mutable ColumnId m_output;
};

//! The sorts of a primitive over a least table: the table's inputs (unless
//! `with_inputs` is false), then its output `outputs` times (the term found,
//! and for a home the term asked about; a skip gate's value taken and given back).
struct LeastTyping final : AtomTyping {
    std::string name;
    std::string least;
    RuleSpan span;
    size_t outputs;
    bool with_inputs;
    LeastTyping(std::string name, std::string least, RuleSpan span, size_t outputs, bool with_inputs = true)
        : name(std::move(name)),
          least(std::move(least)),
          span(std::move(span)),
          outputs(outputs),
          with_inputs(with_inputs) {}
    void atom_constraints(std::span<const SortTerm> args, SortTerms&, const TypeInfo& type_info,
                          SortConstraints& out) const override {
        const FuncTypeRef* f = type_info.func_type(least);
        if (f == nullptr) throw InternalError("least table " + least + " is not declared");
        std::vector<SortRef> sorts;
        if (with_inputs) sorts = (*f)->input;
        sorts.insert(sorts.end(), outputs, (*f)->output);
        fixed_signature_constraints(span, name, sorts, args, out);
    }
};

//! The least probe of a constructor: the value its least table holds for a
//! key, or kNoLeast when the key has none. A rule whose one action unites a
//! matched value with a term made of constructors probes the term in its
//! query (see Encoder::known_union): after a rebuild every key is at its
//! leaders and its least entry is its class's leader, so the term's last
//! probe is the matched value exactly when the union would unite nothing and
//! every term it names is known up to equality; the match then does nothing
//! that a standard e-graph would not skip as well. In a query the probe is
//! the join's own lookup of the table's row (see keyed_read); called, it reads
//! the table by name, under the registry's read lock. Either way it is typed
//! by the table's own signature when a call is checked.
class LeastProbe final : public Primitive {
public:
    LeastProbe(std::string name, std::string least, std::shared_ptr<bridge::FunctionRegistry> registry)
        : m_name(std::move(name)), m_least(std::move(least), std::move(registry)) {}

    std::string_view name() const override { return m_name; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        return std::make_unique<LeastTyping>(m_name, m_least.name(), span, 1);
    }
    // A query reads the least table's row in place (no key of it holds
    // kNoLeast, so a key holding it finds no row); apply answers the same.
    std::string_view keyed_read(Value& missing) const override {
        missing = kNoLeast;
        return m_least.name();
    }
    std::optional<Value> apply(ExecutionState& state, PrimitiveContext, std::span<const Value> args) const override {
        for (Value v : args)
            if (v == kNoLeast) return kNoLeast;
        return m_least.read(state, args, kNoLeast);
    }

private:
    std::string m_name;
    RegisteredRead m_least;
};

//! The value a rule's skip compares with its matched value (see
//! Encoder::known_union): the least probe given, or kNoLeast, which no
//! matched value is, once the table of constructor deletes has its row: the
//! union the skip would drop then writes a row that a delete of the same
//! step may have taken. Reads the table by name.
class SkipGate final : public Primitive {
public:
    SkipGate(std::string name, std::string least, std::string deletes,
             std::shared_ptr<bridge::FunctionRegistry> registry)
        : m_name(std::move(name)), m_least(std::move(least)), m_deletes(std::move(deletes), std::move(registry)) {}

    std::string_view name() const override { return m_name; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        return std::make_unique<LeastTyping>(m_name, m_least, span, 2, false);
    }
    std::optional<Value> apply(ExecutionState& state, PrimitiveContext, std::span<const Value> args) const override {
        if (m_deletes.find(state, {})) return kNoLeast;
        return args[0];
    }

private:
    std::string m_name;
    std::string m_least;
    RegisteredRead m_deletes;
};

//! The leader of an element as the union-find index last gave it, or the
//! element itself when the index has no row of it (a term that the running
//! step made, or one of a sort without unions). Between two rebuilds it is
//! the leader that a key's rows were moved to by the last one. Called by
//! actions alone; it reads the index by name, as the least probe does.
class IndexedLeader final : public Primitive {
public:
    IndexedLeader(std::string name, std::string index, std::shared_ptr<bridge::FunctionRegistry> registry)
        : m_name(std::move(name)), m_index(std::move(index), std::move(registry)) {}

    std::string_view name() const override { return m_name; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        return std::make_unique<LeastTyping>(m_name, m_index.name(), span, 1);
    }
    std::optional<Value> apply(ExecutionState& state, PrimitiveContext, std::span<const Value> args) const override {
        return m_index.read(state, args, args[0]);
    }
    bool gives_an_argument_or_stored() const override { return true; }

private:
    std::string m_name;
    RegisteredRead m_index;
};

//! The home of a term that an action builds: the term whose view row holds
//! the term's key. That is the key's least term when the term already lies
//! in its class (the term has a union-find row to it) and the key's view row
//! at that term is there, else the term itself. A key that a union made a
//! non-leader can keep a least entry whose view row the rebuild has moved to
//! the leader's key: a row written there would be new, with the proof of the
//! built term standing for the least term, so such a term keeps its own rows.
//! A term that a rule builds again after a union made it a non-leader (an
//! inner term of a rewrite's right side, most often) then writes its view,
//! least and union-find rows onto the rows that its class already has, where
//! they change nothing: its own rows would be made only for the rebuild to
//! move them onto those same rows and the single-parent rule to drop its row
//! to itself, and the proof they carry would be built for nothing. Called
//! with the key's values and the term; reads the three tables by name.
class LeastHome final : public Primitive {
public:
    LeastHome(std::string name, std::string least, std::string uf, std::string view,
              std::shared_ptr<bridge::FunctionRegistry> registry)
        : m_name(std::move(name)), m_least(std::move(least), registry), m_uf(std::move(uf), registry),
          m_view(std::move(view), std::move(registry)) {}

    std::string_view name() const override { return m_name; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        return std::make_unique<LeastTyping>(m_name, m_least.name(), span, 2);
    }
    std::optional<Value> apply(ExecutionState& state, PrimitiveContext, std::span<const Value> args) const override {
        const Value term = args.back();
        const std::optional<Value> least = m_least.find(state, args.first(args.size() - 1));
        if (!least || *least == term) return term;
        const Value edge[2] = {term, *least};
        if (!m_uf.find(state, edge)) return term;
        absl::InlinedVector<Value, 8> row(args.begin(), args.end());
        row.back() = *least;
        return m_view.find(state, row) ? *least : term;
    }
    //! The term asked about, or its key's least term.
    bool gives_an_argument_or_stored() const override { return true; }
    //! A term just made has no union-find row: it is its own home.
    bool gives_its_fresh_last_argument() const override { return true; }

private:
    std::string m_name;
    RegisteredRead m_least;
    RegisteredRead m_uf;
    RegisteredRead m_view;
};

//! The least term of a key that is not subsumed, or kNoLeast when the key
//! has none or its subsume marker is there: a subsume writes the term of a
//! key only when it changes the row (see Encoder::keep_written_term).
//! Called by actions with the key's values; reads the least table and the
//! subsume markers by name.
class UnsubsumedLeast final : public Primitive {
public:
    UnsubsumedLeast(std::string name, std::string least, std::string subsumed,
                    std::shared_ptr<bridge::FunctionRegistry> registry)
        : m_name(std::move(name)), m_least(std::move(least), registry),
          m_subsumed(std::move(subsumed), std::move(registry)) {}

    std::string_view name() const override { return m_name; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        return std::make_unique<LeastTyping>(m_name, m_least.name(), span, 1);
    }
    std::optional<Value> apply(ExecutionState& state, PrimitiveContext, std::span<const Value> args) const override {
        for (Value v : args)
            if (v == kNoLeast) return kNoLeast;
        if (m_subsumed.find(state, args)) return kNoLeast;
        return m_least.read(state, args, kNoLeast);
    }

private:
    std::string m_name;
    RegisteredRead m_least;
    RegisteredRead m_subsumed;
};

//! The term a key of a relation over values holds as the step finds it, or
//! kNoLeast for none: the key's term, or the leader of its class, when the
//! view row of the key at that term is there. Such a key never has more than
//! its one term, and that term writes no least row (see encode_set), so a
//! delete reads its view row to learn whether the key had a row before the
//! step. A global bound to the key's term unites the two, and the view row
//! then moves to the leader of the pair. Called by actions with the key's
//! values; reads the term's, the union-find index's and the view's tables by
//! name.
class HeldTerm final : public Primitive {
public:
    HeldTerm(std::string name, std::string term, std::string index, std::string view,
             std::shared_ptr<bridge::FunctionRegistry> registry)
        : m_name(std::move(name)), m_term(std::move(term), registry), m_index(std::move(index), registry),
          m_view(std::move(view), std::move(registry)) {}

    std::string_view name() const override { return m_name; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        return std::make_unique<LeastTyping>(m_name, m_term.name(), span, 1);
    }
    std::optional<Value> apply(ExecutionState& state, PrimitiveContext, std::span<const Value> args) const override {
        const std::optional<Value> term = m_term.find(state, args);
        if (!term) return kNoLeast;
        absl::InlinedVector<Value, 8> row(args.begin(), args.end());
        row.push_back(*term);
        if (m_view.find(state, row)) return *term;
        const Value leader = m_index.read(state, std::span<const Value>(&*term, 1), *term);
        if (leader == *term) return kNoLeast;
        row.back() = leader;
        return m_view.find(state, row) ? leader : kNoLeast;
    }

private:
    std::string m_name;
    RegisteredRead m_term;
    RegisteredRead m_index;
    RegisteredRead m_view;
};

//! The query atoms, proof lookups and premise list of an encoded query.
struct EncodedQuery {
    std::vector<std::string> atoms;
    std::vector<std::string> proof_lines;
    std::string premises;
};

class Encoder {
public:
    explicit Encoder(EGraph& egraph) : m_egraph(egraph), m_state(*egraph.term_encoding()) {}

    void command(const ResolvedNCommand& command, std::vector<Command>& out);
    //! command() and the rules it made due (see TermEncodingState::deferred_rules).
    void top_level_command(const ResolvedNCommand& command, std::vector<Command>& out) {
        const size_t at = out.size();
        this->command(command, out);
        if (!m_index_due.empty()) {
            // The index a delete reads its key's leaders from, issued ahead
            // of the command and filled at once: the command may run the
            // delete before the next rebuild.
            std::vector<Command> index;
            issue_index_rules(m_index_due, index);
            m_index_due.clear();
            if (!index.empty()) {
                const std::string text = fmt::format("(saturate {})", name(EncodingName::UfFunctionIndex));
                index.push_back(RunScheduleCommand{parse_schedule(text)});
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(index.begin()),
                           std::make_move_iterator(index.end()));
            }
        }
        if (m_constructor_delete && !m_state.constructor_deletes_set) {
            // Set ahead of the command, whose rules may run at once.
            m_state.constructor_deletes_set = true;
            std::vector<Command> set = parse_program(fmt::format("(set ({}) ())", m_state.constructor_deletes));
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(set.begin()),
                       std::make_move_iterator(set.end()));
        }
        m_constructor_delete = false;
        for (const std::string& sort : m_due) issue_deferred(sort, out);
        m_due.clear();
    }
    std::vector<Command> with_prelude(const std::vector<ResolvedNCommand>& commands);
    Schedule maintenance();
    //! A schedule that the encoding writes as text.
    Schedule parse_schedule(const std::string& text);

private:
    bool proofs() const { return m_state.proofs_enabled; }
    //! `commands` with the rule named `rule_name` building proofs only for
    //! the rows that are new (see GenericRule::values_on_demand): a proof
    //! written into a row that exists already would be dropped. The text the
    //! commands were read from stays as it is.
    std::vector<Command> proofs_on_demand(std::vector<Command> commands, const std::string& rule_name) const {
        if (!proofs()) return commands;
        for (Command& c : commands)
            if (auto* rule = std::get_if<RuleCommand>(&c.node); rule != nullptr && rule->rule.name == rule_name)
                rule->rule.values_on_demand = true;
        return commands;
    }
    const std::string& name(EncodingName n) const { return m_egraph.encoding_name(n); }
    //! Whether a call of constructor `f` is named by its least probe: it has
    //! a least table and no container among its inputs.
    bool probed_constructor(const FuncType& f) const {
        for (const SortRef& s : f.input)
            if (s->is_eq_container_sort() || s->is_container_sort()) return false;
        return m_state.least_tables.contains(f.name);
    }

    //! The constructor holding global `f` (see TermEncodingState::globals), or
    //! null when `f` is no global: a call (f) reads or writes the row of that
    //! constructor keyed by the name of `f`.
    const std::string* global_constructor(const std::string& f) const {
        auto it = m_state.globals.find(f);
        return it == m_state.globals.end() ? nullptr : &it->second;
    }
    //! The declaration that a global's declaration stands for: the constructor
    //! of the global's sort, declared with the sort's first global; null for
    //! every later global of the sort, which declares nothing.
    const ResolvedFunctionDecl* global_declaration(const ResolvedFunctionDecl& decl, ResolvedFunctionDecl& shared);
    std::string fresh(std::string_view base) { return m_egraph.parser().fresh_symbol(base); }
    std::string memo(Names& names, const std::string& base, std::string_view hint_format) {
        auto it = names.find(base);
        if (it != names.end()) return it->second;
        std::string made = fresh(fmt::format(fmt::runtime(hint_format), base));
        names.emplace(base, made);
        return made;
    }
    std::string view_table_name(const std::string& f) { return memo(m_state.view_names, f, "{}View"); }
    std::string to_delete_name(const std::string& f) { return memo(m_state.to_delete_names, f, "to_delete_{}"); }
    std::string to_subsume_name(const std::string& f) { return memo(m_state.to_subsume_names, f, "to_subsume_{}"); }
    //! The marker that keeps, with a constructor's delete marker, the least
    //! term its key had when the delete ran.
    std::string to_delete_seen_name(const std::string& f) {
        return memo(m_state.to_delete_seen_names, f, "to_delete_seen_{}");
    }
    //! The table of the keys of a constructor that the running step writes
    //! rather than looks up (see keep_written_term), with the term whose row
    //! stays.
    std::string to_keep_name(const std::string& f) { return memo(m_state.to_keep_names, f, "to_keep_{}"); }
    std::string proof_table_name(const std::string& s) { return memo(m_state.proof_table_names, s, "{}Proof"); }
    std::string uf_table_name(const std::string& s) { return memo(m_state.uf_table_names, s, "UF_{}"); }
    std::string uf_function_name(const std::string& s) { return memo(m_state.uf_function_names, s, "UF_{}f"); }

    // Parsing generated text.
    std::vector<Command> parse_program(const std::string& text);
    Fact parse_fact(const std::string& text);
    Expr parse_expr(const std::string& text);
    template <typename T, typename Parse>
    T parse_unchecked(Parse&& parse, const char* what);

    // Sorts, union-find tables and the prelude.
    std::string ast_constructor_decl(const std::string& sort);
    const std::string& ast_of_sort(const std::string& sort) const;
    const std::string& ast_constructor_of_function(const std::string& f) const;
    std::vector<Command> declare_union_find_tables(const std::string& sort, bool has_presort);
    //! Issues the kept index rules of the eq sorts `sorts` hold, directly or
    //! through containers (see TermEncodingState::index_rules).
    void issue_index_rules(const std::vector<SortRef>& sorts, std::vector<Command>& out);
    //! The rule that moves the subsume markers `marker` of a function onto
    //! the leaders of their keys, where its rows are once the
    //! rebuild rules have run: a marker made for a key that a union has since
    //! moved, directly or through the elements of a container, still finds
    //! the key's rows. None for a function without an eq or eq container
    //! input. With `draw_proof_names` (the subsume markers' rule), the names
    //! its eq columns' proofs once took are drawn, so that every name drawn
    //! after it stays as it was. With `columns`, `marker` is a table with
    //! that many columns after the keys, the last its output (a function's
    //! merge trail: its two values and the merged one): its row moves with them,
    //! and the table's merge folds its output into the leaders' row.
    std::vector<Command> rebuild_marker_rule(const ResolvedFunctionDecl& decl, const std::string& marker,
                                             std::string_view rule_base, bool draw_proof_names, size_t columns = 0);
    //! The rule that rebuilds a function's Current table `table` (the
    //! function's output after its keys) as
    //! the function's own table is rebuilt without proofs: every row whose
    //! keys or values a union has reached, read in the table's order, goes to
    //! the leaders, merged with the row there, so that the rows end in the
    //! order the function's rows take. None for a function without an eq or
    //! eq container column among its keys and value.
    std::vector<Command> rebuild_current_rule(const ResolvedFunctionDecl& decl, const std::string& table,
                                              std::string_view rule_base);
    SortRef sort_by_name(const std::string& name) const;

    // Functions.
    std::vector<Command> function(const ResolvedFunctionDecl& decl);
    std::vector<Command> rebuild_rule(const ResolvedFunctionDecl& decl);
    //! The primitive that rebuilds a container of `sort_name` over its
    //! elements' leaders.
    const std::string& container_rebuild_prim(const std::string& sort_name) const;
    std::pair<std::string, std::string> view_fact(const std::string& f, const std::string& values);
    //! The write of a view row, with the key's least term, and with the key's
    //! value when `written` gives the function's sorts (a write of the
    //! program, not a row that a rebuild moves).
    std::string view_row_set(const std::string& f, const std::vector<std::string>& values, const std::string& proof,
                             const FuncType* written = nullptr);
    //! `value` of `sort` as the leaders the last rebuild left name it: an
    //! element of an eq sort through the union-find index, a container of
    //! eq elements rebuilt over theirs; any other value as it is.
    std::string at_leaders(const Sort& sort, const std::string& value);

    // Queries.
    EncodedQuery facts(const std::vector<ResolvedFact>& facts);
    std::pair<std::string, std::string> fact_expr(const ResolvedExpr& e, EncodedQuery& q);
    std::string fiat_self(std::string_view sort, const std::string& value) {
        const std::string& ast = ast_of_sort(std::string(sort));
        return fmt::format("({} ({} {}) ({} {}))", name(EncodingName::Fiat), ast, value, ast, value);
    }

    // Actions.
    std::vector<std::string> action(const ResolvedAction& action, const ProofContext& ctx);
    std::string action_expr(const ResolvedExpr& e, std::vector<std::string>& lines, const ProofContext& ctx);
    //! With `row_term`, a constructor's call gives there the term its view
    //! row names: the term made, or its home (see LeastHome).
    void encode_set(const FuncType& f, std::vector<std::string> values, std::vector<std::string>& lines,
                    const ProofContext& ctx, std::string* term, bool united = false, std::string* row_term = nullptr);
    //! The key `values` of constructor `f` as the leaders of the last rebuild
    //! name it (see at_leaders), read through the union-find index, whose
    //! rules the command then issues (see top_level_command).
    void key_at_leaders(const FuncType& f, std::vector<std::string>& values);
    //! The key of a delete whose arguments `args` gave `values`, before its
    //! leaders are taken: an argument that is a term of constructors names
    //! the least term its key holds at the leaders of the last rebuild, as a
    //! look-up without proofs finds it, and no term when the key has none; a
    //! global among its arguments names the term the global holds. The term
    //! the action makes through a non-leader key is new until the
    //! rebuild unites it with that one, and the delete runs before it.
    std::vector<std::string> deleted_key(const std::vector<ResolvedExpr>& args, std::vector<std::string> values);
    //! Notes that the running step writes the term of constructor `f` at
    //! the key `values` (a subsume, or with `term` the term whose view row a
    //! call united with a variable writes) where it would otherwise look the
    //! key's term up: a delete of the key in the same step then leaves the
    //! row, as it leaves a row that the step writes without proofs. Nothing
    //! for a relation over values or a global.
    void keep_written_term(const FuncType& f, std::vector<std::string> values, std::vector<std::string>& lines,
                           const std::string* term);
    //! The constructor call among the operands of a union in a rule whose
    //! other operand is a variable of the query, or null. That variable held
    //! a value when the rule matched, so a term the call makes is newer and
    //! the union row makes the value its parent: the term needs no row of its
    //! own as a root, which the single-parent rule would only delete again
    //! (building a proof that is thrown away), and an existing term has its
    //! rows already.
    const ResolvedExpr* united_term(const ResolvedExpr& left, const ResolvedExpr& right, const ProofContext& ctx) const;
    std::string union_action(std::string_view sort, const std::string& a, const std::string& b, const ProofContext& ctx);
    std::string justification(const std::string& ast, const std::string& term, const ProofContext& ctx);

    //! The rule steps of the rule being encoded, kept as rows (see
    //! ProofTemplate): the proofs its premise list joins, the list's steps
    //! over them and the constructor made for each sort, declared into `out`.
    struct CompactRule {
        std::string rule;
        std::vector<std::string> inputs;
        ProofTemplate premises;
        FlatHashMap<std::string, std::string> constructors;  //!< by Ast constructor
        std::vector<Command>* out = nullptr;
    };
    //! The steps of `text`, a premise list when `list` holds and else a proof,
    //! appended to `into` over the proofs they join (numbered in the order
    //! they first appear, added to `inputs`); false when `text` holds
    //! anything but proof steps over proofs, or a single step (which one row
    //! holds already).
    bool proof_steps(const std::string& text, bool list, std::vector<std::string>& inputs, ProofTemplate& into);
    //! Whether the premise list `premises` joins proofs by proof steps alone:
    //! then `rule` gets the proofs it joins and its template.
    bool compact_premises(const std::string& premises, CompactRule& rule) {
        return proof_steps(premises, true, rule.inputs, rule.premises);
    }
    //! `proof` as one row of a constructor made for it, whose declaration is
    //! appended to `declarations`, when it joins proofs by proof steps alone;
    //! else `proof` itself.
    std::string proof_row(const std::string& proof, std::string& declarations);
    //! The rule step of the rule being encoded from `lhs` to `rhs`, terms
    //! whose Ast constructor is `ast`.
    std::string rule_step(const std::string& ast, const std::string& lhs, const std::string& rhs,
                          const ProofContext& ctx);

    Schedule schedule(const ResolvedSchedule& s);
    std::vector<Fact> generated_facts(const std::vector<std::string>& atoms);

    //! The primitive that probes the least table `least` (see LeastProbe).
    static std::string least_probe_name(const std::string& least) { return least + "_probe"; }
    //! The primitive that gives a key's least term unless it is subsumed (see UnsubsumedLeast).
    static std::string unsubsumed_least_name(const std::string& least) { return least + "_unsubsumed"; }
    //! The primitive that gives a built term's home (see LeastHome).
    static std::string least_home_name(const std::string& least) { return least + "_home"; }
    //! The primitive that gives the term a key of a relation over values
    //! holds (see HeldTerm).
    static std::string held_term_name(const std::string& least) { return least + "_held"; }
    //! Whether each key of a constructor of `inputs` and sort `output` has
    //! one term for good, whose view row is the key's one row: the sort
    //! cannot be united and no input can change (a relation over values).
    bool one_term_per_key(const std::vector<SortRef>& inputs, std::string_view output) const {
        return m_state.source != nullptr && m_state.source->type_info().is_non_unionable(output) &&
               std::none_of(inputs.begin(), inputs.end(),
                            [](const SortRef& s) { return s->is_eq_sort() || s->is_eq_container_sort(); });
    }
    bool one_term_per_key(const ResolvedFunctionDecl& decl) const {
        std::vector<SortRef> inputs;
        for (const std::string& s : decl.schema.input) inputs.push_back(sort_by_name(s));
        return one_term_per_key(inputs, decl.schema.output);
    }
    std::string indexed_leader_name(const std::string& sort) { return uf_function_name(sort) + "_leader"; }
    //! Registers the primitive that probes table `least` (see LeastProbe),
    //! once, and gives its name.
    std::string register_least_probe(const std::string& least) {
        std::string probe = least_probe_name(least);
        if (!m_egraph.type_info().is_primitive(probe))
            m_egraph.add_primitive(std::make_unique<LeastProbe>(probe, least, m_egraph.backend().registry()));
        return probe;
    }
    //! Registers the primitive that finds an eq sort's leaders through its
    //! union-find index (see IndexedLeader), once.
    void register_indexed_leader(const std::string& sort) {
        const std::string leader = indexed_leader_name(sort);
        if (!m_egraph.type_info().is_primitive(leader))
            m_egraph.add_primitive(
                std::make_unique<IndexedLeader>(leader, uf_function_name(sort), m_egraph.backend().registry()));
    }
    //! For a rule whose one action is a union of a query variable with a
    //! term of constructors (either way round), the query atoms that let only the
    //! matches through whose union may change something (see LeastProbe);
    //! empty for any other rule. The terms may hold query variables and
    //! literals; a global, a primitive call or a container argument keeps the
    //! rule as it is.
    std::vector<std::string> known_union(const ResolvedRule& rule) const;

    // Rules kept back for sorts without unions.
    //! Whether `sort` cannot be united and has met no union yet.
    bool without_unions(const std::string& sort) const {
        return m_state.source != nullptr && m_state.source->type_info().is_non_unionable(sort) &&
               !m_state.united_sorts.contains(sort);
    }
    //! Whether a constructor's congruence and rebuild rules can wait: its
    //! output sort has no unions and no input can change.
    bool keeps_congruence_back(const ResolvedFunctionDecl& decl) const {
        if (decl.subtype != FunctionSubtype::Constructor || !without_unions(decl.schema.output)) return false;
        for (const std::string& s : decl.schema.input) {
            const SortRef sort = sort_by_name(s);
            if (sort->is_eq_sort() || sort->is_eq_container_sort()) return false;
        }
        return true;
    }
    //! Sorts whose parents a declaration reads (its eq inputs, the elements of
    //! a container) or may change (the output of a congruence rule) are due.
    void note_parents_read(const std::vector<SortRef>& sorts) {
        std::vector<SortRef> todo = sorts;
        while (!todo.empty()) {
            const SortRef s = todo.back();
            todo.pop_back();
            const std::string name(s->name());
            if (without_unions(name)) m_due.push_back(name);
            if (s->is_container_sort())
                for (const SortRef& inner : s->inner_sorts()) todo.push_back(inner);
        }
    }
    //! Keeps `rules` back while `sort` has no unions; otherwise appends them to `out`.
    void defer_or_issue(const std::string& sort, std::vector<Command> rules, std::vector<Command>& out) {
        if (!without_unions(sort)) {
            for (Command& c : rules) out.push_back(std::move(c));
            return;
        }
        std::vector<Command>& kept = m_state.deferred_rules[sort];
        for (Command& c : rules) kept.push_back(std::move(c));
    }
    //! Marks `sort` as united and appends the rules kept back for it.
    void issue_deferred(const std::string& sort, std::vector<Command>& out) {
        if (!m_state.united_sorts.insert(sort).second) return;
        auto kept = m_state.deferred_rules.find(sort);
        if (kept == m_state.deferred_rules.end()) return;
        for (Command& c : kept->second) out.push_back(std::move(c));
        m_state.deferred_rules.erase(kept);
    }
    //! Sorts that the command being encoded makes due.
    std::vector<std::string> m_due;
    //! The sorts whose union-find index the command's constructor deletes
    //! read (see top_level_command).
    std::vector<SortRef> m_index_due;
    //! The variables the actions of the rule being encoded bind with let.
    FlatHashSet<std::string> m_action_lets;
    //! The call whose term action_expr makes without a root row (see united_term).
    const ResolvedExpr* m_united = nullptr;
    //! The call whose term action_expr writes (see keep_written_term).
    const ResolvedExpr* m_kept = nullptr;
    //! Whether the command encoded a delete of a constructor (see
    //! TermEncodingState::constructor_deletes).
    bool m_constructor_delete = false;
    //! The rule being encoded when its rule steps are kept as rows.
    CompactRule* m_compact = nullptr;

    EGraph& m_egraph;
    TermEncodingState& m_state;
};

// -- parsing ------------------------------------------------------------------

// Lets generated text use the reserved names for the length of one parse and
// puts the parser's check back as it was on every way out, a throw included, so
// that user programs parsed later are still checked.
class ReservedSymbolsAllowed {
public:
    explicit ReservedSymbolsAllowed(Parser& parser)
        : m_parser(parser), m_was(std::exchange(parser.ensure_no_reserved_symbols, false)) {}
    ~ReservedSymbolsAllowed() { m_parser.ensure_no_reserved_symbols = m_was; }
    ReservedSymbolsAllowed(const ReservedSymbolsAllowed&) = delete;
    ReservedSymbolsAllowed& operator=(const ReservedSymbolsAllowed&) = delete;

private:
    Parser& m_parser;
    bool m_was;
};

template <typename T, typename Parse>
T Encoder::parse_unchecked(Parse&& parse, const char* what) {
    auto parsed = [&] {
        ReservedSymbolsAllowed allowed(m_egraph.parser());
        return parse(m_egraph.parser());
    }();
    if (!parsed) throw InternalError(std::string(what) + ": " + parsed.error().to_string());
    return std::move(parsed).value();
}

std::vector<Command> Encoder::parse_program(const std::string& text) {
    return parse_unchecked<std::vector<Command>>([&](Parser& p) { return p.parse_program(std::nullopt, text); },
                                                 "internally generated term-encoding program must parse");
}

Fact Encoder::parse_fact(const std::string& text) {
    return parse_unchecked<Fact>([&](Parser& p) { return p.parse_fact_text(std::nullopt, text); },
                                 "internally generated term-encoding fact must parse");
}

Expr Encoder::parse_expr(const std::string& text) {
    return parse_unchecked<Expr>([&](Parser& p) { return p.parse_expr_text(std::nullopt, text); },
                                 "internally generated term-encoding expression must parse");
}

std::vector<Fact> Encoder::generated_facts(const std::vector<std::string>& atoms) {
    std::vector<Fact> out;
    out.reserve(atoms.size());
    for (const std::string& a : atoms) out.push_back(parse_fact(a));
    return out;
}

// -- sorts ----------------------------------------------------------------------

SortRef Encoder::sort_by_name(const std::string& sort) const {
    if (m_state.source)
        if (const SortRef* s = m_state.source->type_info().sort(sort)) return *s;
    if (const SortRef* s = m_egraph.type_info().sort(sort)) return *s;
    throw InternalError("sort " + sort + " not found while encoding");
}

std::string Encoder::ast_constructor_decl(const std::string& sort) {
    if (!proofs() || m_state.ast_constructors.contains(sort)) return {};
    std::string made = fresh("Ast" + sort);
    m_state.ast_constructors.emplace(sort, made);
    return fmt::format("(constructor {} ({} ) {} :internal-hidden)", made, sort, name(EncodingName::Ast));
}

const std::string& Encoder::ast_of_sort(const std::string& sort) const {
    auto it = m_state.ast_constructors.find(sort);
    if (it == m_state.ast_constructors.end())
        throw InternalError("sort " + std::string(sort) + " has no recorded AST constructor");
    return it->second;
}

const std::string& Encoder::ast_constructor_of_function(const std::string& f) const {
    auto sort = m_state.function_sorts.find(f);
    if (sort == m_state.function_sorts.end()) throw InternalError("Function " + f + " has no recorded sort");
    auto ast = m_state.ast_constructors.find(sort->second);
    if (ast == m_state.ast_constructors.end())
        throw InternalError("Function " + f + "'s sort " + sort->second + " has no recorded AST constructor");
    return ast->second;
}

std::vector<Command> Encoder::declare_union_find_tables(const std::string& sort, bool has_presort) {
    const std::string& proof = name(EncodingName::Proof);
    if (has_presort) {
        if (!proofs()) return {};
        std::string text = ast_constructor_decl(sort);
        text += fmt::format("\n(function {} ({}) {} :merge old :internal-hidden)", proof_table_name(sort), sort, proof);
        return parse_program(text);
    }
    const std::string uf = uf_table_name(sort);
    const std::string uff = uf_function_name(sort);
    const std::string update = fresh("uf_update");
    const std::string index = fresh("uf_function_index");
    const std::string ua = fresh("uf_a");
    const std::string ub = fresh("uf_b");
    const std::string uc = fresh("uf_c");
    std::string p1, p2;
    if (proofs()) {
        p1 = fresh("p1");
        p2 = fresh("p2");
    }
    const std::string& out_sort = proofs() ? proof : kUnitSortName;
    const std::string& trans = name(EncodingName::Trans);
    const std::string& sym = name(EncodingName::Sym);
    std::string compress_query, compress_actions, single_query, single_actions;
    // The rules, after the declarations of the constructors that hold their proofs as rows.
    std::string rules;
    if (proofs()) {
        compress_query = fmt::format("(= {} ({} {} {})) (= {} ({} {} {}))", p1, uf, ua, ub, p2, uf, ub, uc);
        compress_actions =
            fmt::format("(delete ({} {} {})) (set ({} {} {}) ({} {} {}))", uf, ua, ub, uf, ua, uc, trans, p1, p2);
        single_query = fmt::format("(= {} ({} {} {})) (= {} ({} {} {}))", p1, uf, ua, ub, p2, uf, ua, uc);
        single_actions = fmt::format("(delete ({} {} {})) (set ({} {} {}) {})", uf, ua, ub, uf, ub, uc,
                                     proof_row(fmt::format("({} ({} {}) {})", trans, sym, p1, p2), rules));
    } else {
        compress_query = fmt::format("({} {} {}) ({} {} {})", uf, ua, ub, uf, ub, uc);
        compress_actions = fmt::format("(delete ({} {} {})) (set ({} {} {}) ())", uf, ua, ub, uf, ua, uc);
        single_query = fmt::format("({} {} {}) ({} {} {})", uf, ua, ub, uf, ua, uc);
        single_actions = fmt::format("(delete ({} {} {})) (set ({} {} {}) ())", uf, ua, ub, uf, ub, uc);
    }
    // The index gives each element its parent alone; the proof of element =
    // parent is the union-find row (element, parent) itself.
    const std::string index_query = fmt::format("({} {} {})", uf, ua, ub);
    const std::string index_action = fmt::format("(set ({} {}) {})", uff, ua, ub);
    std::string text;
    if (proofs()) {
        text += ast_constructor_decl(sort);
        text += fmt::format("\n(function {} ({}) {} :merge old :internal-hidden)\n", proof_table_name(sort), sort, proof);
    }
    text += fmt::format("(function {} ({} {}) {} :merge old :internal-hidden)\n", uf, sort, sort, out_sort);
    text += fmt::format("(function {} ({}) {} :merge new :unextractable :internal-hidden)\n", uff, sort, sort);
    rules += fmt::format("(rule ({} (!= {} {})) ({}) :ruleset {} :name {})\n", compress_query, ub, uc, compress_actions,
                         name(EncodingName::Parent), quoted_literal(update));
    rules += fmt::format("(rule ({} (!= {} {}) (= (ordering-max {} {}) {})) ({}) :ruleset {} :name {})\n", single_query,
                         ub, uc, ub, uc, ub, single_actions, name(EncodingName::SingleParent),
                         quoted_literal("singleparent" + update));
    // A parent that is not the element itself marks that the Current tables
    // may hold rows to move (see rebuild_current_rule).
    const std::string index_rule = fmt::format(
        "(rule ({}) ({}) :ruleset {} :name {})\n"
        "(rule ({} (!= {} {})) ((set ({}) ())) :ruleset {} :name {})",
        index_query, index_action, name(EncodingName::UfFunctionIndex), quoted_literal(index), index_query, ua, ub,
        m_state.unions_seen, name(EncodingName::UfFunctionIndex), quoted_literal(index + "_moved"));
    std::vector<Command> out = parse_program(text);
    if (proofs()) {
        // The single-parent rule builds the proof of a parent's parent only
        // when that row is new: most matches drop a term's row to itself
        // beside its parent row, whose proof stays. It removes rows it may
        // also write (another match's parent's parent): such a row then ends
        // removed instead of written again, and the run that would have
        // removed it again next writes only rows this run wrote already.
        defer_or_issue(sort, proofs_on_demand(parse_program(rules), "singleparent" + update), out);
        m_state.index_rules.insert_or_assign(sort, parse_program(index_rule));
        return out;
    }
    defer_or_issue(sort, parse_program(rules + index_rule), out);
    return out;
}

void Encoder::issue_index_rules(const std::vector<SortRef>& sorts, std::vector<Command>& out) {
    std::vector<SortRef> todo = sorts;
    while (!todo.empty()) {
        const SortRef s = todo.back();
        todo.pop_back();
        if (s->is_container_sort())
            for (const SortRef& inner : s->inner_sorts()) todo.push_back(inner);
        auto kept = m_state.index_rules.find(std::string(s->name()));
        if (kept == m_state.index_rules.end()) continue;
        std::vector<Command> rule = std::move(kept->second);
        m_state.index_rules.erase(kept);
        defer_or_issue(std::string(s->name()), std::move(rule), out);
    }
}

const std::string& Encoder::container_rebuild_prim(const std::string& sort_name) const {
    auto prim = m_state.container_rebuild_prims.find(sort_name);
    if (prim == m_state.container_rebuild_prims.end())
        throw InternalError("container rebuild primitive not built for sort " + sort_name);
    return prim->second;
}

std::vector<Command> Encoder::rebuild_marker_rule(const ResolvedFunctionDecl& decl, const std::string& marker,
                                                 std::string_view rule_base, bool draw_proof_names, size_t columns) {
    std::vector<SortRef> inputs;
    bool any_eq = false, any_container = false;
    for (const std::string& s : decl.schema.input) {
        inputs.push_back(sort_by_name(s));
        any_eq = any_eq || inputs.back()->is_eq_sort();
        any_container = any_container || inputs.back()->is_eq_container_sort();
    }
    if (!any_eq && !any_container) return {};
    std::vector<std::string> children, new_args, facts, inequalities;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string child = fmt::format("c{}_", i);
        if (inputs[i]->is_eq_container_sort()) {
            // The container rebuilt over the leaders of its elements, as the
            // view rows' rebuild rule writes it.
            std::string rebuilt = fmt::format("c{}_rebuilt_", i);
            facts.push_back(
                fmt::format("(= {} ({} {}))", rebuilt, container_rebuild_prim(std::string(inputs[i]->name())), child));
            inequalities.push_back(fmt::format("(bool-!= {} {})", child, rebuilt));
            new_args.push_back(std::move(rebuilt));
            children.push_back(std::move(child));
            continue;
        }
        if (!inputs[i]->is_eq_sort()) {
            new_args.push_back(child);
            children.push_back(std::move(child));
            continue;
        }
        std::string leader = fmt::format("c{}_leader_", i);
        const std::string sort_name(inputs[i]->name());
        if (proofs()) {
            // When the rebuild rules run, every element has one union-find
            // row, at its leader.
            facts.push_back(fmt::format("({} {} {})", uf_table_name(sort_name), child, leader));
            if (draw_proof_names) fresh("v");
        } else {
            facts.push_back(fmt::format("(= {} ({} {}))", leader, uf_function_name(sort_name), child));
        }
        inequalities.push_back(fmt::format("(bool-!= {} {})", child, leader));
        new_args.push_back(std::move(leader));
        children.push_back(std::move(child));
    }
    const std::string rule_name = fresh(rule_base);
    for (size_t i = 1; i < columns; ++i) {
        children.push_back(fmt::format("x{}_", i));
        new_args.push_back(children.back());
    }
    const std::string keys = join(children, " ");
    std::string row = fmt::format("({} {})", marker, keys);
    std::string write = fmt::format("({} {})", marker, join(new_args, " "));
    if (columns > 0) {
        row = fmt::format("(= value_ {})", row);
        write = fmt::format("(set {} value_)", write);
    }
    // A rebuilt container changes with the union-find rows, not with the
    // marker's row: the rule reads every marker each run, as the view rows'
    // rebuild rule does.
    std::string text = fmt::format(
        "(rule ({} {} (guard (or {}))) ({} (delete ({} {}))){} :ruleset {} :name {} "
        ":internal-include-subsumed)",
        row, join(facts, " "), join(inequalities, " "), write, marker, keys,
        any_container ? " :naive" : "", name(EncodingName::Rebuilding), quoted_literal(rule_name));
    return parse_program(text);
}

std::vector<Command> Encoder::rebuild_current_rule(const ResolvedFunctionDecl& decl, const std::string& table,
                                                   std::string_view rule_base) {
    std::vector<std::string> sorts = decl.schema.input;
    sorts.push_back(decl.schema.output);
    bool any_eq = false, any_container = false;
    for (const std::string& s : sorts) {
        const SortRef sort = sort_by_name(s);
        any_eq = any_eq || sort->is_eq_sort();
        any_container = any_container || sort->is_eq_container_sort();
    }
    if (!any_eq && !any_container) return {};
    // One atom, read whole in a run after the union-find index changed: its
    // matches come in the rows' order, as the rows a rebuild reads without
    // proofs. The leaders are the index's, which the rebuild rules run after.
    std::vector<std::string> children, new_args, facts, inequalities;
    for (size_t i = 0; i < sorts.size(); ++i) {
        const SortRef sort = sort_by_name(sorts[i]);
        std::string child = fmt::format("c{}_", i);
        std::string rebuilt = child;
        const std::string call = at_leaders(*sort, child);
        if (call != child) {
            rebuilt = sort->is_eq_sort() ? fmt::format("c{}_leader_", i) : fmt::format("c{}_rebuilt_", i);
            facts.push_back(fmt::format("(= {} {})", rebuilt, call));
            inequalities.push_back(fmt::format("(bool-!= {} {})", child, rebuilt));
        }
        children.push_back(std::move(child));
        new_args.push_back(std::move(rebuilt));
    }
    const std::string value = children.back(), moved = new_args.back();
    children.pop_back();
    new_args.pop_back();
    const std::string keys = join(children, " ");
    const std::string text = fmt::format(
        "(rule (({}) (= {} ({} {})) {} (guard (or {}))) ((delete ({} {})) (set ({} {}) {})) :ruleset {} :name {} "
        ":naive :internal-include-subsumed)",
        m_state.unions_seen, value, table, keys, join(facts, " "), join(inequalities, " "), table, keys, table,
        join(new_args, " "), moved, name(EncodingName::Rebuilding), quoted_literal(fresh(rule_base)));
    return parse_program(text);
}

// -- functions --------------------------------------------------------------------

const ResolvedFunctionDecl* Encoder::global_declaration(const ResolvedFunctionDecl& decl,
                                                        ResolvedFunctionDecl& shared) {
    if (!decl.internal_let || decl.subtype != FunctionSubtype::Constructor || !decl.schema.input.empty())
        return &decl;
    const std::string& sort = decl.schema.output;
    auto [it, first] = m_state.global_constructors.try_emplace(sort);
    if (first) it->second = fresh(sort + "Global");
    m_state.globals.insert_or_assign(decl.name, it->second);
    if (!first) return nullptr;
    shared = decl;
    shared.name = it->second;
    shared.schema.input = {std::string(kStringSortName)};
    return &shared;
}

std::pair<std::string, std::string> Encoder::view_fact(const std::string& f, const std::string& values) {
    std::string proof = fresh("v");
    std::string atom = fmt::format("(= {} ({} {}))", proof, view_table_name(f), values);
    return {std::move(atom), std::move(proof)};
}

std::string Encoder::at_leaders(const Sort& sort, const std::string& value) {
    const std::string name(sort.name());
    if (sort.is_eq_sort()) return fmt::format("({} {})", indexed_leader_name(name), value);
    if (sort.is_eq_container_sort()) return fmt::format("({} {})", container_rebuild_prim(name), value);
    return value;
}

std::string Encoder::view_row_set(const std::string& f, const std::vector<std::string>& values,
                                  const std::string& proof, const FuncType* written) {
    std::string text = fmt::format("(set ({} {}) {})", view_table_name(f), join(values, " "), proof);
    for (const Names2* tables : {&m_state.current_tables, &m_state.least_tables}) {
        auto current = tables->find(f);
        if (current == tables->end() || values.size() != current->second.second + 1) continue;
        std::vector<std::string> keys(values.begin(), values.end() - 1);
        std::string value = values.back();
        if (tables == &m_state.current_tables) {
            if (written == nullptr) continue;
            // A write lands on the leaders of its key as the last rebuild left
            // them, where the key's value is, whatever term of their classes
            // it names.
            for (size_t i = 0; i < keys.size() && i < written->input.size(); ++i)
                keys[i] = at_leaders(*written->input[i], keys[i]);
            // So does its value, as a function's row holds its value's class.
            value = at_leaders(*written->output, value);
        }
        text += fmt::format("\n(set ({} {}) {})", current->second.first, join(keys, " "), value);
    }
    return text;
}

std::vector<Command> Encoder::function(const ResolvedFunctionDecl& decl) {
    const std::string& f = decl.name;
    const bool constructor = decl.subtype == FunctionSubtype::Constructor;
    const std::string& out_sort = decl.schema.output;
    const std::string view = view_table_name(f);
    const std::string marker = fresh("view");
    std::vector<std::string> arg_vars;
    for (size_t i = 0; i < decl.schema.input.size(); ++i) arg_vars.push_back(fmt::format("c{}_", i));
    const std::string args = join(arg_vars, " ");
    const std::string to_delete = to_delete_name(f);
    const std::string to_subsume = to_subsume_name(f);
    const std::string delete_rule = fresh("delete_rule");
    const std::string& dsr = name(EncodingName::DeleteSubsumeRuleset);

    const std::string inputs = join(decl.schema.input, " ");
    const std::string atypes = inputs + " " + (constructor ? std::string() : out_sort);
    const std::string btypes = inputs + " " + out_sort;
    const std::string& term_sort = constructor ? out_sort : marker;
    const std::string ast_decl = ast_constructor_decl(term_sort);
    if (proofs()) m_state.function_sorts.insert_or_assign(f, term_sort);
    const std::string& row_proof_sort = proofs() ? name(EncodingName::Proof) : kUnitSortName;

    std::string reconcile, least_decl;
    // The congruence rule writes union-find rows, which only the union-find
    // rules remove.
    std::string congruence, least_rule;
    if (constructor) {
        const std::string rule_name = fresh("congruence_rule");
        congruence = rule_name;
        const std::string least = fresh(f + "Least");
        m_state.least_tables.insert_or_assign(f, std::make_pair(least, decl.schema.input.size()));
        least_decl = fmt::format("(function {} ({}) {} :merge (ordering-min old new) :unextractable :internal-hidden)\n",
                                 least, inputs, out_sort);
        const std::string probe = register_least_probe(least);
        const std::string home = least_home_name(least);
        if (!m_egraph.type_info().is_primitive(home))
            m_egraph.add_primitive(
                std::make_unique<LeastHome>(home, least, uf_table_name(out_sort), view, m_egraph.backend().registry()));
        // The least term's row is read by the actions, not matched: the
        // query joins two tables, and a new row of the least term itself
        // finds no match there that the least table's own change does not
        // give. The row is there whenever the least table names its term
        // (leaders are the least terms of their classes, and a delete clears
        // the least table's key); a match whose row is gone does nothing.
        // Two rules find the matches: a new view row reads its key's least
        // term in place (the probe, one keyed read per row, where a join
        // would keep indexes of the least table, which changes every run),
        // and a new least term is joined with the key's older view rows.
        auto [new_atom, new_proof] = view_fact(f, args + " new");
        const std::string old_proof = fresh("v");
        const std::string old_row = fmt::format("(let {} ({} {} old))", old_proof, view, args);
        const std::string given = fmt::format("({} {} ({} {}))", name(EncodingName::Trans), new_proof,
                                              name(EncodingName::Sym), old_proof);
        const std::string action = union_action(out_sort, "new", "old", ProofContext::given(given));
        least_rule = rule_name + "_least";
        const auto congruence = [&](const std::string& lookup, std::string_view option, const std::string& named) {
            return fmt::format("(rule ({} (= old ({} {})) (!= old new)) ({} {}) :ruleset {} :unsafe-seminaive "
                               ":internal-include-subsumed :internal-lookups-may-fail {}:name {})",
                               new_atom, lookup, args, old_row, action, name(EncodingName::Rebuilding), option,
                               quoted_literal(named));
        };
        reconcile = congruence(probe, "", rule_name) + "\n" + congruence(least, ":internal-last-atom-new ", least_rule);
    } else {
        if (!decl.merge) throw InternalError("Proofs don't support :no-merge");
        const std::string current = fresh(f + "Current");
        // The row that has the Current tables read lasts one pass of the
        // rebuild rules (see rebuild_current_rule).
        std::string clear_unions_seen;
        if (m_state.current_tables.empty())
            clear_unions_seen = fmt::format("(rule (({})) ((delete ({}))) :ruleset {} :name {})\n", m_state.unions_seen,
                                            m_state.unions_seen, name(EncodingName::RebuildingCleanup),
                                            quoted_literal(fresh("unions_seen_done")));
        m_state.current_tables.insert_or_assign(f, std::make_pair(current, decl.schema.input.size()));
        const std::string merge_rule = fresh("merge_rule");
        const std::string merge_cleanup = fresh("merge_cleanup");
        const std::string current_cleanup = fresh("merge_current_cleanup");
        const std::string p1 = fresh("p1");
        const std::string p2 = fresh("p2");
        std::string proof_atoms, row_proof = "()", merge_let;
        std::string proof_var;
        if (proofs()) {
            proof_atoms = fmt::format("(= {} ({} {} old)) (= {} ({} {} new))", p1, view, args, p2, view, args);
            proof_var = fresh("v");
        }
        std::vector<std::string> lines;
        const std::string merged = action_expr(*decl.merge, lines, ProofContext::merge(f, p1, p2));
        const std::string term = fmt::format("({} {} {})", f, args, merged);
        if (proofs()) {
            merge_let = fmt::format("(let {} ({} {} {} {} ({} {})))", proof_var, name(EncodingName::Merge), quoted_literal(f),
                                    p1, p2, ast_constructor_of_function(f), term);
            row_proof = proof_var;
        }
        // The Current table takes the values the program writes, and only
        // those, in the order they are written: its merge is the function's
        // own, so it holds the value the function has there without proofs.
        // A merged row never goes back to it, which would merge it a second
        // time. Each merge that changes its value leaves a row in the trail,
        // the two values and the one they gave, at the key's leaders; the
        // merge rule proves that value from the view rows of the two, once
        // both are at those leaders. The values a key takes in one step, in
        // the order they are taken, so form a chain from its value before the
        // step to the one it holds after it, each link one run of the rule
        // and all keys at once. Once the key's value has its row, the rows on
        // the way, and its trail, are cleared.
        const std::string trail = fresh(f + "Trail");
        m_egraph.set_merge_trail(current, trail, f);
        m_state.merge_trails.insert_or_assign(f, trail);
        const std::string merge_actions = fmt::format("{}\n{}\n(set ({} {} {}) {})\n(delete ({} {} old new))",
                                                      join(lines, "\n"), merge_let, view, args, merged, row_proof,
                                                      trail, args);
        const std::string merge_rules = fmt::format(
            "(rule (({} {} old) ({} {} new) ({} {} old new) {})\n      ({}) :ruleset {} :name {})\n", view, args, view,
            args, trail, args, proof_atoms, merge_actions, name(EncodingName::Rebuilding), quoted_literal(merge_rule));
        reconcile = clear_unions_seen + fmt::format(
            "(function {} ({} {} {}) {} :merge old :unextractable :internal-hidden)\n"
            "(function {} ({}) {} :merge {} :unextractable :internal-hidden)\n"
            "{}"
            "(rule ((= selected ({} {})) ({} {} selected) ({} {} old) (!= selected old)) ((delete ({} {} old))) "
            ":ruleset {} :name {})\n"
            "(rule ((= selected ({} {})) ({} {} selected) ({} {} old new)) ((delete ({} {} old new))) "
            ":ruleset {} :name {})",
            trail, inputs, out_sort, out_sort, out_sort, current, inputs, out_sort, expr_text(*decl.merge),
            merge_rules, current, args, view, args, view, args, view, args, name(EncodingName::RebuildingCleanup),
            quoted_literal(current_cleanup), current, args, view, args, trail, args, trail, args,
            name(EncodingName::RebuildingCleanup), quoted_literal(merge_cleanup));
    }

    // A relation over values: its seen marker is a table of the one term
    // each key deleted held (see HeldTerm).
    const bool held_row = constructor && one_term_per_key(decl);
    // A constructor whose rows a step can write where it would look their
    // term up (see keep_written_term) keeps a table of those rows' terms:
    // not the constructor of a sort's globals, whose rows only a global's
    // declaration writes.
    const bool keeps_writes = constructor && !held_row && !decl.internal_let;
    // The key of the view rows a delete takes: the marker's own, but for a
    // constructor over eq or eq container inputs every key whose leaders, as
    // the last rebuild left them, are the marker's (see the delete rule).
    std::vector<std::string> row_vars = arg_vars;
    std::string row_keys;
    if (constructor && !held_row) {
        for (size_t i = 0; i < decl.schema.input.size(); ++i) {
            const SortRef sort = sort_by_name(decl.schema.input[i]);
            if (!sort->is_eq_sort() && !sort->is_eq_container_sort()) continue;
            row_vars[i] = fmt::format("k{}_", i);
            if (sort->is_eq_sort())
                row_keys += fmt::format(" (= {} ({} {}))", arg_vars[i], uf_function_name(decl.schema.input[i]),
                                        row_vars[i]);
            else
                row_keys += fmt::format(" (= {} {})", arg_vars[i], at_leaders(*sort, row_vars[i]));
        }
    }
    const std::string row_args = join(row_vars, " ");
    // A delete takes every row of the key, and a constructor's least term
    // with them: the key's next term is its least.
    std::string clear_least;
    // Its subsume marker goes too: a term the key is given later is new, and
    // not subsumed.
    if (constructor)
        clear_least = fmt::format(" (delete ({} {})) (delete ({} {}))", m_state.least_tables.find(f)->second.first,
                                  row_args, to_subsume, args);
    // A function's delete names its key by the leaders the last rebuild left
    // (see the delete action) and takes the key's Current row as the action
    // runs, so that a write of the key in the same step lands alone, unmerged
    // with the value deleted, as without proofs. Its rules take the view row
    // of the value the key held, unless the step wrote it again (the rows the
    // step wrote stay, to be merged as those of a key without a row), and
    // the marker, in the first run of the clean-up rules:
    // before a union of the same step moves the key's rows, or another key's,
    // to a new leader, and before a rebuild merges them with the rows
    // written.
    std::string kept_write, seen_atom;
    // A constructor's delete runs there too, before the rebuild moves the
    // rows of the step's unions onto its key and the congruence rule unites
    // their terms with the term deleted (without proofs those rows stay, and
    // their terms in classes of their own). A relation over values has no
    // key that a union moves, and deletes after the rebuild.
    const std::string& delete_ruleset = held_row ? dsr : name(EncodingName::RebuildingCleanup);
    std::string current_probe;
    if (!constructor) {
        const std::string& current = m_state.current_tables.find(f)->second.first;
        current_probe = register_least_probe(current);
        // The seen marker keeps the value the key held as the delete ran
        // (kNoLeast for none, which no view row holds).
        seen_atom = fmt::format(" ({} {} out)", to_delete_seen_name(f), args);
        kept_write = fmt::format(" (= written ({} {})) (!= out written)", current_probe, args);
    }
    // A delete marker lasts one run of these rules, as a delete takes the rows
    // there are when it runs: one left for a key without rows would take the
    // rows that a later command gives the key or, once moved to the leaders
    // of its key, those of the key it is united with. A delete takes a
    // subsumed row as well.
    // A constructor's delete takes the key's rows only when the key had a
    // term as the delete ran, as without proofs, where a term the step looks
    // up goes with the key and one the step makes for a key without a term
    // lands after the delete and stays. The delete names the key by the
    // leaders of the last rebuild, where its least term is; the seen marker
    // keeps the key so named, the key as given, and the key's least term as
    // the step found it, kNoLeast for none, which no union-find row holds: a
    // key whose leaders had no term keeps the rows the step writes through
    // any of its terms. When it had one, a write of the step through any key
    // with the same leaders looks that term up without proofs; here it makes
    // a term of its own, whose view row is still at the key as written (the
    // rebuild has yet to move it), and the delete takes that row as well.
    // A key that reaches the same leaders only through a union of the step
    // had other leaders, and its rows stay.
    std::string seen_rules;
    if (!constructor) {
        seen_rules = fmt::format("\n(rule (({} {} seen)) ((delete ({} {} seen))) :ruleset {} :name {})",
                                 to_delete_seen_name(f), args, to_delete_seen_name(f), args, delete_ruleset,
                                 quoted_literal(delete_rule + "_seen_done"));
    } else {
        const std::string seen = to_delete_seen_name(f);
        std::vector<std::string> given;
        for (size_t i = 0; i < decl.schema.input.size(); ++i) given.push_back(fmt::format("g{}_", i));
        const std::string seen_fact = fmt::format("({} {} {} seen)", seen, args, join(given, " "));
        if (held_row) {
            // The key's one term has no least or union-find row: the marker
            // holds that term when the key had its view row as the step
            // found it, which is then the row the delete takes. It is read
            // in place, so that the query is the view row's of its key.
            const std::string& least = m_state.least_tables.find(f)->second.first;
            const std::string held = held_term_name(least);
            if (!m_egraph.type_info().is_primitive(held))
                m_egraph.add_primitive(std::make_unique<HeldTerm>(held, f, uf_function_name(out_sort), view,
                                                                  m_egraph.backend().registry()));
            const std::string probe = register_least_probe(seen);
            kept_write = fmt::format(" (= out ({} {}))", probe, args);
        } else {
            seen_atom = " " + seen_fact + " " +
                        (proofs() ? fmt::format("({} seen seen_leader)", uf_table_name(out_sort))
                                  : fmt::format("(= seen_leader ({} seen))", uf_function_name(out_sort)));
        }
        if (keeps_writes) {
            // A row at a key that the step also writes stays: the key's
            // entry in the table of written keys holds the row's term.
            const std::string probe = register_least_probe(to_keep_name(f));
            kept_write = fmt::format(" (= kept ({} {})) (!= kept out)", probe, row_args);
        }
        if (held_row)
            seen_rules += fmt::format("\n(rule ((= seen ({} {}))) ((delete ({} {}))) :ruleset {} :name {})", seen, args,
                                      seen, args, delete_ruleset, quoted_literal(delete_rule + "_seen_done"));
        else
            seen_rules += fmt::format("\n(rule ({}) ((delete ({} {} {} seen))) :ruleset {} :name {})", seen_fact,
                                      seen, args, join(given, " "), delete_ruleset,
                                      quoted_literal(delete_rule + "_seen_done"));
        if (keeps_writes)
            seen_rules += fmt::format("\n(rule ((= kept ({} {}))) ((delete ({} {}))) :ruleset {} :name {})",
                                      to_keep_name(f), args, to_keep_name(f), args, delete_ruleset,
                                      quoted_literal(delete_rule + "_kept_done"));
    }
    std::string delete_rules = fmt::format(
        "(rule (({} {}){}{} ({} {} out){}) ((delete ({} {} out)) (delete ({} {})){}) :ruleset {} "
        ":internal-include-subsumed :name {})\n"
        "(rule (({} {}) ({} {} out)) ((subsume ({} {} out))) :ruleset {} :name {})\n"
        "(rule (({} {})) ((delete ({} {}))) :ruleset {} :name {})",
        to_delete, args, seen_atom, row_keys, view, row_args, kept_write, view, row_args, to_delete, args, clear_least,
        delete_ruleset,
        quoted_literal(delete_rule), to_subsume,
        args, view, args, view, args, dsr, quoted_literal(delete_rule + "_subsume"), to_delete, args, to_delete, args,
        delete_ruleset, quoted_literal(delete_rule + "_done"));
    delete_rules += seen_rules;
    // A row that the step wrote through another key of the same leaders holds
    // a term of its own where, without proofs, the step looked up the term
    // the key held: the delete takes the row before the rebuild could move
    // it to the key and unite the two terms, so it unites them itself, with
    // the proof the congruence rule would give (the row's proof carried over
    // the union-find rows of its key's columns, against the held term's
    // row). Not for a key over containers, whose terms keep their classes.
    if (constructor && !held_row && !row_keys.empty() &&
        std::none_of(decl.schema.input.begin(), decl.schema.input.end(),
                     [&](const std::string& s) { return sort_by_name(s)->is_eq_container_sort(); })) {
        std::string uf_atoms, proof = "v_row_";
        for (size_t i = 0; i < decl.schema.input.size(); ++i) {
            const std::string& sort = decl.schema.input[i];
            if (!sort_by_name(sort)->is_eq_sort()) continue;
            uf_atoms += proofs() ? fmt::format(" (= p{}_ ({} {} {}))", i, uf_table_name(sort), row_vars[i], arg_vars[i])
                                 : fmt::format(" ({} {} {})", uf_table_name(sort), row_vars[i], arg_vars[i]);
            proof = fmt::format("({} {} {} p{}_)", name(EncodingName::Congr), proof, i, i);
        }
        proof = proofs() ? fmt::format("({} {} ({} v_held_))", name(EncodingName::Trans), proof,
                                       name(EncodingName::Sym))
                         : std::string("()");
        delete_rules += fmt::format(
            "\n(rule (({} {}){}{}{} (= v_held_ ({} {} seen)) (= v_row_ ({} {} out)) (!= out seen){}) "
            "((set ({} (ordering-max out seen) (ordering-min out seen)) {})) :ruleset {} "
            ":internal-include-subsumed :name {})",
            to_delete, args, seen_atom, row_keys, uf_atoms, view, args, view, row_args, kept_write,
            uf_table_name(out_sort), proof, delete_ruleset, quoted_literal(delete_rule + "_congruent"));
    }
    // A row that the step wrote again with the value it held is deleted and
    // written back, so that the rules see it as new, as they see a row that
    // a delete and a write of one step give back without proofs.
    if (!constructor) {
        delete_rules += fmt::format(
            "\n(rule (({} {}) (= written ({} {})) (= kept ({} {} written))) ((delete ({} {} written)) "
            "(set ({} {} written) kept)) :ruleset {} :internal-include-subsumed :name {})",
            to_delete, args, current_probe, args, view, args, view, args, view, args, delete_ruleset,
            quoted_literal(delete_rule + "_written"));
    }

    std::string flags;
    if (decl.unextractable) flags += " :unextractable";
    if (decl.internal_hidden) flags += " :internal-hidden";
    if (decl.internal_let) flags += " :internal-let";
    const std::string cost = decl.cost ? fmt::format(" :cost {}", *decl.cost) : std::string();
    std::string text = fmt::format("(sort {})\n{}\n", marker, ast_decl);
    text += fmt::format("(constructor {} ({}) {}{} :internal-hidden :unextractable)\n", f, atypes, term_sort, cost);
    text += fmt::format("(function {} ({}) {} :merge old :internal-term-constructor {}{})\n", view, btypes,
                        row_proof_sort, f, flags);
    text += fmt::format("(constructor {} ({}) {} :internal-hidden)\n", to_delete, inputs, marker);
    text += fmt::format("(constructor {} ({}) {} :internal-hidden)\n\n", to_subsume, inputs, marker);
    if (held_row)
        text += fmt::format("(function {} ({}) {} :merge old :unextractable :internal-hidden)\n\n",
                            to_delete_seen_name(f), inputs, out_sort);
    else if (constructor) {
        text += fmt::format("(constructor {} ({} {} {}) {} :internal-hidden)\n", to_delete_seen_name(f), inputs,
                            inputs, out_sort, marker);
        if (keeps_writes)
            text += fmt::format("(function {} ({}) {} :merge old :unextractable :internal-hidden)\n",
                                to_keep_name(f), inputs, out_sort);
        text += "\n";
    } else
        text += fmt::format("(constructor {} ({} {}) {} :internal-hidden)\n\n", to_delete_seen_name(f), inputs,
                            out_sort, marker);
    text += least_decl;
    if (constructor && keeps_congruence_back(decl)) {
        // The congruence rule waits for the first union of the output sort.
        text += delete_rules;
        std::vector<Command> out = parse_program(text);
        defer_or_issue(out_sort, proofs_on_demand(proofs_on_demand(parse_program(reconcile), congruence), least_rule),
                       out);
        return out;
    }
    text += reconcile;
    text += '\n';
    text += delete_rules;
    return proofs_on_demand(proofs_on_demand(parse_program(text), congruence), least_rule);
}

std::vector<Command> Encoder::rebuild_rule(const ResolvedFunctionDecl& decl) {
    const std::string& f = decl.name;
    const bool constructor = decl.subtype == FunctionSubtype::Constructor;
    std::vector<SortRef> columns;
    for (const std::string& s : decl.schema.input) columns.push_back(sort_by_name(s));
    columns.push_back(sort_by_name(decl.schema.output));
    const size_t output = columns.size() - 1;

    std::vector<std::string> atoms, changed, new_values, proof_lines, table_lines, values;
    std::vector<std::pair<size_t, std::string>> column_proofs;
    bool naive = false;
    for (size_t k = 0; k < columns.size(); ++k) {
        const Sort& sort = *columns[k];
        std::string c = fmt::format("c{}_", k);
        values.push_back(c);
        if (sort.is_eq_sort()) {
            std::string leader = fmt::format("c{}_leader_", k);
            const std::string sort_name(sort.name());
            if (proofs()) {
                // When the rebuild rules run, every element has one row in
                // the union-find table, at its leader, with the proof of
                // c = leader: the row is read for both.
                std::string pv = fresh("v");
                atoms.push_back(fmt::format("(= {} ({} {} {}))", pv, uf_table_name(sort_name), c, leader));
                column_proofs.emplace_back(k, std::move(pv));
            } else {
                atoms.push_back(fmt::format("(= {} ({} {}))", leader, uf_function_name(sort_name), c));
            }
            changed.push_back(fmt::format("(bool-!= {} {})", c, leader));
            new_values.push_back(std::move(leader));
        } else if (sort.is_eq_container_sort()) {
            const std::string sort_name(sort.name());
            std::string rebuilt = fmt::format("c{}_rebuilt_", k);
            atoms.push_back(fmt::format("(= {} ({} {}))", rebuilt, container_rebuild_prim(sort_name), c));
            changed.push_back(fmt::format("(bool-!= {} {})", c, rebuilt));
            if (proofs()) {
                auto proof_prim = m_state.container_rebuild_proof_prims.find(sort_name);
                if (proof_prim == m_state.container_rebuild_proof_prims.end())
                    throw InternalError("container rebuild proof primitive not built for sort " + sort_name);
                std::string pv = fresh("v");
                proof_lines.push_back(fmt::format("(let {} ({} {}))", pv, proof_prim->second, c));
                table_lines.push_back(fmt::format("(set ({} {}) ({} ({} {}) {}))", proof_table_name(sort_name),
                                                  rebuilt, name(EncodingName::Trans), name(EncodingName::Sym), pv,
                                                  pv));
                column_proofs.emplace_back(k, pv);
            }
            naive = true;
            new_values.push_back(std::move(rebuilt));
        } else {
            new_values.push_back(std::move(c));
        }
    }
    auto [view_atom, row_proof] = view_fact(f, join(values, " "));
    std::string current = row_proof;
    std::vector<std::string> chain;
    // The constructor that holds the new row's proof as a row, when there is one.
    std::string declarations;
    if (proofs()) {
        // The chain as lets, and as one proof.
        std::string whole = current;
        for (const auto& [k, proof] : column_proofs) {
            std::string pv = fresh("v");
            if (constructor && k == output && columns[k]->is_eq_sort()) {
                chain.push_back(fmt::format("(let {} ({} ({} {}) {}))", pv, name(EncodingName::Trans),
                                            name(EncodingName::Sym), proof, current));
                whole = fmt::format("({} ({} {}) {})", name(EncodingName::Trans), name(EncodingName::Sym), proof, whole);
            } else {
                chain.push_back(fmt::format("(let {} ({} {} {} {}))", pv, name(EncodingName::Congr), current, k, proof));
                whole = fmt::format("({} {} {} {})", name(EncodingName::Congr), whole, k, proof);
            }
            current = std::move(pv);
        }
        // A function's row proves its term equal to itself, at its key and
        // value: the chain proves the old term equal to the rebuilt one, and
        // the same column steps over its converse prove the rebuilt term
        // equal to itself. The old row's proof is cited once, so a row moved
        // over many rebuilds keeps a proof that grows by its column steps
        // alone.
        if (!constructor && !column_proofs.empty()) {
            const std::string& congr = name(EncodingName::Congr);
            const std::string& sym = name(EncodingName::Sym);
            whole = fmt::format("({} {})", sym, whole);
            current = fmt::format("({} {})", sym, current);
            for (const auto& [k, proof] : column_proofs) {
                whole = fmt::format("({} {} {} {})", congr, whole, k, proof);
                current = fmt::format("({} {} {} {})", congr, current, k, proof);
            }
        }
        if (std::string row = proof_row(whole, declarations); !declarations.empty()) {
            chain.clear();
            current = std::move(row);
        }
    } else {
        current = "()";
    }
    const std::string new_row = view_row_set(f, new_values, current);
    const std::string rule_name = fresh("rebuild_rule");
    // With proofs, a constructor's row that the rule writes has every column
    // at a leader that has no union-find row but its own when the rule runs:
    // the row matches again only through a union-find row newer than that
    // run. The rule is the one writer of the constructor's rows while it
    // runs, so the rows it wrote need not be read again as new.
    const char* mode = naive ? " :naive" : proofs() && constructor ? " :internal-own-writes-old" : "";
    std::string text = declarations + fmt::format(
        "(rule ({}\n{}\n(guard (or {})))\n({}\n{}\n{}\n{}\n(delete ({} {}))){} :ruleset {} :name {} "
        ":internal-include-subsumed)",
        view_atom, join(atoms, "\n"), join(changed, " "), join(proof_lines, "\n"), join(chain, "\n"), new_row,
        join(table_lines, "\n"), view_table_name(f), join(values, " "), mode, name(EncodingName::Rebuilding),
        quoted_literal(rule_name));
    // The row written has every eq column at its leader, which no rebuild of
    // the same run removes: its proof is built only when the row is new.
    return proofs_on_demand(parse_program(text), rule_name);
}

// -- queries -----------------------------------------------------------------------

std::pair<std::string, std::string> Encoder::fact_expr(const ResolvedExpr& e, EncodedQuery& q) {
    if (e.is_var()) {
        const ResolvedVar& v = e.var_name();
        if (!proofs()) return {v.name, "()"};
        if (!v.sort->is_eq_sort() && !v.sort->is_eq_container_sort()) return {v.name, fiat_self(v.sort->name(), v.name)};
        std::string p = fresh("v");
        q.proof_lines.push_back(fmt::format("(let {} ({} {}))", p, proof_table_name(std::string(v.sort->name())), v.name));
        return {v.name, p};
    }
    if (e.is_lit()) {
        std::string text = literal_text(e.literal());
        if (!proofs()) return {text, "()"};
        return {text, fiat_self(literal_sort(e.literal())->name(), text)};
    }
    // Calls with an explicit stack, arguments first (their atoms come first).
    struct Frame {
        const ResolvedExpr* call;
        size_t next = 0;
        std::vector<std::string> values;
        std::vector<std::pair<size_t, std::string>> arg_proofs;  //!< the proofs of call arguments
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{&e, 0, {}, {}});
    for (;;) {
        Frame& top = stack.back();
        const ResolvedExpr& call = *top.call;
        const ResolvedCall& head = call.head();
        if (top.next == 0 && head.is_func() && head.func_type()->subtype == FunctionSubtype::Custom) {
            throw InternalError(
                "Only constructor function calls are allowed in fact expressions due to proof normal form. Got " +
                expr_text(call));
        }
        if (top.next < call.args().size()) {
            const ResolvedExpr& a = call.args()[top.next++];
            if (a.is_call()) {
                stack.push_back(Frame{&a, 0, {}, {}});
            } else {
                top.values.push_back(expr_text(a));
            }
            continue;
        }
        std::pair<std::string, std::string> done;
        if (head.is_func()) {
            std::string out = fresh("v");
            std::string p = fresh("v");
            const std::string& f = head.func_type()->name;
            const std::string* global = global_constructor(f);
            q.atoms.push_back(fmt::format("(= {} ({} {} {}))", p, view_table_name(global ? *global : f),
                                          global ? quoted_literal(f) : join(top.values, " "), out));
            std::string proof = "()";
            if (proofs()) {
                proof = std::move(p);
                for (const auto& [i, arg_proof] : top.arg_proofs)
                    proof = fmt::format("({} {} {} {})", name(EncodingName::Congr), proof, i, arg_proof);
            }
            done = {std::move(out), std::move(proof)};
        } else {
            std::string v = fresh("v");
            q.atoms.push_back(fmt::format("(= {} ({} {}))", v, head.name(), join(top.values, " ")));
            const SortRef& sort = head.output();
            std::string proof = "()";
            if (proofs() && !sort->is_eq_container_sort()) {
                if (sort->is_eq_sort()) {
                    proof = fresh("v");
                    q.proof_lines.push_back(
                        fmt::format("(let {} ({} {}))", proof, proof_table_name(std::string(sort->name())), v));
                } else {
                    proof = fiat_self(sort->name(), v);
                }
            }
            done = {std::move(v), std::move(proof)};
        }
        stack.pop_back();
        if (stack.empty()) return done;
        Frame& parent = stack.back();
        parent.arg_proofs.emplace_back(parent.values.size(), std::move(done.second));
        parent.values.push_back(std::move(done.first));
    }
}

EncodedQuery Encoder::facts(const std::vector<ResolvedFact>& facts) {
    EncodedQuery q;
    std::vector<std::string> proofs_of_facts;
    auto eq_container_primitive = [](const ResolvedExpr& e) {
        return e.is_call() && !e.head().is_func() && e.head().primitive().output->is_eq_container_sort();
    };
    for (const ResolvedFact& fact : facts) {
        if (const auto* holds = std::get_if<ResolvedFact::Holds>(&fact.node)) {
            proofs_of_facts.push_back(fact_expr(holds->expr, q).second);
            continue;
        }
        const auto& eq = std::get<ResolvedFact::Eq>(fact.node);
        const bool custom_lookup = eq.left.is_call() && eq.left.head().is_func() &&
                                   eq.left.head().func_type()->subtype == FunctionSubtype::Custom &&
                                   eq.right.is_var();
        if (custom_lookup) {
            std::vector<std::string> values;
            std::vector<std::string> arg_proofs;
            for (const ResolvedExpr& a : eq.left.args()) {
                auto [value, proof] = fact_expr(a, q);
                values.push_back(std::move(value));
                arg_proofs.push_back(std::move(proof));
            }
            values.push_back(eq.right.var_name().name);
            std::string p = fresh("v");
            q.atoms.push_back(
                fmt::format("(= {} ({} {}))", p, view_table_name(eq.left.head().func_type()->name), join(values, " ")));
            std::string proof = proofs() ? p : "()";
            if (proofs())
                for (size_t i = 0; i < arg_proofs.size(); ++i)
                    proof = fmt::format("({} {} {} {})", name(EncodingName::Congr), proof, i, arg_proofs[i]);
            proofs_of_facts.push_back(std::move(proof));
            continue;
        }
        const bool side_condition =
            eq_container_primitive(eq.left) ||
            (!(eq.right.is_call() && eq.right.head().is_func()) && eq_container_primitive(eq.right));
        if (side_condition) {
            q.atoms.push_back(fmt::format("(= {} {})", expr_text(eq.left), expr_text(eq.right)));
            proofs_of_facts.push_back(fmt::format("({})", name(EncodingName::Eval)));
            continue;
        }
        auto [left, left_proof] = fact_expr(eq.left, q);
        auto [right, right_proof] = fact_expr(eq.right, q);
        q.atoms.push_back(fmt::format("(= {} {})", left, right));
        proofs_of_facts.push_back(fmt::format("({} ({} {}) {})", name(EncodingName::Trans), name(EncodingName::Sym),
                                              left_proof, right_proof));
    }
    q.premises = fmt::format("({})", name(EncodingName::PNil));
    for (size_t i = proofs_of_facts.size(); i-- > 0;)
        q.premises = fmt::format("({} {} {})", name(EncodingName::PCons), proofs_of_facts[i], q.premises);
    return q;
}

// -- actions -----------------------------------------------------------------------

std::string Encoder::justification(const std::string& ast, const std::string& term, const ProofContext& ctx) {
    switch (ctx.kind) {
        case ProofContext::Kind::Rule:
            return rule_step(ast, term, term, ctx);
        case ProofContext::Kind::Fiat:
            return fmt::format("({} ({} {}) ({} {}))", name(EncodingName::Fiat), ast, term, ast, term);
        case ProofContext::Kind::Merge:
            return fmt::format("({} {} {} {} ({} {}))", name(EncodingName::Merge), quoted_literal(ctx.a), ctx.b, ctx.c, ast,
                               term);
        case ProofContext::Kind::Given:
            break;
    }
    throw InternalError("a new term cannot be justified by a given proof");
}

std::string Encoder::union_action(std::string_view sort, const std::string& a, const std::string& b,
                                  const ProofContext& ctx) {
    // A term's own row (a with itself) needs no ordering: both are a.
    std::string max = a;
    std::string min = a;
    std::string ordered;
    if (a != b) {
        max = fmt::format("(ordering-max {} {})", a, b);
        min = fmt::format("(ordering-min {} {})", a, b);
        // A rule step names both terms again: in a rule they are ordered once.
        if (proofs() && ctx.kind == ProofContext::Kind::Rule) {
            std::string max_var = fresh("uf_max");
            std::string min_var = fresh("uf_min");
            ordered = fmt::format("(let {} {})\n(let {} {})\n", max_var, max, min_var, min);
            max = std::move(max_var);
            min = std::move(min_var);
        }
    }
    std::string proof = "()";
    if (proofs()) {
        switch (ctx.kind) {
            case ProofContext::Kind::Rule: {
                proof = rule_step(ast_of_sort(std::string(sort)), max, min, ctx);
                break;
            }
            case ProofContext::Kind::Fiat: {
                const std::string& ast = ast_of_sort(std::string(sort));
                proof = fmt::format("({} ({} {}) ({} {}))", name(EncodingName::Fiat), ast, max, ast, min);
                break;
            }
            case ProofContext::Kind::Given:
                proof = ctx.a;
                break;
            case ProofContext::Kind::Merge:
                throw InternalError("Merge functions do not include union actions, so proof should not be by merge");
        }
    }
    return fmt::format("{}(set ({} {} {}) {})", ordered, uf_table_name(std::string(sort)), max, min, proof);
}

//! Whether `e` is a call of a constructor.
static bool constructor_call(const ResolvedExpr& e) {
    return e.is_call() && e.head().is_func() && e.head().func_type()->subtype == FunctionSubtype::Constructor;
}

const ResolvedExpr* Encoder::united_term(const ResolvedExpr& left, const ResolvedExpr& right,
                                         const ProofContext& ctx) const {
    if (ctx.kind != ProofContext::Kind::Rule) return nullptr;
    auto query_var = [&](const ResolvedExpr& e) { return e.is_var() && !m_action_lets.contains(e.var_name().name); };
    if (constructor_call(right) && query_var(left)) return &right;
    if (constructor_call(left) && query_var(right)) return &left;
    return nullptr;
}

void Encoder::encode_set(const FuncType& f, std::vector<std::string> values, std::vector<std::string>& lines,
                         const ProofContext& ctx, std::string* term, bool united, std::string* row_term) {
    const bool constructor = f.subtype == FunctionSubtype::Constructor;
    const std::string* global = global_constructor(f.name);
    if (global != nullptr) values.insert(values.begin(), quoted_literal(f.name));
    const std::string& table = global ? *global : f.name;
    std::string t = fresh("v");
    lines.push_back(fmt::format("(let {} ({} {}))", t, table, join(values, " ")));
    if (constructor) values.push_back(t);
    std::string row_proof = "()";
    if (proofs()) {
        std::string p = fresh("v");
        const std::string just = justification(ast_constructor_of_function(table), t, ctx);
        if (constructor) {
            lines.push_back(fmt::format("(let {} {})\n (set ({} {}) {})", p, just,
                                        proof_table_name(std::string(f.output->name())), t, p));
        } else {
            lines.push_back(fmt::format("(let {} {})", p, just));
        }
        row_proof = std::move(p);
    }
    // A term a rule builds that no union takes along has its rows written at
    // its home (see LeastHome). A term over containers, whose keys the
    // container rebuild rewrites, keeps its own rows as before, and so does a
    // term of a sort the program cannot unite (a relation's row), which never
    // leaves its class of one.
    auto least = m_state.least_tables.find(table);
    const bool of_containers = std::any_of(f.input.begin(), f.input.end(), [](const SortRef& s) {
        return s->is_eq_container_sort() || s->is_container_sort();
    });
    const bool unionable = m_state.source == nullptr || !m_state.source->type_info().is_non_unionable(f.output->name());
    const bool inputs_fixed = std::none_of(f.input.begin(), f.input.end(), [](const SortRef& s) {
        return s->is_eq_sort() || s->is_eq_container_sort();
    });
    if (constructor && !united && ctx.kind == ProofContext::Kind::Rule && global == nullptr && !of_containers &&
        unionable && least != m_state.least_tables.end()) {
        const std::string home = fresh("home");
        lines.push_back(fmt::format("(let {} ({} {}))", home, least_home_name(least->second.first), join(values, " ")));
        values.back() = home;
        lines.push_back(view_row_set(table, values, row_proof));
        lines.push_back(fmt::format("(set ({} {} {}) {})", uf_table_name(std::string(f.output->name())), t, home,
                                    row_proof));
    } else if (constructor && !united && global == nullptr && inputs_fixed &&
               without_unions(std::string(f.output->name()))) {
        // A term of a sort that has no unions and whose constructors' inputs
        // never change (a relation's row, the fact a prove looks for) stays
        // its own leader and the only term of its key: its least row would
        // name it, and its union-find row would be the row of itself. No rule
        // reads either to any effect (the congruence rule finds no other
        // term of the key, the union-find and rebuild rules skip a term's
        // row of itself, the union-find index gives a value without a row
        // itself), so only its view row is written: two rows fewer for each
        // row of a relation, of which a closure writes millions.
        lines.push_back(fmt::format("(set ({} {}) {})", view_table_name(table), join(values, " "), row_proof));
    } else {
        lines.push_back(view_row_set(table, values, row_proof, &f));
        if (constructor && !united)
            lines.push_back(union_action(f.output->name(), t, t, ProofContext::given(row_proof)));
    }
    if (row_term != nullptr) *row_term = constructor ? values.back() : t;
    if (term != nullptr) *term = std::move(t);
}

void Encoder::key_at_leaders(const FuncType& f, std::vector<std::string>& values) {
    for (size_t i = 0; i < f.input.size() && i < values.size(); ++i) {
        const SortRef& sort = f.input[i];
        if (!sort->is_eq_sort() && !sort->is_eq_container_sort()) continue;
        if (sort->is_eq_sort()) register_indexed_leader(std::string(sort->name()));
        if (proofs()) m_index_due.push_back(sort);
        values[i] = at_leaders(*sort, values[i]);
    }
}

std::vector<std::string> Encoder::deleted_key(const std::vector<ResolvedExpr>& args, std::vector<std::string> values) {
    auto enter = [&](const ResolvedExpr& call) {
        const ResolvedCall& head = call.head();
        if (!head.is_func() || head.func_type()->subtype != FunctionSubtype::Constructor) return false;
        if (global_constructor(head.func_type()->name) != nullptr) return true;
        if (one_term_per_key(head.func_type()->input, head.func_type()->output->name())) return false;
        return probed_constructor(*head.func_type());
    };
    auto leave = [&](const ResolvedExpr& call, std::vector<std::string> keys) {
        const FuncType& type = *call.head().func_type();
        // A global names the term its row holds.
        if (const std::string* global = global_constructor(type.name))
            return fmt::format("({} {})", *global, quoted_literal(type.name));
        key_at_leaders(type, keys);
        return fmt::format("({} {})", least_probe_name(m_state.least_tables.find(type.name)->second.first),
                           join(keys, " "));
    };
    for (size_t i = 0; i < args.size() && i < values.size(); ++i) {
        if (!args[i].is_call()) continue;
        std::optional<std::string> held = fold_term(args[i], enter, leave);
        if (held) values[i] = std::move(*held);
    }
    return values;
}

void Encoder::keep_written_term(const FuncType& f, std::vector<std::string> values, std::vector<std::string>& lines,
                                const std::string* term) {
    if (global_constructor(f.name) != nullptr || one_term_per_key(f.input, f.output->name())) return;
    auto least = m_state.least_tables.find(f.name);
    if (least == m_state.least_tables.end()) return;
    // A union keeps the term it writes at the key as given, where its view
    // row is until the rebuild (the union-find index, which naming the key
    // by its leaders would read, is not kept for rewrites alone). A subsume
    // names the key as a delete does, by the leaders of the last rebuild,
    // and keeps the term the key holds there unless the row is subsumed
    // already: such a subsume changes nothing, and the row goes with a
    // delete. A subsume marker lasts as long as the row it names, at the
    // key's leaders.
    if (term != nullptr) {
        lines.push_back(fmt::format("(set ({} {}) {})", to_keep_name(f.name), join(values, " "), *term));
        return;
    }
    key_at_leaders(f, values);
    const std::string keys = join(values, " ");
    const std::string held = unsubsumed_least_name(least->second.first);
    if (!m_egraph.type_info().is_primitive(held))
        m_egraph.add_primitive(std::make_unique<UnsubsumedLeast>(held, least->second.first, to_subsume_name(f.name),
                                                                 m_egraph.backend().registry()));
    lines.push_back(fmt::format("(set ({} {}) ({} {}))", to_keep_name(f.name), keys, held, keys));
}

std::string Encoder::action_expr(const ResolvedExpr& e, std::vector<std::string>& lines, const ProofContext& ctx) {
    auto enter = [](const ResolvedExpr&) { return true; };
    auto leave = [&](const ResolvedExpr& call, std::vector<std::string> values) {
        const ResolvedCall& head = call.head();
        std::string value;
        if (head.is_func() && head.func_type()->subtype == FunctionSubtype::Constructor) {
            std::vector<std::string> key;
            std::string row_term;
            const bool kept = &call == m_kept;
            if (kept) key = values;
            encode_set(*head.func_type(), std::move(values), lines, ctx, &value, &call == m_united,
                       kept ? &row_term : nullptr);
            if (kept) keep_written_term(*head.func_type(), std::move(key), lines, &row_term);
        } else if (head.is_func()) {
            if (m_egraph.type_info().func_type(head.func_type()->name) == nullptr)
                throw InternalError("Found a function lookup in actions, should have been prevented by typechecking");
            value = fmt::format("({} {})", head.func_type()->name, join(values, " "));
        } else {
            if (values.empty()) {
                // A call without arguments, such as an empty vector, is
                // written where it is used: a let of its own would have no
                // argument to tell which of the program's sorts it builds.
                value = fmt::format("({})", head.name());
            } else {
                value = fresh("v");
                lines.push_back(fmt::format("(let {} ({} {}))", value, head.name(), join(values, " ")));
            }
            const SortRef& out = head.output();
            if (proofs() && out->is_eq_container_sort()) {
                const std::string sort(out->name());
                lines.push_back(fmt::format("(set ({} {}) {})", proof_table_name(sort), value,
                                            justification(ast_of_sort(sort), value, ctx)));
            }
        }
        return value;
    };
    return *fold_term(e, enter, leave);
}

std::vector<std::string> Encoder::action(const ResolvedAction& action, const ProofContext& ctx) {
    using A = ResolvedAction;
    std::vector<std::string> lines;
    auto values_of = [&](const std::vector<ResolvedExpr>& args) {
        std::vector<std::string> values;
        for (const ResolvedExpr& a : args) values.push_back(action_expr(a, lines, ctx));
        return values;
    };
    std::visit(
        Overloaded{
            [&](const A::Let& a) {
                std::string value = action_expr(a.value, lines, ctx);
                lines.push_back(fmt::format("(let {} {})", a.name.name, value));
            },
            [&](const A::Set& a) {
                if (!a.table.is_func())
                    throw InternalError("Set action on non-function, should have been prevented by typechecking");
                std::vector<std::string> values = values_of(a.args);
                values.push_back(action_expr(a.value, lines, ctx));
                encode_set(*a.table.func_type(), std::move(values), lines, ctx, nullptr);
            },
            [&](const A::Change& a) {
                if (!a.table.is_func())
                    throw InternalError("Delete action on non-function, should have been prevented by typechecking");
                std::vector<std::string> values = values_of(a.args);
                // A subsume makes its term when there is none yet, as the
                // call would, and the marker then subsumes that row.
                if (a.change == ChangeKind::Subsume &&
                    a.table.func_type()->subtype == FunctionSubtype::Constructor) {
                    encode_set(*a.table.func_type(), values, lines, ctx, nullptr);
                    keep_written_term(*a.table.func_type(), values, lines, nullptr);
                }
                const std::string* global = global_constructor(a.table.func_type()->name);
                if (global != nullptr) values.insert(values.begin(), quoted_literal(a.table.func_type()->name));
                const std::string& f = global ? *global : a.table.func_type()->name;
                const std::string marker = a.change == ChangeKind::Delete ? to_delete_name(f) : to_subsume_name(f);
                // A function's delete names its key by the leaders of the
                // last rebuild, where the key's rows are, whatever term of
                // their classes it was given and whatever the same step
                // unites; its Current row goes in the step itself (see the
                // delete rule).
                if (a.change == ChangeKind::Delete && global == nullptr) {
                    auto current = m_state.current_tables.find(f);
                    if (current != m_state.current_tables.end()) {
                        values = deleted_key(a.args, std::move(values));
                        const std::vector<SortRef>& inputs = a.table.func_type()->input;
                        for (size_t i = 0; i < inputs.size() && i < values.size(); ++i)
                            values[i] = at_leaders(*inputs[i], values[i]);
                        const std::string keys = join(values, " ");
                        lines.push_back(fmt::format("({} {} ({} {}))", to_delete_seen_name(f), keys,
                                                    least_probe_name(current->second.first), keys));
                        lines.push_back(fmt::format("(delete ({} {}))", current->second.first, keys));
                    }
                }
                // A constructor's delete notes the key's least term as the
                // step found it, or a relation's over values its one term
                // when its row is there (see the delete rule).
                auto least = m_state.least_tables.find(f);
                if (a.change == ChangeKind::Delete && least != m_state.least_tables.end()) {
                    m_constructor_delete = true;
                    const FuncType& type = *a.table.func_type();
                    const bool held = one_term_per_key(type.input, type.output->name());
                    // A constructor's delete names its key by the leaders of
                    // the last rebuild too, where the key's rows and least
                    // term are as the step found them (see the delete rule).
                    const std::string given = join(values, " ");
                    if (!held && global == nullptr) {
                        values = deleted_key(a.args, std::move(values));
                        key_at_leaders(type, values);
                    }
                    const std::string keys = join(values, " ");
                    if (held)
                        lines.push_back(fmt::format("(set ({} {}) ({} {}))", to_delete_seen_name(f), keys,
                                                    held_term_name(least->second.first), keys));
                    else
                        lines.push_back(fmt::format("({} {} {} ({} {}))", to_delete_seen_name(f), keys, given,
                                                    least_probe_name(least->second.first), keys));
                }
                lines.push_back(fmt::format("({} {})", marker, join(values, " ")));
            },
            [&](const A::Union& a) {
                m_united = united_term(a.left, a.right, ctx);
                // A constructor call united with a variable writes its term
                // with that value, as a set would, and makes it when its key
                // has none; with any other operand it looks the term up.
                if (constructor_call(a.left) && a.right.is_var())
                    m_kept = &a.left;
                else if (constructor_call(a.right) && a.left.is_var())
                    m_kept = &a.right;
                std::string left = action_expr(a.left, lines, ctx);
                std::string right = action_expr(a.right, lines, ctx);
                m_united = nullptr;
                m_kept = nullptr;
                const std::string sort(output_sort(a.left)->name());
                if (without_unions(sort)) m_due.push_back(sort);
                lines.push_back(union_action(sort, left, right, ctx));
            },
            [&](const A::Panic&) { lines.push_back(text_of(action, [](std::string& o, const ResolvedAction& x) {
                                       print_action(o, x);
                                   })); },
            [&](const A::Expr& a) { action_expr(a.expr, lines, ctx); },
        },
        action.node);
    return lines;
}

bool Encoder::proof_steps(const std::string& text, bool list, std::vector<std::string>& inputs,
                          ProofTemplate& into) {
    using Node = ProofTemplate::Node;
    const Expr root = parse_expr(text);
    const std::string& pcons = name(EncodingName::PCons);
    const std::string& pnil = name(EncodingName::PNil);
    const std::string& trans = name(EncodingName::Trans);
    const std::string& sym = name(EncodingName::Sym);
    const std::string& congr = name(EncodingName::Congr);
    ProofTemplate made;
    std::vector<std::string> joined = inputs;
    // What each position holds: a proof, a premise list, or Congr's index.
    enum class Slot : uint8_t { Proof, List, Index };
    struct Frame {
        const Expr* e;
        Slot slot;
        size_t next = 0;
    };
    std::vector<Frame> stack{{&root, list ? Slot::List : Slot::Proof}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Expr& e = *f.e;
        if (e.is_var()) {
            if (f.slot != Slot::Proof) return false;
            auto at = std::find(joined.begin(), joined.end(), e.var_name());
            if (at == joined.end()) at = joined.insert(at, e.var_name());
            made.nodes.push_back(Node{Node::Kind::Input, at - joined.begin(), {}});
            stack.pop_back();
            continue;
        }
        if (e.is_lit()) {
            if (f.slot != Slot::Index || e.literal().kind() != Literal::Kind::Int) return false;
            made.nodes.push_back(Node{Node::Kind::Integer, e.literal().as_int(), {}});
            stack.pop_back();
            continue;
        }
        // The slots of the children of each proof step; any other head keeps the text as it is.
        const std::string& head = e.head();
        std::vector<Slot> slots;
        if (f.slot == Slot::List && head == pcons) {
            slots = {Slot::Proof, Slot::List};
        } else if (f.slot == Slot::List && head == pnil) {
        } else if (f.slot == Slot::Proof && head == trans) {
            slots = {Slot::Proof, Slot::Proof};
        } else if (f.slot == Slot::Proof && head == sym) {
            slots = {Slot::Proof};
        } else if (f.slot == Slot::Proof && head == congr) {
            slots = {Slot::Proof, Slot::Index, Slot::Proof};
        } else {
            return false;
        }
        if (slots.size() != e.args().size()) return false;
        if (f.next < slots.size()) {
            const size_t i = f.next++;
            stack.push_back(Frame{&e.args()[i], slots[i]});
            continue;
        }
        made.nodes.push_back(Node{Node::Kind::Step, static_cast<int64_t>(slots.size()), head});
        stack.pop_back();
    }
    // PNil is one row that every list shares.
    const auto steps = std::count_if(made.nodes.begin(), made.nodes.end(),
                                     [&](const Node& n) { return n.kind == Node::Kind::Step && n.head != pnil; });
    if (joined.size() == inputs.size() || steps < 2) return false;
    inputs = std::move(joined);
    for (Node& n : made.nodes) into.nodes.push_back(std::move(n));
    return true;
}

std::string Encoder::proof_row(const std::string& proof, std::string& declarations) {
    std::vector<std::string> inputs;
    ProofTemplate made;
    if (!proofs() || !proof_steps(proof, false, inputs, made)) return proof;
    const std::string constructor = fresh("ProofStep");
    const std::vector<std::string> columns(inputs.size(), name(EncodingName::Proof));
    declarations += fmt::format("(constructor {} ({}) {} :internal-hidden)\n", constructor, join(columns, " "),
                                name(EncodingName::Proof));
    m_state.proof_rows.insert_or_assign(constructor, std::move(made));
    return fmt::format("({} {})", constructor, join(inputs, " "));
}

std::string Encoder::rule_step(const std::string& ast, const std::string& lhs, const std::string& rhs,
                               const ProofContext& ctx) {
    if (m_compact == nullptr)
        return fmt::format("({} {} {} ({} {}) ({} {}))", name(EncodingName::Rule), quoted_literal(ctx.a), ctx.b, ast,
                           lhs, ast, rhs);
    auto [it, first] = m_compact->constructors.try_emplace(ast);
    if (first) {
        auto sort = std::find_if(m_state.ast_constructors.begin(), m_state.ast_constructors.end(),
                                 [&](const auto& entry) { return entry.second == ast; });
        if (sort == m_state.ast_constructors.end()) throw InternalError("Ast constructor " + ast + " has no sort");
        it->second = fresh("RuleStep");
        const size_t n = m_compact->inputs.size();
        std::vector<std::string> columns(n, name(EncodingName::Proof));
        columns.push_back(sort->first);
        columns.push_back(sort->first);
        for (Command& c : parse_program(fmt::format("(constructor {} ({}) {} :internal-hidden)", it->second,
                                                    join(columns, " "), name(EncodingName::Proof))))
            m_compact->out->push_back(std::move(c));
        // (Rule name premises (ast lhs) (ast rhs)), lhs and rhs the row's last inputs.
        using Node = ProofTemplate::Node;
        ProofTemplate step;
        step.nodes.push_back(Node{Node::Kind::String, 0, m_compact->rule});
        step.nodes.insert(step.nodes.end(), m_compact->premises.nodes.begin(), m_compact->premises.nodes.end());
        for (size_t term = n; term < n + 2; ++term) {
            step.nodes.push_back(Node{Node::Kind::Input, static_cast<int64_t>(term), {}});
            step.nodes.push_back(Node{Node::Kind::Step, 1, ast});
        }
        step.nodes.push_back(Node{Node::Kind::Step, 4, name(EncodingName::Rule)});
        m_state.proof_rows.insert_or_assign(it->second, std::move(step));
    }
    return fmt::format("({} {} {} {})", it->second, join(m_compact->inputs, " "), lhs, rhs);
}

std::vector<std::string> Encoder::known_union(const ResolvedRule& rule) const {
    if (rule.head.size() != 1) return {};
    const auto* u = std::get_if<ResolvedAction::Union>(&rule.head[0].node);
    if (u == nullptr) return {};
    std::vector<std::string> atoms;
    size_t probes = 0;
    // The probe of one side: its variable or literal as it is, or the variable
    // of its last probe; false when the side is no term of constructors.
    auto side = [&](const ResolvedExpr& e, std::string& out) {
        auto enter = [&](const ResolvedExpr& call) {
            const ResolvedCall& head = call.head();
            if (!head.is_func() || head.func_type()->subtype != FunctionSubtype::Constructor ||
                global_constructor(head.func_type()->name) != nullptr)
                return false;
            return probed_constructor(*head.func_type());
        };
        auto leave = [&](const ResolvedExpr& call, std::vector<std::string> values) {
            std::string v = fmt::format("@probe_{}", probes++);
            atoms.push_back(fmt::format("(= {} ({} {}))", v,
                                        least_probe_name(m_state.least_tables.find(call.head().func_type()->name)->second.first),
                                        join(values, " ")));
            return v;
        };
        std::optional<std::string> probe = fold_term(e, enter, leave);
        if (!probe) return false;
        out = std::move(*probe);
        return true;
    };
    // Only a union of a query variable with a term can be skipped on its
    // probe: with two terms, neither may exist yet, both probes then answer
    // no term alike, and the union that must make and unite them would not
    // run; with two variables or literals the rule is no probe's to filter.
    if (u->left.is_call() == u->right.is_call()) return {};
    std::string left, right;
    if (!side(u->left, left) || !side(u->right, right)) return {};
    // The skip compares the matched value with the term's probe through a
    // gate that lets every match through once the program deletes a
    // constructor's rows.
    const ResolvedExpr& call = u->left.is_call() ? u->left : u->right;
    std::string& probe = u->left.is_call() ? left : right;
    const std::string& least = m_state.least_tables.find(call.head().func_type()->name)->second.first;
    const std::string gate = least + "_skip_gate";
    if (!m_egraph.type_info().is_primitive(gate))
        m_egraph.add_primitive(
            std::make_unique<SkipGate>(gate, least, m_state.constructor_deletes, m_egraph.backend().registry()));
    atoms.push_back(fmt::format("(= @gate_{} ({} {}))", probes, gate, probe));
    probe = fmt::format("@gate_{}", probes);
    atoms.push_back(fmt::format("(!= {} {})", left, right));
    return atoms;
}

// -- commands -------------------------------------------------------------------------

Schedule Encoder::schedule(const ResolvedSchedule& s) {
    using RS = ResolvedSchedule;
    return std::visit(Overloaded{
                          [&](const RS::Saturate& x) -> Schedule {
                              return Schedule{Schedule::Saturate{x.span, Box<Schedule>(schedule(*x.inner))}};
                          },
                          [&](const RS::Repeat& x) -> Schedule {
                              return Schedule{Schedule::Repeat{x.span, x.count, Box<Schedule>(schedule(*x.inner))}};
                          },
                          [&](const RS::Sequence& x) -> Schedule {
                              Schedule::Sequence seq{x.span, {}};
                              for (const RS& item : x.items) seq.items.push_back(schedule(item));
                              return Schedule{std::move(seq)};
                          },
                          [&](const RS::Run& x) -> Schedule {
                              RunConfig config{x.config.ruleset, std::nullopt};
                              if (x.config.until) config.until = generated_facts(facts(*x.config.until).atoms);
                              Schedule::Sequence seq{x.span, {}};
                              seq.items.push_back(Schedule{Schedule::Run{x.span, std::move(config)}});
                              seq.items.push_back(maintenance());
                              return Schedule{std::move(seq)};
                          },
                      },
                      s.node);
}

Schedule Encoder::maintenance() {
    const std::string text = fmt::format("(seq (saturate {} (saturate {}) (saturate {}) (saturate {}) {}) {})",
                                         name(EncodingName::RebuildingCleanup), name(EncodingName::SingleParent),
                                         name(EncodingName::Parent), name(EncodingName::UfFunctionIndex),
                                         name(EncodingName::Rebuilding), name(EncodingName::DeleteSubsumeRuleset));
    return parse_schedule(text);
}

Schedule Encoder::parse_schedule(const std::string& text) {
    return parse_unchecked<Schedule>([&](Parser& p) { return p.parse_schedule_text(std::nullopt, text); },
                                     "internally generated term-encoding schedule must parse");
}

void Encoder::command(const ResolvedNCommand& command, std::vector<Command>& out) {
    if (log_enabled(LogLevel::Trace))
        log_record(LogLevel::Trace, kLogTarget, "Term encoding for " + command_text(to_surface_command(command)));
    auto append = [&out](std::vector<Command> commands) {
        for (Command& c : commands) out.push_back(std::move(c));
    };
    const auto& node = command.node;
    if (const auto* sort = std::get_if<SortCommand>(&node)) {
        const bool has_presort = sort->presort_and_args.has_value();
        SortCommand issued = *sort;
        if (!has_presort) issued.uf = UnionFindNames{uf_table_name(sort->name), uf_function_name(sort->name)};
        if (proofs()) issued.proof_func = proof_table_name(sort->name);
        if (has_presort) {
            if (m_state.source == nullptr || m_state.source->type_info().sort(sort->name) == nullptr)
                throw InternalError("container sort " + sort->name + " not found while term-encoding");
            note_parents_read((*m_state.source->type_info().sort(sort->name))->inner_sorts());
            std::string prim = fresh("container_rebuild");
            m_state.container_rebuild_prims.insert_or_assign(sort->name, prim);
            ContainerRebuildSpec spec{prim, std::nullopt};
            if (proofs()) {
                std::string proof_prim = fresh("container_rebuild_proof");
                m_state.container_rebuild_proof_prims.insert_or_assign(sort->name, proof_prim);
                spec.internal_rebuild_proof_prim = std::move(proof_prim);
            }
            issued.container_rebuild = std::move(spec);
        }
        out.push_back(std::move(issued));
        append(declare_union_find_tables(sort->name, has_presort));
        if (has_presort) issue_index_rules((*m_state.source->type_info().sort(sort->name))->inner_sorts(), out);
        return;
    }
    if (const auto* declared = std::get_if<ResolvedFunctionDecl>(&node)) {
        ResolvedFunctionDecl shared;
        const ResolvedFunctionDecl* decl = global_declaration(*declared, shared);
        if (decl == nullptr) return;
        const bool keep_back = keeps_congruence_back(*decl);
        if (!keep_back) {
            std::vector<SortRef> read;
            for (const std::string& s : decl->schema.input) read.push_back(sort_by_name(s));
            if (decl->subtype == FunctionSubtype::Constructor) read.push_back(sort_by_name(decl->schema.output));
            note_parents_read(read);
        }
        append(function(*decl));
        // A delete of a relation over values finds the leader its key's term
        // has once a global unites it (see HeldTerm); the index's rules wait
        // for that union.
        if (proofs() && decl->subtype == FunctionSubtype::Constructor && one_term_per_key(*decl))
            issue_index_rules({sort_by_name(decl->schema.output)}, out);
        if (keep_back) {
            defer_or_issue(decl->schema.output, rebuild_rule(*decl), out);
        } else {
            append(rebuild_rule(*decl));
        }
        append(rebuild_marker_rule(*decl, to_subsume_name(decl->name), "rebuild_to_subsume_rule", true));
        const auto current = m_state.current_tables.find(decl->name);
        // A constructor's delete markers never wait for a rebuild: they go in
        // the run of the clean-up rules that follows the step, or hold keys
        // that no union moves (see the delete rule).
        if (current == m_state.current_tables.end()) return;
        // A function's delete finds its key's leaders through the union-find
        // index, and the marker never waits for a rebuild; a write and the
        // Current table's rebuild find its value's there as well.
        std::vector<std::string> sorts = decl->schema.input;
        sorts.push_back(decl->schema.output);
        std::vector<SortRef> indexed;
        for (const std::string& s : sorts) {
            SortRef sort = sort_by_name(s);
            if (!sort->is_eq_sort()) continue;
            register_indexed_leader(s);
            indexed.push_back(std::move(sort));
        }
        // The value a key holds moves to its leaders once, as a union merges
        // the rows of two keys without proofs; its view rows move on their own.
        append(rebuild_current_rule(*decl, current->second.first, "rebuild_current_rule"));
        const std::string& trail = m_state.merge_trails.at(decl->name);
        append(rebuild_marker_rule(*decl, trail, "rebuild_trail_rule", false, 3));
        if (proofs()) issue_index_rules(indexed, out);
        return;
    }
    if (const auto* rule = std::get_if<ResolvedNormRule>(&node)) {
        const ResolvedRule& r = rule->rule;
        EncodedQuery q = facts(r.body);
        for (std::string& atom : known_union(r)) q.atoms.push_back(std::move(atom));
        const std::string premises = fresh("v");
        const ProofContext ctx = ProofContext::rule(r.name, premises);
        CompactRule compact{r.name, {}, {}, {}, &out};
        std::string prefix;
        if (proofs()) {
            prefix = join(q.proof_lines, "\n");
            if (compact_premises(q.premises, compact)) {
                m_compact = &compact;
            } else {
                prefix += fmt::format("\n(let {} {})", premises, q.premises);
            }
        }
        m_action_lets.clear();
        for (const ResolvedAction& a : r.head)
            if (const auto* let = std::get_if<ResolvedAction::Let>(&a.node)) m_action_lets.insert(let->name.name);
        std::vector<std::string> lines;
        for (const ResolvedAction& a : r.head)
            for (std::string& l : action(a, ctx)) lines.push_back(std::move(l));
        m_action_lets.clear();
        m_compact = nullptr;
        const std::string ruleset = r.ruleset.empty() ? std::string() : ":ruleset " + r.ruleset;
        std::string mode;
        if (r.eval_mode == EvalMode::Naive) {
            mode = ":naive";
        } else if (!q.proof_lines.empty()) {
            mode = m_state.naive_proof_rules ? ":naive" : ":unsafe-seminaive";
        }
        // The program's rules remove no row (a delete is a marker), so the
        // proofs of rows that exist already need not be built.
        append(proofs_on_demand(parse_program(fmt::format("(rule ({})\n({}\n{})\n{} {} :name {})",
                                                          join(q.atoms, "\n"), prefix, join(lines, "\n"), ruleset,
                                                          mode, quoted_literal(r.name))),
                                r.name));
        return;
    }
    if (const auto* action_command = std::get_if<ResolvedCoreAction>(&node)) {
        append(parse_program(join(action(action_command->action, ProofContext::fiat()), "\n")));
        return;
    }
    if (const auto* extract = std::get_if<ResolvedExtract>(&node)) {
        std::vector<std::string> lines;
        const std::string value = action_expr(extract->expr, lines, ProofContext::fiat());
        const std::string count = action_expr(extract->num_variants, lines, ProofContext::fiat());
        for (const std::string& l : lines) append(parse_program(l));
        out.push_back(RunScheduleCommand{maintenance()});
        out.push_back(ExtractCommand{extract->span, parse_expr(value), parse_expr(count)});
        return;
    }
    if (const auto* run = std::get_if<ResolvedRunSchedule>(&node)) {
        out.push_back(RunScheduleCommand{schedule(run->schedule)});
        return;
    }
    if (const auto* check = std::get_if<ResolvedCheck>(&node)) {
        out.push_back(CheckCommand{check->span, generated_facts(facts(check->facts).atoms)});
        return;
    }
    if (const auto* size = std::get_if<PrintSizeCommand>(&node)) {
        PrintSizeCommand issued = *size;
        if (size->name) {
            // The program's own declaration tells a constructor from a custom function.
            const TypeInfo& program = m_state.source ? m_state.source->type_info() : m_egraph.type_info();
            const FuncTypeRef* f = program.func_type(*size->name);
            if (f != nullptr && (*f)->subtype == FunctionSubtype::Constructor) issued.name = view_table_name(*size->name);
        }
        out.push_back(std::move(issued));
        return;
    }
    if (const auto* fail = std::get_if<ResolvedFail>(&node)) {
        const size_t before = out.size();
        this->command(*fail->command, out);
        if (out.size() == before) throw InternalError("(fail ...) inner command produced no instrumented command");
        Command last = std::move(out.back());
        out.pop_back();
        out.push_back(FailCommand{fail->span, Box<Command>(std::move(last))});
        return;
    }
    if (std::holds_alternative<UserDefinedCommand>(node))
        throw InternalError("User defined commands unsupported in term encoding");
    out.push_back(to_surface_command(command));
}

std::vector<Command> Encoder::with_prelude(const std::vector<ResolvedNCommand>& commands) {
    std::vector<Command> out;
    if (!m_state.prelude_emitted) {
        std::string rulesets;
        for (EncodingName n : {EncodingName::Parent, EncodingName::SingleParent, EncodingName::UfFunctionIndex,
                               EncodingName::Rebuilding, EncodingName::RebuildingCleanup,
                               EncodingName::DeleteSubsumeRuleset})
            rulesets += fmt::format("(ruleset {})\n", name(n));
        m_state.unions_seen = fresh("unions_seen");
        rulesets +=
            fmt::format("(function {} () Unit :merge old :unextractable :internal-hidden)\n", m_state.unions_seen);
        m_state.constructor_deletes = fresh("constructor_deletes");
        rulesets += fmt::format("(function {} () Unit :merge old :unextractable :internal-hidden)\n",
                                m_state.constructor_deletes);
        for (Command& c : parse_program(rulesets)) out.push_back(std::move(c));
        if (proofs()) {
            // The sorts in name order, so that the prelude reads the same every time.
            std::vector<std::string> sorts;
            m_egraph.type_info().for_each_sort([&](const SortRef& s) {
                if (!m_state.ast_constructors.contains(std::string(s->name()))) sorts.emplace_back(s->name());
            });
            std::sort(sorts.begin(), sorts.end());
            std::vector<std::string> ast_lines;
            for (const std::string& s : sorts) ast_lines.push_back(ast_constructor_decl(s));
            const std::string& proof = name(EncodingName::Proof);
            const std::string& list = name(EncodingName::ProofList);
            const std::string& ast = name(EncodingName::Ast);
            std::string text = fmt::format("(sort {})\n(sort {})\n", list, ast);
            text += fmt::format("(sort {} :internal-proof-names {} {} {} {})\n", proof, name(EncodingName::Congr),
                                name(EncodingName::Trans), name(EncodingName::Sym),
                                name(EncodingName::ContainerNormalize));
            text += fmt::format("(constructor {} ({} {}) {} :internal-hidden)\n", name(EncodingName::PCons), proof,
                                list, list);
            text += fmt::format("(constructor {} () {} :internal-hidden)\n", name(EncodingName::PNil), list);
            text += join(ast_lines, "\n");
            text += fmt::format(
                "\n(constructor {0} ({1} {1}) {2} :internal-hidden)"
                "\n(constructor {3} (String {4} {1} {1}) {2} :internal-hidden)"
                "\n(constructor {5} (String {2} {2} {1}) {2} :internal-hidden)"
                "\n(constructor {6} ({2} {2}) {2} :internal-hidden)"
                "\n(constructor {7} ({2}) {2} :internal-hidden)"
                "\n(constructor {8} ({2} i64 {2}) {2} :internal-hidden)"
                "\n(constructor {9} ({2}) {2} :internal-hidden)"
                "\n(constructor {10} () {2} :internal-hidden)",
                name(EncodingName::Fiat), ast, proof, name(EncodingName::Rule), list, name(EncodingName::Merge),
                name(EncodingName::Trans), name(EncodingName::Sym), name(EncodingName::Congr),
                name(EncodingName::ContainerNormalize), name(EncodingName::Eval));
            for (Command& c : parse_program(text)) out.push_back(std::move(c));
        }
        m_state.prelude_emitted = true;
    }
    for (const ResolvedNCommand& c : commands) {
        top_level_command(c, out);
        const bool declaration = std::holds_alternative<SortCommand>(c.node) ||
                                 std::holds_alternative<ResolvedFunctionDecl>(c.node) ||
                                 std::holds_alternative<ResolvedNormRule>(c.node);
        if (!declaration) out.push_back(RunScheduleCommand{maintenance()});
    }
    return out;
}

}  // namespace

std::vector<Command> term_encode_with_prelude(EGraph& egraph, const std::vector<ResolvedNCommand>& commands) {
    return Encoder(egraph).with_prelude(commands);
}

void term_encode_command(EGraph& egraph, const ResolvedNCommand& command, std::vector<Command>& out) {
    Encoder(egraph).top_level_command(command, out);
}

Schedule maintenance_schedule(EGraph& egraph) { return Encoder(egraph).maintenance(); }

}  // namespace tovelin::zarnic::core
