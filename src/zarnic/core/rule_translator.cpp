// zarnic/core/rule_translator.cpp - compiling core rules; one-off actions, run directly or as a rule.
#include "zarnic/core/rule_translator.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "common/flat_hash.h"
#include "common/internal_error.h"
#include "common/interrupt.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/function_value.h"
#include "zarnic/core/literal_value.h"
#include "zarnic/core/lower_rule.h"
#include "zarnic/core/rule_mapping.h"
#include "zarnic/frontend/print_tree.h"

namespace tovelin::zarnic::core {

namespace {

const FunctionRecord& function_of(const EGraph& egraph, const ResolvedCall& head) {
    auto it = egraph.functions().find(head.func_type()->name);
    if (it == egraph.functions().end()) {
        throw InternalError("internal error: rule names an undeclared function " + head.func_type()->name);
    }
    return it->second;
}

std::string rule_span_text(const RuleSpan& span) { return span.kind() == RuleSpan::Kind::Panic ? std::string() : span.to_string(); }

//! The order in which the query's atoms become the rule's atoms and steps,
//! in `order`; false (and `order` left empty) when that is the order they
//! are written in. Every table atom is joined before the first step runs, so
//! only the steps of primitives are ordered: a primitive that reads the
//! result of one written after it waits until that one is placed, and the
//! others keep their places. Ungrounded, naming the input, when a primitive
//! reads a variable that nothing binds.
Result<bool, EngineError> order_query(const std::vector<CoreAtom>& atoms, std::vector<uint32_t>& order) {
    // One primitive alone reads only what the table atoms bind.
    size_t primitives = 0;
    size_t terms = 0;
    for (const CoreAtom& atom : atoms) {
        primitives += !atom.head->is_func();
        terms += atom.args.size();
    }
    if (primitives < 2) return false;
    FlatHashSet<AtomTermView, AtomTermViewHash> bound;
    bound.reserve(terms);
    for (const CoreAtom& atom : atoms)
        if (atom.head->is_func())
            for (const AtomTerm& a : atom.args)
                if (a.is_var()) bound.insert(AtomTermView::of(a));
    // The first input of the atom that nothing has bound so far.
    auto unbound_input = [&](const CoreAtom& atom) -> const AtomTerm* {
        for (size_t i = 0; i + 1 < atom.args.size(); ++i)
            if (atom.args[i].is_var() && !bound.contains(AtomTermView::of(atom.args[i]))) return &atom.args[i];
        return nullptr;
    };
    auto place = [&](uint32_t i) {
        order.push_back(i);
        const CoreAtom& atom = atoms[i];
        if (!atom.args.empty() && atom.args.back().is_var()) bound.insert(AtomTermView::of(atom.args.back()));
    };
    std::vector<uint32_t> waiting;
    bool moved = false;
    order.reserve(atoms.size());
    for (uint32_t i = 0; i < atoms.size(); ++i) {
        if (!atoms[i].head->is_func() && unbound_input(atoms[i]) != nullptr) {
            waiting.push_back(i);
            moved = true;
            continue;
        }
        place(i);
        if (atoms[i].head->is_func()) continue;
        // The result may be the last input that waiting primitives lack; the
        // first of them to be ready goes next, each in turn.
        for (size_t w = 0; w < waiting.size();) {
            if (unbound_input(atoms[waiting[w]]) != nullptr) {
                ++w;
                continue;
            }
            place(waiting[w]);
            waiting.erase(waiting.begin() + static_cast<ptrdiff_t>(w));
            w = 0;
        }
    }
    if (!waiting.empty()) {
        const AtomTerm& input = *unbound_input(atoms[waiting.front()]);
        return Err(EngineError(TypeError(type_errors::Ungrounded{{input.var.name, input.span}})));
    }
    if (!moved) order.clear();
    return moved;
}

}  // namespace

RuleTranslator::RuleTranslator(bridge::RuleBuilder builder, EGraph& egraph, bool allow_reads)
    : m_builder(std::move(builder)), m_egraph(&egraph), m_allow_reads(allow_reads) {}

bridge::QueryEntry RuleTranslator::entry_of(AtomTermView term) {
    // One probe per term: a term seen for the first time takes its slot here
    // and gets its entry below (a failure below drops the slot again).
    auto [it, fresh] = m_entries.try_emplace(term);
    if (!fresh) return it->second;
    bridge::QueryEntry e;
    try {
        e = new_entry(term);
    } catch (...) {
        m_entries.erase(it);
        throw;
    }
    it->second = e;
    return e;
}

bridge::QueryEntry RuleTranslator::var_entry_named(const ResolvedVar& var, std::shared_ptr<const std::string> name) {
    TOVELIN_ASSERT(name != nullptr && *name == var.name, "a shared name that is not the variable's");
    auto [it, fresh] = m_entries.try_emplace(AtomTermView::of_var(var));
    if (!fresh) return it->second;
    bridge::QueryEntry e;
    try {
        e = m_builder.new_named_var(var.sort->column_ty(m_egraph->backend()), std::move(name));
    } catch (...) {
        m_entries.erase(it);
        throw;
    }
    it->second = e;
    return e;
}

bridge::QueryEntry RuleTranslator::new_entry(AtomTermView term) {
    bridge::QueryEntry e;
    switch (term.kind) {
        case AtomTerm::Kind::Var:
            e = m_builder.new_named_var(term.var->sort->column_ty(m_egraph->backend()), term.var->name);
            break;
        case AtomTerm::Kind::Literal: {
            const BaseValues& values = m_egraph->backend().base_values();
            e = bridge::QueryEntry::constant(literal_value(values, *term.literal),
                                             literal_column_ty(values, *term.literal));
            break;
        }
        case AtomTerm::Kind::Global: throw InternalError("Globals should have been desugared");
    }
    return e;
}

std::span<const bridge::QueryEntry> RuleTranslator::entries_of(const std::vector<AtomTerm>& terms) {
    m_row.clear();
    m_row.reserve(terms.size() + 1);  // a written row takes its value after its terms
    for (const AtomTerm& t : terms) m_row.push_back(entry(t));
    return m_row;
}

Result<std::span<const bridge::QueryEntry>, EngineError> RuleTranslator::primitive_entries(
    const SpecializedPrimitive& prim, const std::vector<AtomTerm>& terms, PrimitiveContext ctx) {
    std::span<const bridge::QueryEntry> entries = entries_of(terms);
    if (prim.prim_with_id.primitive->name() != "unstable-fn") return entries;
    if (terms.empty() || terms[0].kind != AtomTerm::Kind::Literal || terms[0].literal.kind() != Literal::Kind::String) {
        return Err(EngineError(engine_errors::Backend{"expected a string literal as the first argument to `unstable-fn`"}));
    }
    TOVELIN_TRY_ASSIGN(Value fn, intern_function_value(*m_egraph, terms[0].literal.as_string(), prim, ctx,
                                                       terms[0].span));
    m_row[0] = bridge::QueryEntry::constant(fn, function_value_column(*m_egraph));
    return entries;
}

namespace {

//! The primitive a query atom calls (empty for a table's atom).
std::string_view primitive_name(const CoreAtom& atom) {
    if (!atom.head || atom.head->is_func()) return {};
    return atom.head->primitive().prim_with_id.primitive->name();
}

//! Whether `t` is a variable of the sort named `sort`.
bool var_of_sort(const AtomTerm& t, std::string_view sort) { return t.is_var() && t.var.sort->name() == sort; }

//! The guards of a query that only check that some pair of values differs:
//! (guard o), o the value of (or b1 ... bk) and each bi that of (bool-!= x y),
//! where o and every bi are read nowhere else, in the query or the actions.
//! Per atom: for such a guard, its comparisons (the indexes of their atoms);
//! and whether the atom is an `or` or comparison that a guard stands for.
struct PairGuards {
    std::vector<std::vector<size_t>> comparisons;
    std::vector<bool> folded;
};

PairGuards pair_guards(const std::vector<CoreAtom>& atoms, const std::vector<CoreAction>* actions) {
    PairGuards found;
    std::vector<size_t> guards;
    for (size_t i = 0; i < atoms.size(); ++i)
        if (primitive_name(atoms[i]) == "guard") guards.push_back(i);
    if (guards.empty()) return found;
    // How often each variable is written or read, and the atom each `or` and
    // comparison writes its value to.
    FlatHashMap<std::string_view, uint32_t> uses;
    FlatHashMap<std::string_view, size_t> written_by;
    for (size_t i = 0; i < atoms.size(); ++i) {
        for (const AtomTerm& t : atoms[i].args)
            if (t.is_var()) ++uses[t.var.name];
        const std::string_view p = primitive_name(atoms[i]);
        if ((p == "or" || p == "bool-!=") && !atoms[i].args.empty() && atoms[i].args.back().is_var())
            written_by.emplace(atoms[i].args.back().var.name, i);
    }
    if (actions != nullptr)
        for (const CoreAction& a : *actions) {
            for (const AtomTerm& t : a.terms)
                if (t.is_var()) ++uses[t.var.name];
            if (a.value && a.value->is_var()) ++uses[a.value->var.name];
        }
    // A value read by its one reader alone: written once and read once.
    auto passed_on = [&](const AtomTerm& t) -> std::optional<size_t> {
        if (!var_of_sort(t, "bool") || uses[t.var.name] != 2) return std::nullopt;
        auto w = written_by.find(t.var.name);
        if (w == written_by.end()) return std::nullopt;
        return w->second;
    };
    found.comparisons.resize(atoms.size());
    found.folded.assign(atoms.size(), false);
    for (size_t g : guards) {
        const CoreAtom& guard = atoms[g];
        if (guard.args.size() != 2) continue;
        const std::optional<size_t> o = passed_on(guard.args[0]);
        if (!o || *o > g || primitive_name(atoms[*o]) != "or" || atoms[*o].args.size() < 2) continue;
        const CoreAtom& either = atoms[*o];
        std::vector<size_t> parts;
        for (size_t k = 0; k + 1 < either.args.size(); ++k) {
            const std::optional<size_t> n = passed_on(either.args[k]);
            if (!n || *n > *o || primitive_name(atoms[*n]) != "bool-!=" || atoms[*n].args.size() != 3) break;
            parts.push_back(*n);
        }
        if (parts.size() + 1 != either.args.size()) continue;
        found.folded[*o] = true;
        for (size_t n : parts) found.folded[n] = true;
        found.comparisons[g] = std::move(parts);
    }
    return found;
}

}  // namespace

Result<void, EngineError> RuleTranslator::query(const std::vector<CoreAtom>& atoms, bool include_subsumed,
                                                const std::vector<CoreAction>* actions) {
    const PrimitiveContext ctx = m_allow_reads ? PrimitiveContext::Read : PrimitiveContext::Pure;
    // Room for every term up front: a table of terms that grows hashes them all again.
    size_t terms = m_entries.size();
    for (const CoreAtom& atom : atoms) terms += atom.args.size();
    m_entries.reserve(terms);
    for (const CoreAtom& atom : atoms) TOVELIN_ASSERT(!atom.is_eq(), "an equality atom reached rule compilation");
    std::vector<uint32_t> order;
    TOVELIN_TRY_ASSIGN(const bool reordered, order_query(atoms, order));
    if (reordered) {
        // The terms get their entries in the order they are written, as when
        // no atom moves: the rule's variables and the literals it interns
        // come out the same as a translation in written order would make them.
        for (const CoreAtom& atom : atoms)
            for (const AtomTerm& t : atom.args) (void)entry(t);
    }
    // A guard that some pair of values differs (the rebuild rules of proof
    // mode check so that some column of a row moved) is compared in place,
    // as one check over the pairs, at the guard: not as a call for each
    // comparison, the `or` and the guard, per match. The guard is placed
    // after the comparisons it reads, so their values are bound there.
    const PairGuards pairs = pair_guards(atoms, actions);
    std::vector<bridge::QueryEntry> left, right;
    for (size_t k = 0; k < atoms.size(); ++k) {
        const size_t i = reordered ? order[k] : k;
        const CoreAtom& atom = atoms[i];
        if (!pairs.folded.empty() && pairs.folded[i]) continue;
        if (!pairs.comparisons.empty() && !pairs.comparisons[i].empty()) {
            left.clear();
            right.clear();
            for (size_t n : pairs.comparisons[i]) {
                left.push_back(entry(atoms[n].args[0]));
                right.push_back(entry(atoms[n].args[1]));
            }
            const bridge::QueryEntry out = entry(atom.args[1]);
            m_builder.query_any_not_equal(left, right, out,
                                          literal_value(m_egraph->backend().base_values(), Literal::unit()));
            continue;
        }
        if (atom.head->is_func()) {
            const std::span<const bridge::QueryEntry> entries = entries_of(atom.args);
            const FunctionRecord& f = function_of(*m_egraph, *atom.head);
            auto added = m_builder.query_table(f.backend_id, entries,
                                               include_subsumed ? std::nullopt : std::optional<bool>(false));
            if (!added) throw InternalError("internal error: " + added.error().chain());
        } else {
            // The primitive's entries are its terms' (the terms are entered once).
            const SpecializedPrimitive& prim = atom.head->primitive();
            if (prim.prim_with_id.primitive->is_value_inequality() && atom.args.size() == 3) {
                // Compared in place: a call per match costs far more, and
                // the congruence, rebuild and union-find rules of proof mode
                // drop most of their matches here.
                const std::span<const bridge::QueryEntry> entries = entries_of(atom.args);
                m_builder.query_not_equal(entries[0], entries[1], entries[2],
                                          literal_value(m_egraph->backend().base_values(), Literal::unit()));
                continue;
            }
            Value missing;
            if (const std::string_view read = prim.prim_with_id.primitive->keyed_read(missing); !read.empty()) {
                auto it = m_egraph->functions().find(std::string(read));
                if (it == m_egraph->functions().end())
                    throw InternalError("internal error: a primitive reads the undeclared function " + std::string(read));
                const FunctionRecord& f = it->second;
                const std::span<const bridge::QueryEntry> entries = entries_of(atom.args);
                if (entries.size() != f.schema->input.size() + 1)
                    throw InternalError("internal error: a keyed read with the wrong number of arguments");
                m_builder.query_lookup_or(f.backend_id, entries.first(entries.size() - 1), entries.back(), missing);
                continue;
            }
            ExternalFunctionId id = prim.prim_with_id.external_id(ctx);
            TOVELIN_TRY_ASSIGN(const std::span<const bridge::QueryEntry> entries,
                               primitive_entries(prim, atom.args, ctx));
            m_builder.query_primitive(id, entries);
        }
    }
    return {};
}

size_t RuleTranslator::action_entries(const std::vector<CoreAction>& actions) {
    size_t terms = 0;
    for (const CoreAction& a : actions) terms += a.terms.size() + 2;  // its terms, its value or variable
    return terms;
}

Result<void, EngineError> RuleTranslator::actions(const std::vector<CoreAction>& actions) {
    const PrimitiveContext ctx = m_allow_reads ? PrimitiveContext::Full : PrimitiveContext::Write;
    m_entries.reserve(m_entries.size() + action_entries(actions));
    for (const CoreAction& a : actions) {
        switch (a.kind) {
            case CoreAction::Kind::Let: {
                std::span<const bridge::QueryEntry> inputs;
                if (a.head->is_func()) {
                    inputs = entries_of(a.terms);
                } else {
                    TOVELIN_TRY_ASSIGN(inputs, primitive_entries(a.head->primitive(), a.terms, ctx));
                }
                bridge::Variable out;
                // The span's text is made only if the message is ever needed;
                // the message's closure takes its span and name as made.
                if (a.head->is_func()) {
                    const FunctionRecord& f = function_of(*m_egraph, *a.head);
                    out = m_builder.lookup(f.backend_id, inputs, bridge::QueryEntry::constant(Value(0), bridge::ColumnTy::id()),
                                           [where = a.span, name = f.decl.name] {
                                               return rule_span_text(where) + ": lookup of function " + name + " failed";
                                           });
                } else {
                    const SpecializedPrimitive& p = a.head->primitive();
                    out = m_builder.call_primitive(
                        p.prim_with_id.external_id(ctx), inputs, p.output->column_ty(m_egraph->backend()),
                        [where = a.span, name = std::string(p.prim_with_id.primitive->name())] {
                            return rule_span_text(where) + ": call of primitive " + name + " failed";
                        });
                }
                m_entries.insert_or_assign(AtomTermView::of_var(a.var), bridge::QueryEntry::of_var(out));
                break;
            }
            case CoreAction::Kind::LetTerm: {
                bridge::QueryEntry e = entry(a.terms.at(0));
                m_entries.insert_or_assign(AtomTermView::of_var(a.var), e);
                break;
            }
            case CoreAction::Kind::Set: {
                if (!a.head->is_func()) throw InternalError("runtime primitive set!");
                const FunctionRecord& f = function_of(*m_egraph, *a.head);
                entries_of(a.terms);
                const bridge::QueryEntry value = entry(*a.value);
                m_row.push_back(value);
                m_builder.set(f.backend_id, m_row);
                break;
            }
            case CoreAction::Kind::Change: {
                if (!a.head->is_func()) throw InternalError("runtime primitive change!");
                const FunctionRecord& f = function_of(*m_egraph, *a.head);
                const std::span<const bridge::QueryEntry> key = entries_of(a.terms);
                if (a.change == ChangeKind::Delete) {
                    m_builder.remove(f.backend_id, key);
                } else if (!f.can_subsume) {
                    return Err(EngineError(engine_errors::SubsumeMerge{{f.decl.name, a.span}}));
                } else {
                    m_builder.subsume(f.backend_id, key);
                }
                break;
            }
            case CoreAction::Kind::Union: m_builder.union_(entry(a.terms.at(0)), entry(a.terms.at(1))); break;
            case CoreAction::Kind::Panic: m_builder.panic(a.message); break;
        }
    }
    return {};
}

bridge::RuleId RuleTranslator::build() && { return std::move(m_builder).build(); }

namespace {

//! Whether the lowered actions of a one-off rule can run without the rule:
//! lookups, primitive calls, writes and unions of plain terms.
bool runs_directly(const std::vector<CoreAction>& actions) {
    auto plain = [](const AtomTerm& t) { return t.kind != AtomTerm::Kind::Global; };
    for (const CoreAction& a : actions) {
        if (!std::all_of(a.terms.begin(), a.terms.end(), plain)) return false;
        switch (a.kind) {
            case CoreAction::Kind::Let:
                if (!a.head->is_func() && a.head->primitive().prim_with_id.primitive->name() == "unstable-fn") return false;
                break;
            case CoreAction::Kind::LetTerm:
            case CoreAction::Kind::Union: break;
            case CoreAction::Kind::Set:
                if (!a.head->is_func() || !plain(*a.value)) return false;
                break;
            case CoreAction::Kind::Change:
            case CoreAction::Kind::Panic: return false;
        }
    }
    return true;
}

}  // namespace

Result<void, EngineError> EGraph::run_actions_directly(const std::vector<CoreAction>& actions,
                                                    std::span<const size_t> group_starts) {
    // The run does what the one-off rule of these actions does, in its order:
    // the literals are interned and the panic functions of its lookups and
    // calls registered as the rule is built, then each action runs once on
    // one match, then the writes are merged and the panic functions freed.
    // Each group's literals are interned as the run reaches the group, as its
    // own one-off rule would intern them after the groups before it ran.
    const BaseValues& base = m_backend->base_values();
    // The variables bound so far, by name and sort name (as variables compare);
    // a variable bound again takes its new value. A nested term lowers to one
    // action per level, so this is looked up once per level.
    FlatHashMap<std::pair<std::string_view, std::string_view>, Value> bound;
    bound.reserve(actions.size());
    auto key_of = [](const ResolvedVar& v) { return std::pair(std::string_view(v.name), v.sort->name()); };
    std::vector<Value> literals;
    auto intern_literals = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            const CoreAction& a = actions[i];
            for (const AtomTerm& t : a.terms)
                if (t.kind == AtomTerm::Kind::Literal) literals.push_back(literal_value(base, t.literal));
            if (a.kind == CoreAction::Kind::Set && a.value->kind == AtomTerm::Kind::Literal)
                literals.push_back(literal_value(base, a.value->literal));
        }
    };
    // Where each group after the first starts (the first one's literals are interned now).
    size_t next_group = 0;
    while (next_group < group_starts.size() && group_starts[next_group] == 0) ++next_group;
    intern_literals(0, next_group < group_starts.size() ? group_starts[next_group] : actions.size());
    std::vector<ExternalFunctionId> panics;
    for (const CoreAction& a : actions) {
        if (a.kind != CoreAction::Kind::Let) continue;
        if (a.head->is_func()) {
            const FunctionRecord& f = function_of(*this, *a.head);
            if (m_backend->function(f.backend_id).default_value.tag != bridge::DefaultValue::Tag::NoDefault) continue;
            panics.push_back(m_backend->register_lazy_panic_function([where = a.span, name = f.decl.name] {
                return rule_span_text(where) + ": lookup of function " + name + " failed";
            }));
        } else {
            panics.push_back(m_backend->register_lazy_panic_function(
                [where = a.span, name = std::string(a.head->primitive().prim_with_id.primitive->name())] {
                    return rule_span_text(where) + ": call of primitive " + name + " failed";
                }));
        }
    }
    size_t next_literal = 0;
    auto value_of = [&](const AtomTerm& t) -> Value {
        if (t.kind == AtomTerm::Kind::Literal) return literals[next_literal++];
        if (auto it = bound.find(key_of(t.var)); it != bound.end()) return it->second;
        throw InternalError("internal error: an action reads the unbound variable " + t.var.name);
    };
    auto run = m_backend->run_staged([&](ExecutionState& state) {
        const Value ts = Value::from_index(m_backend->current_timestamp().index());
        size_t next_panic = 0;
        std::vector<Value> args;
        for (size_t i = 0; i < actions.size(); ++i) {
            if (next_group < group_starts.size() && group_starts[next_group] == i) {
                size_t end = actions.size();
                while (++next_group < group_starts.size()) {
                    if (group_starts[next_group] > i) {
                        end = group_starts[next_group];
                        break;
                    }
                }
                intern_literals(i, end);
            }
            const CoreAction& a = actions[i];
            args.clear();
            for (const AtomTerm& t : a.terms) args.push_back(value_of(t));
            switch (a.kind) {
                case CoreAction::Kind::Let: {
                    std::optional<Value> out;
                    const bool has_panic = !a.head->is_func() ||
                                           m_backend->function(function_of(*this, *a.head).backend_id).default_value.tag ==
                                               bridge::DefaultValue::Tag::NoDefault;
                    if (a.head->is_func()) {
                        out = m_backend->table_action(function_of(*this, *a.head).backend_id).lookup_or_default(state, args);
                    } else {
                        out = state.call_external_func(a.head->primitive().prim_with_id.external_id(PrimitiveContext::Full),
                                                       args);
                    }
                    const size_t panic = has_panic ? next_panic++ : 0;
                    if (!out) {
                        // The rule's one match stops here, as the panic function stops the rule.
                        (void)state.call_external_func(panics.at(panic), {});
                        return;
                    }
                    bound.insert_or_assign(key_of(a.var), *out);
                    break;
                }
                case CoreAction::Kind::LetTerm: bound.insert_or_assign(key_of(a.var), args.at(0)); break;
                case CoreAction::Kind::Set: {
                    const bridge::FunctionRecord& f = m_backend->function(function_of(*this, *a.head).backend_id);
                    args.push_back(value_of(*a.value));
                    const bridge::SchemaMath math = f.math();
                    math.write_table_row(args, bridge::RowTail<Value>{ts, math.subsume ? std::optional<Value>(Value(0))
                                                                                      : std::nullopt,
                                                                     std::nullopt});
                    state.stage_insert(f.table, args);
                    break;
                }
                case CoreAction::Kind::Union: {
                    const Value row[3] = {args.at(0), args.at(1), ts};
                    state.stage_insert(m_backend->uf_table(), row);
                    break;
                }
                case CoreAction::Kind::Change:
                case CoreAction::Kind::Panic: throw InternalError("internal error: an action that runs only in a rule");
            }
        }
    });
    for (ExternalFunctionId f : panics) m_backend->free_panic_function(f);
    if (!run) return Err(EngineError(engine_errors::Backend{run.error().chain()}));
    return {};
}

