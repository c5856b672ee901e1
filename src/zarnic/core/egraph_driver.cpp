// zarnic/core/egraph_driver.cpp - the program driver.
//
// Each surface command is desugared, type-checked as a whole, stripped of
// globals, checked for shadowing and then executed, before the next command
// is looked at. Included files are expanded in place; their commands run as
// if they stood there.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/flat_hash.h"
#include "common/free_memory.h"
#include "common/internal_error.h"
#include "common/read_file.h"
#include "common/logging.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/proof_support.h"
#include "zarnic/core/proofs/container_rebuild.h"
#include "zarnic/core/proofs/proof_normal_form.h"
#include "zarnic/core/proofs/term_encoding.h"
#include "zarnic/core/literal_value.h"
#include "zarnic/core/remove_globals.h"
#include "zarnic/core/resolve.h"
#include "zarnic/core/rule_mapping.h"
#include "zarnic/core/rule_translator.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/core/term_actions.h"
#include "zarnic/core/typecheck_command.h"
#include "zarnic/frontend/desugar.h"
#include "zarnic/frontend/print_command.h"

namespace tovelin::zarnic::core {

namespace {

// Includes nest at most this deep; a file that includes itself ends here.
constexpr size_t kMaxIncludeDepth = 256;

//! One step of a ground action's plan, in the order its lowering runs the
//! action: a literal (`index`: its number among the batch's literals, which
//! are numbered in the order the lowering interns them) or a call of the head
//! `index` on the values of the `arity` steps before it that are its arguments.
struct GroundStep {
    static constexpr uint32_t kLiteral = UINT32_MAX;
    uint32_t index = 0;
    uint32_t arity = kLiteral;  //!< kLiteral for a literal
};

//! A head of a ground plan: a constructor looked up (its row made when
//! missing), a primitive called, or a function whose rows the batch sets.
struct GroundHead {
    const FunctionRecord* function = nullptr;  //!< null for a primitive
    ExternalFunctionId primitive{};
    std::string_view name;
    uint64_t uses = 0;  //!< the calls and writes of the batch that name it
};

//! One planned action: where its steps and literals start, and the function
//! whose row it writes (null for a call run for its own sake).
struct GroundAction {
    size_t first_step = 0;
    size_t first_literal = 0;
    const FunctionRecord* table = nullptr;
};

//! A call being planned: its arguments planned so far have their sorts on the
//! sort stack from `first_sort`, its literal arguments not yet numbered are
//! on the pending stack from `first_pending`.
struct GroundFrame {
    const Expr* expr = nullptr;
    const FuncType* func = nullptr;  //!< the constructor called; null for a primitive
    const SortRef* expected = nullptr;
    size_t next = 0;
    size_t first_sort = 0;
    size_t first_pending = 0;
};

[[gnu::noinline]] bool same_sort_names(const SortRef& a, const SortRef& b) { return a->name() == b->name(); }
// Whether two sorts are one by name; mostly the very same sort, which is
// told without a call.
inline bool same_sort_name(const SortRef& a, const SortRef& b) { return a == b || same_sort_names(a, b); }

std::string span_text(const RuleSpan& span) { return span.kind() == RuleSpan::Kind::Panic ? std::string() : span.to_string(); }

//! The heads a ground plan calls, each entered once: a function by its name,
//! a primitive by the overload resolution picks for its arguments' sorts and
//! the sort its place asks for; and the sort of each kind of literal.
class GroundHeads {
public:
    GroundHeads(const TypeInfo& type_info, const OrderedMap<std::string, FunctionRecord>& functions)
        : m_type_info(type_info), m_functions(functions) {}

    const SortRef& literal_sort_of(const Literal& l) {
        SortRef& s = m_literal_sorts[static_cast<size_t>(l.kind())];
        if (!s) s = literal_sort(l);
        return s;
    }

    //! The head of the function `name`; nothing when there is none.
    std::optional<uint32_t> function(std::string_view name) {
        if (auto it = m_function_heads.find(name); it != m_function_heads.end()) return it->second;
        auto f = m_functions.find(std::string(name));
        if (f == m_functions.end()) return std::nullopt;
        m_heads.push_back(GroundHead{&f->second, {}, std::string_view(f->first), 0});
        const auto id = static_cast<uint32_t>(m_heads.size() - 1);
        m_function_heads.emplace(std::string_view(f->first), id);
        return id;
    }