Result<void, EngineError> EGraph::eval_action_groups(std::span<const ResolvedAction> actions) {
    // Each action is lowered alone, as its command's eval_actions lowers it.
    std::vector<CoreAction> flat;
    std::vector<size_t> starts;
    starts.reserve(actions.size());
    for (const ResolvedAction& action : actions) {
        BoundVars bound;
        LoweringContext ctx{m_type_info, bound, m_parser.symbol_gen, true};
        auto lowered = lower_actions(std::span<const ResolvedAction>(&action, 1), ctx);
        if (!lowered) return Err(EngineError(std::move(lowered).error()));
        starts.push_back(flat.size());
        for (CoreAction& a : lowered.value()) flat.push_back(std::move(a));
    }
    if (m_direct_actions && runs_directly(flat)) return run_actions_directly(flat, starts);
    // Actions that need their one-off rules run one by one.
    for (const ResolvedAction& action : actions) {
        if (auto r = eval_actions(std::span<const ResolvedAction>(&action, 1)); !r) return r;
    }
    return {};
}

Result<void, EngineError> EGraph::eval_actions(std::span<const ResolvedAction> actions) {
    BoundVars bound;
    LoweringContext ctx{m_type_info, bound, m_parser.symbol_gen, true};
    auto flat = lower_actions(actions, ctx);
    if (!flat) return Err(EngineError(std::move(flat).error()));
    if (m_direct_actions && runs_directly(flat.value())) return run_actions_directly(flat.value());
    RuleTranslator translator(m_backend->new_rule("eval_actions", false), *this, true);
    auto compiled = translator.actions(flat.value());
    if (!compiled) return compiled;
    bridge::RuleId id = std::move(translator).build();
    auto run = m_backend->run_rules(std::span<const bridge::RuleId>(&id, 1));
    m_backend->free_rule(id);
    if (!run) return Err(EngineError(engine_errors::Backend{run.error().chain()}));
    // A run stopped by the thread's cancellation merged none of the actions'
    // writes: the actions did not happen, and the caller hears so.
    if (run->rule_set_report.stopped) poll_cancellation();
    return {};
}

namespace {

//! The backend rule of a rule of a rule set, run as `mode` asks in an engine
//! that runs rules semi-naively or not (`values_on_demand`: see
//! bridge::RuleBuilder::build_values_on_demand; `lookups_may_fail`: see
//! bridge::RuleBuilder::drop_failed_lookups; `own_writes_old`: see
//! bridge::RuleBuilder::count_own_writes_old; `last_atom_new`: see
//! bridge::RuleBuilder::match_new_through_last_atom).
Result<bridge::RuleId, EngineError> translate_rule(EGraph& egraph, const CoreRule& core, const std::string& name,
                                                   EvalMode mode, bool include_subsumed, bool values_on_demand = false,
                                                   bool lookups_may_fail = false, bool own_writes_old = false,
                                                   bool last_atom_new = false) {
    const bool seminaive = egraph.seminaive() && mode != EvalMode::Naive;
    const bool allow_reads = !egraph.seminaive() || mode != EvalMode::Seminaive;
    bridge::RuleBuilder builder = egraph.backend().new_rule(name, seminaive);
    if (values_on_demand) builder.build_values_on_demand();
    if (lookups_may_fail) builder.drop_failed_lookups();
    if (own_writes_old) builder.count_own_writes_old();
    if (last_atom_new) builder.match_new_through_last_atom();
    RuleTranslator translator(std::move(builder), egraph, allow_reads);
    auto query = translator.query(core.query, include_subsumed, &core.actions);
    if (!query) return Err(std::move(query).error());
    auto actions = translator.actions(core.actions);
    if (!actions) return Err(std::move(actions).error());
    return std::move(translator).build();
}

bool calls_unstable_fn(const std::optional<ResolvedCall>& head) {
    return head && !head->is_func() && head->primitive().prim_with_id.primitive->name() == "unstable-fn";
}

}  // namespace