    //! The head of the primitive `name` called on `args` where its place asks
    //! for `expected`; nothing when the call resolves to no primitive a
    //! ground action can call.
    std::optional<uint32_t> primitive(std::string_view name, std::span<const SortRef* const> args,
                                      const SortRef& expected, const RuleSpan& span) {
        m_signature.clear();
        m_key.assign(name);
        for (const SortRef* arg : args) {
            m_signature.push_back(*arg);
            m_key.push_back('\0');
            m_key.append((*arg)->name());
        }
        m_key.push_back('\0');
        m_key.append(expected->name());
        if (auto it = m_primitive_heads.find(m_key); it != m_primitive_heads.end()) return it->second;
        auto call = resolve_call(std::string(name), m_signature, expected, PrimitiveContext::Full, span, m_type_info);
        if (!call || call.value().is_func()) return std::nullopt;
        const PrimitiveWithId& prim = call.value().primitive().prim_with_id;
        if (prim.primitive->name() == "unstable-fn") return std::nullopt;
        m_heads.push_back(GroundHead{nullptr, prim.external_id(PrimitiveContext::Full), prim.primitive->name(), 0});
        const auto id = static_cast<uint32_t>(m_heads.size() - 1);
        m_primitive_heads.emplace(m_key, id);
        return id;
    }

    std::vector<GroundHead>& heads() { return m_heads; }

    //! Type checking and lowering name every call and every written row once:
    //! the names handed out next are those the general road leaves.
    void skip_fresh_names(SymbolGen& symbols) const {
        for (const GroundHead& h : m_heads) symbols.skip(h.name, 2 * h.uses);
    }

private:
    const TypeInfo& m_type_info;
    const OrderedMap<std::string, FunctionRecord>& m_functions;
    std::vector<GroundHead> m_heads;
    FlatHashMap<std::string_view, uint32_t> m_function_heads;
    FlatHashMap<std::string, uint32_t> m_primitive_heads;
    std::array<SortRef, 5> m_literal_sorts;
    std::vector<SortRef> m_signature;
    std::string m_key;
};

//! What running a ground plan needs beside its steps: the table of each
//! function head, and the panic function through which a failed primitive
//! call stops the run, as the lowered run's does (its message naming the
//! call), registered while the plan runs.
class GroundRun {
public:
    GroundRun(bridge::BackendEGraph& backend, std::span<const GroundHead> heads) : m_backend(backend), m_heads(heads) {
        m_tables.resize(heads.size());
        bool calls_primitives = false;
        for (size_t h = 0; h < heads.size(); ++h) {
            if (heads[h].function != nullptr) {
                m_tables[h].emplace(backend.table_action(heads[h].function->backend_id));
            } else {
                calls_primitives = true;
            }
        }
        if (calls_primitives) m_panic = backend.register_lazy_panic_function([failure = m_failure] { return *failure; });
    }
    GroundRun(const GroundRun&) = delete;
    GroundRun& operator=(const GroundRun&) = delete;
    ~GroundRun() {
        if (m_panic) m_backend.free_panic_function(*m_panic);
    }

    //! Looks the constructor row up (made when missing) or calls the primitive
    //! of head `head`; nothing when the primitive fails.
    std::optional<Value> call(ExecutionState& state, uint32_t head, std::span<const Value> args) const {
        const GroundHead& h = m_heads[head];
        if (h.function == nullptr) return state.call_external_func(h.primitive, args);
        std::optional<Value> out = m_tables[head]->lookup_or_default(state, args);
        if (!out) throw InternalError("internal error: a constructor's lookup made no row");
        return out;
    }

    //! Stops the run: the primitive of head `head`, called at `where`, failed.
    void fail(ExecutionState& state, uint32_t head, const RuleSpan& where) const {
        *m_failure = span_text(where) + ": call of primitive " + std::string(m_heads[head].name) + " failed";
        (void)state.call_external_func(*m_panic, {});
    }