bool translation_can_wait(const CoreRule& rule) {
    for (const CoreAtom& atom : rule.query)
        if (calls_unstable_fn(atom.head)) return false;
    for (const CoreAction& a : rule.actions) {
        if (a.kind == CoreAction::Kind::Let && calls_unstable_fn(a.head)) return false;
        if (a.kind == CoreAction::Kind::Change && a.change != ChangeKind::Delete) return false;
    }
    return true;
}

void intern_rule_literals(EGraph& egraph, const CoreRule& rule) {
    const BaseValues& values = egraph.backend().base_values();
    auto intern = [&](const AtomTerm& t) {
        if (t.kind == AtomTerm::Kind::Literal) (void)literal_value(values, t.literal);
    };
    for (const CoreAtom& atom : rule.query)
        for (const AtomTerm& t : atom.args) intern(t);
    for (const CoreAction& a : rule.actions) {
        for (const AtomTerm& t : a.terms) intern(t);
        if (a.value) intern(*a.value);
    }
}

Result<void, EngineError> translate_waiting_rules(EGraph& egraph, OrderedMap<std::string, Ruleset>& rulesets,
                                                  const std::string& name, const RuleSpan& span) {
    // Depth first over combined members, in member order, as the rule ids are collected.
    std::vector<std::string> pending{name};
    while (!pending.empty()) {
        const std::string next = std::move(pending.back());
        pending.pop_back();
        auto it = rulesets.find(next);
        if (it == rulesets.end()) return Err(EngineError(engine_errors::NoSuchRuleset{{next, span}}));
        if (it->second.combined) {
            const std::vector<std::string>& members = it->second.members;
            for (auto m = members.rbegin(); m != members.rend(); ++m) pending.push_back(*m);
            continue;
        }
        for (auto r = it.value().rules.begin(); r != it.value().rules.end(); ++r) {
            if (r->second.id != kRuleNotTranslated) continue;
            TOVELIN_TRY_ASSIGN(bridge::RuleId id,
                               translate_rule(egraph, *r->second.rule, r->first, EvalMode::Seminaive, false));
            r.value().id = id;
        }
    }
    return {};
}

Result<std::string, EngineError> EGraph::add_rule(const ResolvedRule& rule) {
    auto core = lower_rule_to_core(rule, m_type_info, m_parser.symbol_gen, true);
    if (!core) return Err(EngineError(std::move(core).error()));
    // A rule whose translation cannot fail is translated when its rule set
    // first runs or is planned: many rule sets of an engine are only ever run
    // through a scheduler, which runs copies of its own, or not at all.
    const bool waits = rule.eval_mode == EvalMode::Seminaive && !rule.include_subsumed && !rule.values_on_demand &&
                       !rule.lookups_may_fail && !rule.own_writes_old && !rule.last_atom_new &&
                       translation_can_wait(core.value());
    bridge::RuleId id = kRuleNotTranslated;
    if (waits) {
        intern_rule_literals(*this, core.value());
    } else {
        TOVELIN_TRY_ASSIGN(id, translate_rule(*this, core.value(), rule.name, rule.eval_mode, rule.include_subsumed,
                                              rule.values_on_demand, rule.lookups_may_fail, rule.own_writes_old,
                                              rule.last_atom_new));
    }
    // A rule the engine refuses leaves no backend rule behind.
    auto refused = [&](EngineError error) -> Result<std::string, EngineError> {
        if (id != kRuleNotTranslated) m_backend->free_rule(id);
        return Err(std::move(error));
    };
    auto it = m_rulesets.find(rule.ruleset);
    const bool found = it != m_rulesets.end();
    if (auto error = rule_placement_error(rule.ruleset, rule.name, rule.span,
                                          found ? std::optional<bool>(it.value().combined) : std::nullopt,
                                          found && it.value().rules.contains(rule.name)))
        return refused(std::move(*error));
    it.value().rules.emplace(rule.name, Ruleset::Rule{std::make_shared<const CoreRule>(std::move(core).value()), id});
    return rule.name;
}