    //! Stages `row` (the keys and value) as a row of `table` written at `ts`.
    void write_row(ExecutionState& state, const FunctionRecord& table, Value ts, std::vector<Value>& row) const {
        const bridge::FunctionRecord& f = m_backend.function(table.backend_id);
        const bridge::SchemaMath math = f.math();
        math.write_table_row(row, bridge::RowTail<Value>{ts, math.subsume ? std::optional<Value>(Value(0)) : std::nullopt,
                                                         std::nullopt});
        state.stage_insert(f.table, row);
    }

private:
    bridge::BackendEGraph& m_backend;
    std::span<const GroundHead> m_heads;
    std::vector<std::optional<bridge::TableAction>> m_tables;
    std::shared_ptr<std::string> m_failure = std::make_shared<std::string>();
    std::optional<ExternalFunctionId> m_panic;
};

//! Runs a batch of ground actions (sets of a function's row and calls run for
//! their own sake, over nested constructor and primitive calls on literals) as
//! the action batch runs them once resolved and lowered: the same rows, ids,
//! interned literals and fresh names, and a failed lookup or call ends the
//! batch there as it ends the lowered run. False, with nothing run, when one
//! of them is no such action.
Result<bool, EngineError> run_ground_actions(EGraph& egraph, std::span<const Action> actions) {
    // The plan resolves every call as type checking resolves it for these
    // sorts; anything else (a variable, a function that is no constructor, a
    // primitive whose sort its place does not fix) gives it up before any
    // action runs, and the batch takes the general road.
    const TypeInfo& type_info = egraph.type_info();
    const OrderedMap<std::string, FunctionRecord>& functions = egraph.functions();
    bridge::BackendEGraph& backend = egraph.backend();
    GroundHeads ground_heads(type_info, functions);
    std::vector<GroundHead>& heads = ground_heads.heads();
    std::vector<GroundStep> steps;
    std::vector<const Literal*> literals;
    std::vector<GroundAction> planned;
    planned.reserve(actions.size());
    std::vector<GroundFrame> frames;
    std::vector<const SortRef*> sorts;
    std::vector<std::pair<size_t, const Literal*>> pending;
    // The calls of primitives in step order, whose spans a failure names.
    std::vector<const Expr*> primitive_calls;
    // Numbers the pending literals from `from` on, as the lowering interns
    // the literal arguments of the call or action they belong to.
    auto number_literals = [&](size_t from) {
        for (size_t i = from; i < pending.size(); ++i) {
            steps[pending[i].first].index = static_cast<uint32_t>(literals.size());
            literals.push_back(pending[i].second);
        }
        pending.resize(from);
    };
    // Enters one expression whose place asks for `want` (null: any sort).
    auto enter = [&](const Expr& e, const SortRef* want) -> bool {
        if (e.is_lit()) {
            const SortRef& s = ground_heads.literal_sort_of(e.literal());
            if (want != nullptr && !same_sort_name(s, *want)) return false;
            pending.emplace_back(steps.size(), &e.literal());
            steps.push_back(GroundStep{0, GroundStep::kLiteral});
            sorts.push_back(&s);
            return true;
        }
        if (!e.is_call() || e.args().size() >= GroundStep::kLiteral) return false;
        const FuncTypeRef* f = type_info.func_type(e.head());
        if (f != nullptr) {
            if ((*f)->subtype != FunctionSubtype::Constructor || (*f)->input.size() != e.args().size()) return false;
            if (want != nullptr && !same_sort_name((*f)->output, *want)) return false;
        } else if (want == nullptr || type_info.primitives(e.head()).empty()) {
            return false;
        }
        frames.push_back(GroundFrame{&e, f != nullptr ? f->get() : nullptr, want, 0, sorts.size(), pending.size()});
        return true;
    };
    // Plans one expression of an action, post-order as lower_expr lowers it.
    auto plan_expr = [&](const Expr& root, const SortRef* want) -> bool {
        if (!enter(root, want)) return false;
        while (!frames.empty()) {
            GroundFrame& top = frames.back();
            if (top.next < top.expr->args().size()) {
                const Expr& arg = top.expr->args()[top.next];
                const SortRef* arg_want = top.func != nullptr ? &top.func->input[top.next] : nullptr;
                ++top.next;
                if (!enter(arg, arg_want)) return false;
                continue;
            }
            const Expr& e = *top.expr;
            uint32_t head = 0;
            const SortRef* out = nullptr;
            if (top.func != nullptr) {
                auto found = ground_heads.function(e.head());
                if (!found) return false;
                head = *found;
                out = &top.func->output;
            } else {
                auto found = ground_heads.primitive(e.head(), std::span(sorts).subspan(top.first_sort), *top.expected,
                                                    e.span());
                if (!found) return false;
                head = *found;
                out = top.expected;
            }
            ++heads[head].uses;
            number_literals(top.first_pending);
            sorts.resize(top.first_sort);
            sorts.push_back(out);
            if (top.func == nullptr) primitive_calls.push_back(&e);
            steps.push_back(GroundStep{head, static_cast<uint32_t>(e.args().size())});
            frames.pop_back();
        }
        return true;
    };
    for (const Action& action : actions) {
        GroundAction g{steps.size(), literals.size(), nullptr};
        sorts.clear();
        if (const auto* set = std::get_if<Action::Set>(&action.node)) {
            // A constructor's row is never set: type checking refuses that.
            const FuncTypeRef* f = type_info.func_type(set->table);
            if (f == nullptr || (*f)->subtype == FunctionSubtype::Constructor || (*f)->input.size() != set->args.size())
                return false;
            auto table = ground_heads.function(set->table);
            if (!table) return false;
            ++heads[*table].uses;
            g.table = heads[*table].function;
            for (size_t i = 0; i < set->args.size(); ++i)
                if (!plan_expr(set->args[i], &(*f)->input[i])) return false;
            if (!plan_expr(set->value, &(*f)->output)) return false;
            number_literals(0);  // the row's own literal keys, then its literal value
        } else if (const auto* call = std::get_if<Action::Expr>(&action.node)) {
            if (!call->expr.is_call() || !plan_expr(call->expr, nullptr)) return false;
        } else {
            return false;
        }
        planned.push_back(g);
    }
    ground_heads.skip_fresh_names(egraph.parser().symbol_gen);

    const BaseValues& base = backend.base_values();
    // A constructor's lookup makes its row; only a primitive can fail.
    const GroundRun ground_run(backend, heads);
    auto run = backend.run_staged([&](ExecutionState& state) {
        const Value ts = Value::from_index(backend.current_timestamp().index());
        std::vector<Value> values;
        std::vector<Value> stack;
        size_t primitive_call = 0;  // the primitive calls run so far
        for (size_t a = 0; a < planned.size(); ++a) {
            const GroundAction& g = planned[a];
            const bool last = a + 1 == planned.size();
            const size_t step_end = last ? steps.size() : planned[a + 1].first_step;
            const size_t literal_end = last ? literals.size() : planned[a + 1].first_literal;
            // An action's literals are interned before it runs, as its own one-off rule interns them.
            values.clear();
            for (size_t l = g.first_literal; l < literal_end; ++l) values.push_back(literal_value(base, *literals[l]));
            stack.clear();
            for (size_t s = g.first_step; s < step_end; ++s) {
                const GroundStep& step = steps[s];
                if (step.arity == GroundStep::kLiteral) {
                    stack.push_back(values[step.index - g.first_literal]);
                    continue;
                }
                const std::span<const Value> args(stack.data() + (stack.size() - step.arity), step.arity);
                std::optional<Value> out = ground_run.call(state, step.index, args);
                if (!out) {
                    // The rest of the batch is not run, as a failed call stops the one-off rule.
                    ground_run.fail(state, step.index, primitive_calls[primitive_call]->span());
                    return;
                }
                if (heads[step.index].function == nullptr) ++primitive_call;
                stack.resize(stack.size() - step.arity);
                stack.push_back(*out);
            }
            if (g.table != nullptr) ground_run.write_row(state, *g.table, ts, stack);
        }
    });
    if (!run) return Err(EngineError(engine_errors::Backend{run.error().chain()}));
    return true;
}

//! run_ground_actions for a batch whose terms are stored once each: a term
//! met again is not planned again (a primitive's call only where its place
//! asks for the sort it had), its value is the one computed where it was met
//! first. The lowered actions would look the same constructor rows up again
//! and intern the same literals again, which changes nothing: the rows, ids
//! and interned values come out the same, and the fresh names skipped count
//! every place of every term. False, with nothing run, when one of the
//! actions is no ground action.
Result<bool, EngineError> run_stored_ground_actions(EGraph& egraph, const TermActions& batch) {
    constexpr uint32_t kNone = UINT32_MAX;
    // The actions planned or run between two looks at the thread's heap
    // growth (keep_heap_ahead: a system call when the thread readies its heap).
    constexpr size_t kItemsBetweenHeapChecks = 256;
    const TermDag& dag = batch.dag();
    const TypeInfo& type_info = egraph.type_info();
    const OrderedMap<std::string, FunctionRecord>& functions = egraph.functions();
    bridge::BackendEGraph& backend = egraph.backend();
    //! A call computed once: the head on the values of `arity` slots listed
    //! from `first_arg`, its value into slot `out`.
    struct Step {
        uint32_t head;
        uint32_t first_arg;
        uint32_t arity;
        uint32_t out;
    };
    //! One action: its steps, the literals it interns first and, for a row
    //! written, the slots of the row's keys and value.
    struct Planned {
        size_t first_step = 0;
        size_t first_literal = 0;
        size_t first_row_slot = 0;
        const FunctionRecord* table = nullptr;
    };
    //! A stored application being planned, as GroundFrame, with its children
    //! and what is known of its head (an index of head_infos) read once.
    struct Frame {
        TermId id = 0;
        const FuncType* func = nullptr;
        const SortRef* expected = nullptr;
        size_t next = 0;
        size_t first_sort = 0;
        size_t first_pending = 0;
        std::span<const TermId> children;
        uint32_t info = 0;
    };
    std::vector<Step> steps;
    std::vector<uint32_t> step_args;
    std::vector<std::pair<uint32_t, TermId>> literals;  // (slot, literal term) in interning order
    std::vector<uint32_t> row_slots;
    std::vector<Planned> planned;
    planned.reserve(batch.size());
    GroundHeads ground_heads(type_info, functions);
    std::vector<GroundHead>& heads = ground_heads.heads();
    // Per stored term: the slot of its value once planned (a literal's once
    // met), and whether a literal has been numbered; the sort of every slot.
    std::vector<uint32_t> slot_of(dag.size(), kNone);
    std::vector<uint8_t> numbered(dag.size(), 0);
    std::vector<uint32_t> head_of(dag.size(), kNone);
    std::vector<const SortRef*> slot_sort;
    std::vector<Frame> frames;
    std::vector<const SortRef*> sorts;
    std::vector<uint32_t> arg_slots;  // beside `sorts`: the slots of the arguments planned
    std::vector<TermId> pending;
    // What the type information says of each head, looked up once per name:
    // the store keeps each head once and the batch each table name once, so
    // the address of a name's text names it.
    struct HeadInfo {
        std::string_view name;
        const FuncTypeRef* func = nullptr;
        bool primitive = false;  //!< whether primitives of that name exist
        std::optional<uint32_t> function;  //!< ground_heads.function's answer, once asked
        bool asked = false;
        //! The last call of a primitive of this name resolved: the sorts of
        //! its arguments and of its place (by address, so equal addresses are
        //! equal sorts) and the head it resolved to.
        std::vector<const SortRef*> last_args;
        const SortRef* last_expected = nullptr;
        std::optional<uint32_t> last_primitive;
    };
    std::vector<HeadInfo> head_infos;
    FlatHashMap<const char*, uint32_t> head_info_of_name;
    auto info_index = [&](std::string_view head) -> uint32_t {
        auto [it, fresh] = head_info_of_name.try_emplace(head.data(), static_cast<uint32_t>(head_infos.size()));
        if (fresh) {
            HeadInfo& info = head_infos.emplace_back();
            info.name = head;
            info.func = type_info.func_type(head);
            info.primitive = info.func == nullptr && !type_info.primitives(head).empty();
        }
        return it->second;
    };
    auto info_of = [&](std::string_view head) -> HeadInfo& { return head_infos[info_index(head)]; };
    // The same for the head of an application, by its id.
    std::vector<uint32_t> head_info_of_term(dag.size(), kNone);
    auto info_index_of_term = [&](TermId id) -> uint32_t {
        uint32_t& known = head_info_of_term[id];
        if (known == kNone) known = info_index(dag.name(id));
        return known;
    };
    auto function_head = [&](std::string_view name, HeadInfo& info) {
        if (!info.asked) {
            info.function = ground_heads.function(name);
            info.asked = true;
        }
        return info.function;
    };
    auto new_slot = [&](const SortRef* sort) {
        slot_sort.push_back(sort);
        return static_cast<uint32_t>(slot_sort.size() - 1);
    };
    // Numbers the pending literals from `from` on that no earlier place numbered.
    auto number_literals = [&](size_t from) {
        for (size_t i = from; i < pending.size(); ++i) {
            const TermId l = pending[i];
            if (numbered[l] != 0) continue;
            numbered[l] = 1;
            literals.emplace_back(slot_of[l], l);
        }
        pending.resize(from);
    };
    auto push_arg = [&](uint32_t slot) {
        sorts.push_back(slot_sort[slot]);
        arg_slots.push_back(slot);
    };
    // Enters one term whose place asks for `want` (null: any sort).
    auto enter = [&](TermId id, const SortRef* want) -> bool {
        switch (dag.kind(id)) {
            case TermDag::Kind::Var: return false;
            case TermDag::Kind::Lit: {
                const SortRef& s = ground_heads.literal_sort_of(dag.literal(id));
                if (want != nullptr && !same_sort_name(s, *want)) return false;
                if (slot_of[id] == kNone) slot_of[id] = new_slot(&s);
                if (numbered[id] == 0) pending.push_back(id);
                push_arg(slot_of[id]);
                return true;
            }
            case TermDag::Kind::App: break;
        }
        // A term planned before passed every check but its place's sort: a
        // constructor's value serves a place of its sort or of any, a
        // primitive's call a place of the sort it was planned for (another
        // sort plans another call, below).
        if (const uint32_t slot = slot_of[id]; slot != kNone) {
            const bool constructor = heads[head_of[id]].function != nullptr;
            if (want == nullptr ? constructor : same_sort_name(*slot_sort[slot], *want)) {
                push_arg(slot);
                return true;
            }
            if (constructor) return false;
        }
        const std::span<const TermId> children = dag.children(id);
        const size_t arity = children.size();
        if (arity >= GroundStep::kLiteral) return false;
        const uint32_t info_at = info_index_of_term(id);
        const HeadInfo& info = head_infos[info_at];
        const FuncTypeRef* f = info.func;
        if (f != nullptr) {
            if ((*f)->subtype != FunctionSubtype::Constructor || (*f)->input.size() != arity) return false;
            if (want != nullptr && !same_sort_name((*f)->output, *want)) return false;
        } else if (want == nullptr || !info.primitive) {
            return false;
        }
        frames.push_back(Frame{id, f != nullptr ? f->get() : nullptr, want, 0, sorts.size(), pending.size(), children, info_at});
        return true;
    };
    // Plans one term of an action, post-order as lower_expr lowers it.
    auto plan_term = [&](TermId root, const SortRef* want) -> bool {
        if (!enter(root, want)) return false;
        while (!frames.empty()) {
            Frame& top = frames.back();
            const std::span<const TermId> children = top.children;
            if (top.next < children.size()) {
                const TermId arg = children[top.next];
                const SortRef* arg_want = top.func != nullptr ? &top.func->input[top.next] : nullptr;
                ++top.next;
                if (!enter(arg, arg_want)) return false;
                continue;
            }
            HeadInfo& info = head_infos[top.info];
            const std::string_view name = info.name;
            uint32_t head = 0;
            const SortRef* out = nullptr;
            if (top.func != nullptr) {
                auto found = function_head(name, info);
                if (!found) return false;
                head = *found;
                out = &top.func->output;
            } else {
                const std::span<const SortRef* const> arg_sorts = std::span(sorts).subspan(top.first_sort);
                if (info.last_expected != top.expected ||
                    !std::equal(arg_sorts.begin(), arg_sorts.end(), info.last_args.begin(), info.last_args.end())) {
                    info.last_primitive = ground_heads.primitive(name, arg_sorts, *top.expected, batch.span());
                    info.last_args.assign(arg_sorts.begin(), arg_sorts.end());
                    info.last_expected = top.expected;
                }
                if (!info.last_primitive) return false;
                head = *info.last_primitive;
                out = top.expected;
            }
            number_literals(top.first_pending);
            const uint32_t slot = new_slot(out);
            steps.push_back(Step{head, static_cast<uint32_t>(step_args.size()), static_cast<uint32_t>(children.size()), slot});
            step_args.insert(step_args.end(), arg_slots.begin() + static_cast<ptrdiff_t>(top.first_sort), arg_slots.end());
            sorts.resize(top.first_sort);
            arg_slots.resize(top.first_sort);
            // A primitive's call is kept for the sort its first place asked for.
            if (slot_of[top.id] == kNone) {
                slot_of[top.id] = slot;
                head_of[top.id] = head;
            }
            frames.pop_back();
            push_arg(slot);
        }
        return true;
    };
    std::vector<uint64_t> places(dag.size(), 0);
    for (const TermActions::Item& item : batch.items()) {
        // A large batch's plan and rows grow the heap by tens of MiB.
        if (planned.size() % kItemsBetweenHeapChecks == kItemsBetweenHeapChecks - 1) keep_heap_ahead();
        Planned g{steps.size(), literals.size(), row_slots.size(), nullptr};
        sorts.clear();
        arg_slots.clear();
        if (item.table != TermActions::kNoTable) {
            const std::string_view table_name = batch.table(item);
            const std::span<const TermId> args = batch.args(item);
            HeadInfo& table_info = info_of(table_name);
            const FuncTypeRef* f = table_info.func;
            if (f == nullptr || (*f)->subtype == FunctionSubtype::Constructor || (*f)->input.size() != args.size())
                return false;
            auto table = function_head(table_name, table_info);
            if (!table) return false;
            ++heads[*table].uses;
            g.table = heads[*table].function;
            for (size_t i = 0; i < args.size(); ++i) {
                if (!plan_term(args[i], &(*f)->input[i])) return false;
                ++places[args[i]];
            }
            if (!plan_term(item.value, &(*f)->output)) return false;
            ++places[item.value];
            number_literals(0);
            row_slots.insert(row_slots.end(), arg_slots.begin(), arg_slots.end());
        } else {
            if (dag.kind(item.value) != TermDag::Kind::App || !plan_term(item.value, nullptr)) return false;
            ++places[item.value];
        }
        planned.push_back(g);
    }
    // Every place of a term is a place of each of its children; a child's id
    // is below its parent's, so one walk down the ids counts them all. A
    // term with places is planned: an application has its head, a literal none.
    for (size_t id = dag.size(); id-- > 0;) {
        if (places[id] == 0 || head_of[id] == kNone) continue;
        heads[head_of[id]].uses += places[id];
        for (TermId c : dag.children(static_cast<TermId>(id))) places[c] += places[id];
    }
    ground_heads.skip_fresh_names(egraph.parser().symbol_gen);

    const BaseValues& base = backend.base_values();
    const GroundRun ground_run(backend, heads);
    // Each constructor step makes at most one row that the state remembers.
    size_t constructor_steps = 0;
    for (const Step& step : steps) constructor_steps += heads[step.head].function != nullptr ? 1 : 0;
    auto run = backend.run_staged([&](ExecutionState& state) {
        state.reserve_default_rows(constructor_steps);
        const Value ts = Value::from_index(backend.current_timestamp().index());
        std::vector<Value> values(slot_sort.size());
        std::vector<Value> args;
        for (size_t a = 0; a < planned.size(); ++a) {
            if (a % kItemsBetweenHeapChecks == kItemsBetweenHeapChecks - 1) keep_heap_ahead();
            const Planned& g = planned[a];
            const bool last = a + 1 == planned.size();
            const size_t step_end = last ? steps.size() : planned[a + 1].first_step;
            const size_t literal_end = last ? literals.size() : planned[a + 1].first_literal;
            const size_t row_end = last ? row_slots.size() : planned[a + 1].first_row_slot;
            for (size_t l = g.first_literal; l < literal_end; ++l)
                values[literals[l].first] = literal_value(base, dag.literal(literals[l].second));
            for (size_t s = g.first_step; s < step_end; ++s) {
                const Step& step = steps[s];
                args.clear();
                for (uint32_t i = 0; i < step.arity; ++i) args.push_back(values[step_args[step.first_arg + i]]);
                std::optional<Value> out = ground_run.call(state, step.head, args);
                if (!out) {
                    ground_run.fail(state, step.head, batch.span());
                    return;
                }
                values[step.out] = *out;
            }
            if (g.table == nullptr) continue;
            args.clear();
            for (size_t r = g.first_row_slot; r < row_end; ++r) args.push_back(values[row_slots[r]]);
            ground_run.write_row(state, *g.table, ts, args);
        }
    });
    if (!run) return Err(EngineError(engine_errors::Backend{run.error().chain()}));
    return true;
}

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
    // A transformer that rewrites an action, or a term encoding, has each action
    // run as its own command; actions every transformer keeps run as one batch.
    bool one_by_one = static_cast<bool>(m_encoding);
    for (size_t i = 0; i < actions.size() && !one_by_one && !m_command_transformers.empty(); ++i) {
        Command command(ActionCommand{std::move(actions[i])});
        one_by_one = !kept_by_transformers(command);
        actions[i] = std::move(std::get<ActionCommand>(command.node).action);
    }
    if (one_by_one) {
        for (size_t i = 0; i < actions.size(); ++i) {
            std::vector<Command> one;
            one.emplace_back(ActionCommand{std::move(actions[i])});
            if (auto r = process_commands(std::move(one), [](CommandOutput&&) {}); !r) {
                return failed_at(i, std::move(r).error());
            }
        }
        return {};
    }
    if (m_direct_actions) {
        // A batch of ground rows, as the analyses load their terms, needs no
        // resolving or lowering: it runs as planned, or takes the road below.
        auto ground = run_ground_actions(*this, actions);
        if (!ground) return Err(std::move(ground).error());
        if (ground.value()) return {};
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

Result<void, EngineError> EGraph::run_term_actions(const TermActions& batch, size_t* failed) {
    TOVELIN_ASSERT(batch.exact(), "a batch of stored terms that lost a literal");
    // Term encodings, and transformers that might rewrite an action, see the
    // actions written out, as the general road does.
    bool kept = true;
    for (const auto& transformer : m_command_transformers) kept = kept && transformer->keeps_every_action();
    if (m_direct_actions && !m_encoding && kept) {
        auto ground = run_stored_ground_actions(*this, batch);
        if (!ground) return Err(std::move(ground).error());
        if (ground.value()) return {};
    }
    return run_action_batch(batch.to_actions(), failed);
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
    // A rule's rule set is checked here, on the rule as written: the encoded
    // rule that is added later would name its own text in the error. A command
    // may declare a rule set and add rules to it (a prove does), so the rule
    // sets and rules of the commands before a rule count as added.
    struct Declared {
        const std::string* name;
        bool combined;
    };
    std::vector<Declared> declared;
    std::vector<const ResolvedRule*> earlier;
    for (const ResolvedNCommand& r : written) {
        if (const auto* set = std::get_if<AddRulesetCommand>(&r.node)) {
            declared.push_back({&set->name, false});
            continue;
        }
        if (const auto* set = std::get_if<UnstableCombinedRulesetCommand>(&r.node)) {
            declared.push_back({&set->name, true});
            continue;
        }
        const auto* norm = std::get_if<ResolvedNormRule>(&r.node);
        if (norm == nullptr) continue;
        const ResolvedRule& rule = norm->rule;
        std::optional<bool> combined;
        bool exists = false;
        if (auto it = m_rulesets.find(rule.ruleset); it != m_rulesets.end()) {
            combined = it.value().combined;
            exists = it.value().rules.contains(rule.name);
        }
        for (const Declared& d : declared)
            if (*d.name == rule.ruleset) combined = d.combined;
        for (const ResolvedRule* e : earlier) exists = exists || (e->ruleset == rule.ruleset && e->name == rule.name);
        if (auto error = rule_placement_error(rule.ruleset, rule.name, rule.span, combined, exists))
            return Err(std::move(*error));
        earlier.push_back(&rule);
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