namespace {

std::vector<Fact> translated_surface_facts(const std::vector<ResolvedFact>& facts) {
    std::vector<Fact> out;
    for (const ResolvedFact& f : facts) out.push_back(map_calls_and_vars(f, call_name, var_name));
    return out;
}

}  // namespace

Result<void, EngineError> EGraph::check_facts(const RuleSpan& span, const std::vector<ResolvedFact>& facts) {
    ResolvedRule rule;
    rule.span = span;
    rule.body = facts;
    rule.name = m_parser.fresh_symbol("check_facts");
    rule.ruleset = m_parser.fresh_symbol("check_facts_ruleset");
    auto core = lower_rule_to_core(rule, m_type_info, m_parser.symbol_gen, true);
    if (!core) return Err(EngineError(std::move(core).error()));
    auto matched = std::make_shared<std::atomic<bool>>(false);
    ExternalFunctionId flag = m_backend->db().add_external_function(
        make_external_function([matched](ExecutionState& state, std::span<const Value>) -> std::optional<Value> {
            matched->store(true);
            state.request_stop();
            return Value(0);
        }));
    RuleTranslator translator(m_backend->new_rule("check_facts", false), *this, true);
    auto query = translator.query(core.value().query, true);
    if (!query) {
        m_backend->db().free_external_function(flag);
        return Err(std::move(query).error());
    }
    (void)translator.builder().call_primitive(flag, {}, bridge::ColumnTy::id(),
                                              [] { return std::string("this function will never panic"); });
    bridge::RuleId id = std::move(translator).build();
    auto run = m_backend->run_rules(std::span<const bridge::RuleId>(&id, 1));
    m_backend->free_rule(id);
    m_backend->db().free_external_function(flag);
    if (!run) return Err(EngineError(engine_errors::Backend{run.error().chain()}));
    if (matched->load()) return {};
    return Err(EngineError(engine_errors::CheckFailed{translated_surface_facts(facts), span}));
}

}  // namespace tovelin::zarnic::core

namespace tovelin::zarnic::core {

Result<Value, EngineError> EGraph::eval_resolved_expr(const RuleSpan& span, const ResolvedExpr& expr) {
    const SortRef* unit = m_type_info.sort("Unit");
    if (unit == nullptr) throw InternalError("internal error: the Unit sort is missing");
    const bridge::ColumnTy unit_column = (*unit)->column_ty(*m_backend);

    ResolvedVar result{m_parser.fresh_symbol("eval_resolved_expr"), output_sort(expr), false};
    ResolvedAction bind{ResolvedAction::Let{span, result, expr}};
    BoundVars bound;
    LoweringContext ctx{m_type_info, bound, m_parser.symbol_gen, true};
    auto flat = lower_actions(std::span<const ResolvedAction>(&bind, 1), ctx);
    if (!flat) return Err(EngineError(std::move(flat).error()));

    auto slot = std::make_shared<std::optional<Value>>();
    ExternalFunctionId store = m_backend->db().add_external_function(
        make_external_function([slot](ExecutionState&, std::span<const Value> args) -> std::optional<Value> {
            if (!args.empty()) *slot = args[0];
            return Value(0);
        }));
    RuleTranslator translator(m_backend->new_rule("eval_resolved_expr", false), *this, true);
    auto compiled = translator.actions(flat.value());
    if (!compiled) {
        m_backend->db().free_external_function(store);
        return Err(std::move(compiled).error());
    }
    bridge::QueryEntry value = translator.var_entry(result);
    (void)translator.builder().call_primitive(store, std::span<const bridge::QueryEntry>(&value, 1), unit_column,
                                              [] { return std::string("this function will never panic"); });
    bridge::RuleId id = std::move(translator).build();
    auto run = m_backend->run_rules(std::span<const bridge::RuleId>(&id, 1));
    m_backend->free_rule(id);
    m_backend->db().free_external_function(store);
    if (!run) {
        std::string text;
        print_expr(text, expr);
        return Err(EngineError(
            engine_errors::Backend{"Failed to evaluate expression '" + text + "': " + run.error().chain()}));
    }
    // A stopped run merged none of its writes: the value it stored may name a
    // row that is not there.
    if (run->rule_set_report.stopped) poll_cancellation();
    if (!slot->has_value()) {
        std::string text;
        print_expr(text, expr);
        return Err(EngineError(engine_errors::Backend{"Failed to evaluate expression '" + text + "': it has no value"}));
    }
    return **slot;
}

std::optional<EngineError> rule_placement_error(const std::string& ruleset, const std::string& name,
                                                const RuleSpan& span, std::optional<bool> combined, bool exists) {
    if (!combined) return EngineError(engine_errors::NoSuchRuleset{{ruleset, span}});
    if (*combined) return EngineError(engine_errors::CombinedRuleset{{ruleset, span}});
    if (exists) return EngineError(engine_errors::RuleAlreadyExists{{name, span}});
    return std::nullopt;
}

}  // namespace tovelin::zarnic::core
