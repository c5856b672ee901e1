// zarnic/core/sort/function_sort.cpp - function sorts, unstable-fn and unstable-app.
#include "zarnic/core/sort/function_sort.h"

#include "zarnic/bridge/backend.h"
#include "zarnic/core/atom_typing.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/term_dag.h"
#include "zarnic/database/container_values.h"

namespace tovelin::zarnic {
// The header declares this instantiation extern, so sources that include it rely on the one
// definition emitted here.
template class ContainerStore<core::FunctionContents>;
}  // namespace tovelin::zarnic

namespace tovelin::zarnic::core {

namespace te = type_errors;

namespace function_sort {
namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;

// Primitives are compared by their ids across the contexts, table functions by table id alone.
// FunctionContents::hash reads the same fields, so the two must change together.
bool same_target(const FunctionTarget& a, const FunctionTarget& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == FunctionTarget::Kind::Primitive) return a.context_ids == b.context_ids;
    return a.action.table == b.action.table;
}

// Builds a set holding one unsatisfiable constraint, which quotes the whole unstable-fn atom for
// the error.
SortConstraints arity_mismatch(const RuleSpan& span, std::span<const SortTerm> args, size_t expected) {
    SortConstraints out;
    out.add(SortConstraint::unsatisfiable(ArityMismatch<SortTerm>{
        GenericAtom<SortTerm>{span, AtomHead::called("unstable-fn"), {args.begin(), args.end()}}, expected}));
    return out;
}

//! The typing of (unstable-fn "name" leading-args...) for the function sort F:
//! the result has sort F, and the leading arguments take the sorts that the
//! named table function or primitive gives them.
struct FunctionReferenceTyping final : AtomTyping {
    RuleSpan span;
    std::shared_ptr<const FunctionSort> fn;
    SortRef fn_ref;

    FunctionReferenceTyping(RuleSpan span, std::shared_ptr<const FunctionSort> fn, SortRef fn_ref)
        : span(std::move(span)), fn(std::move(fn)), fn_ref(std::move(fn_ref)) {}

    void atom_constraints(std::span<const SortTerm> args, SortTerms& terms, const TypeInfo& info,
                          SortConstraints& into) const override {
        // The constraints are built in a separate set and appended whole, so a mismatch found late
        // never leaves the caller with some of the ordinary constraints beside it.
        into.append(constraints(args, terms, info));
    }

    // What the call adds, all of it or one arity or function mismatch alone.
    SortConstraints constraints(std::span<const SortTerm> args, SortTerms& terms, const TypeInfo& info) const {
        // args holds the name first and the result last, so two terms is the least a call can
        // have.
        if (args.size() < 2) return arity_mismatch(span, args, 2);
        // For (unstable-fn "f" x) the terms are "f", x and the result: size 3, so k is 1.
        const size_t k = args.size() - 2;  // leading arguments
        SortConstraints out;
        out.fixed(args.back(), fn_ref);
        const AtomArg& a0 = args[0].arg();
        // The target can be looked up during typing only when the name is a string literal; a
        // variable leaves both lookups empty.
        const bool named = a0.kind() == AtomArg::Kind::Literal && a0.literal().kind() == Literal::Kind::String;
        const std::string name = named ? a0.literal().as_string() : std::string();
        const FuncTypeRef* table = named ? info.func_type(name) : nullptr;
        std::span<const PrimitiveWithId> prims = named ? info.primitives(name) : std::span<const PrimitiveWithId>();
        // With no known target, only the result sort and a String sort for the name are required;
        // the leading arguments stay unconstrained.
        if (table == nullptr && prims.empty()) {
            const SortRef* string_sort = info.sort("String");
            if (string_sort) out.fixed(args[0], *string_sort);
            return out;
        }
        // A table function takes precedence over primitives of the same name.
        if (table != nullptr) {
            const FuncType& f = **table;
            // Leading arguments and the sort's inputs must together fill the table's inputs. A
            // table of 3 inputs under a sort of 1 input needs k = 2. This check also keeps
            // f.input[k + i] in range below.
            if (fn->function_inputs().size() + k != f.input.size()) return arity_mismatch(span, args, f.input.size() + 2);
            std::span<const SortRef> expected = fn->function_inputs();
            bool fits = f.output->name() == fn->function_output()->name();
            // The sort's inputs are matched against the table's last inputs, since the leading
            // arguments take the first k. Sorts are compared by name.
            for (size_t i = 0; i < expected.size(); ++i) fits = fits && f.input[k + i]->name() == expected[i]->name();
            if (!fits) {
                auto types = std::make_shared<te::FunctionTypeMismatch>(te::FunctionTypeMismatch{
                    fn->function_output(), {expected.begin(), expected.end()}, f.output,
                    {f.input.begin() + static_cast<ptrdiff_t>(k), f.input.end()}});
                SortConstraints mismatch;
                mismatch.add(SortConstraint::unsatisfiable(FunctionMismatch{std::move(types)}));
                return mismatch;
            }
            // The offset of 1 skips the function name.
            for (size_t i = 0; i < k; ++i) out.fixed(args[1 + i], f.input[i]);
            return out;
        }
        // A primitive name may have several overloads. Each becomes one alternative, the
        // conjunction of its own typing with the sorts this function sort demands.
        std::vector<SortConstraintPtr> alternatives;
        for (const PrimitiveWithId& p : prims) {
            // Rebuilds the terms of a full call of the primitive: the leading arguments without
            // name and result, then fresh variables for the remaining inputs and the output. For
            // "+" with one leading x and a sort (i64) to i64, that is x, v0, v1, with v0 and v1
            // fixed to i64.
            std::vector<SortTerm> call_args(args.begin() + 1, args.end() - 1);
            SortConstraints alt;
            std::vector<SortRef> tail(fn->function_inputs().begin(), fn->function_inputs().end());
            tail.push_back(fn->function_output());
            for (size_t j = 0; j < tail.size(); ++j) {
                // The variable name carries the target, the function sort and the position but not
                // the overload, so the alternatives reuse the same names. Each use fixes the same
                // sort, tail[j].
                SortTerm fresh = terms.own(AtomArg::var(span, "__unstable_fn_target_" + name + "_" +
                                                                  std::string(fn->name()) + "_arg_" + std::to_string(j)));
                call_args.push_back(fresh);
                alt.fixed(fresh, tail[j]);
            }
            p.primitive->type_constraints(span)->atom_constraints(call_args, terms, info, alt);
            alternatives.push_back(SortConstraint::all_of(std::move(alt)));
        }
        if (alternatives.size() == 1) {
            out.add(std::move(alternatives[0]));
        } else {
            // Exactly one overload must fit, so a call that suits several is not settled by
            // registration order.
            out.add(SortConstraint::exactly_one(std::move(alternatives)));
        }
        return out;
    }
};

//! unstable-fn and unstable-app: the function sort's own primitives.
class FunctionPrimitive final : public Primitive {
public:
    enum class Kind : uint8_t { Make, Apply };
    FunctionPrimitive(Kind kind, std::shared_ptr<const FunctionSort> fn, SortRef fn_ref)
        : m_kind(kind), m_fn(std::move(fn)), m_fn_ref(std::move(fn_ref)) {}

    std::string_view name() const override { return m_kind == Kind::Make ? "unstable-fn" : "unstable-app"; }
    // Make needs a typing that looks up the named target; Apply has a fixed signature of the
    // function value, the inputs, then the output.
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override {
        if (m_kind == Kind::Make) return std::make_unique<FunctionReferenceTyping>(span, m_fn, m_fn_ref);
        std::vector<SortRef> sorts = {m_fn_ref};
        sorts.insert(sorts.end(), m_fn->function_inputs().begin(), m_fn->function_inputs().end());
        sorts.push_back(m_fn->function_output());
        return std::make_unique<FixedSignature>("unstable-app", std::move(sorts), span);
    }
    std::optional<Value> apply(ExecutionState& state, PrimitiveContext ctx, Args args) const override {
        if (args.empty()) throw InternalError("wrong number of arguments");
        if (m_kind == Kind::Make) {
            FunctionContents c;
            // At run time the first argument is no longer the string that typing saw but a base
            // value wrapping the resolved function.
            c.function = state.base_values().unwrap<ResolvedFunction>(args[0]);
            // Noted before the value is interned, so inner_sorts already lists these sorts once
            // the value exists.
            m_fn->note_partial_sorts(c.function.partial_arcsorts);
            // Taking the smaller count keeps args and arg_sorts equally long, as rebuild_contents
            // and inner_values index both with one position.
            const size_t k = std::min(c.function.partial_arcsorts.size(), args.size() - 1);
            c.args.assign(args.begin() + 1, args.begin() + 1 + static_cast<ptrdiff_t>(k));
            c.arg_sorts.assign(c.function.partial_arcsorts.begin(),
                               c.function.partial_arcsorts.begin() + static_cast<ptrdiff_t>(k));
            return intern_contents(state, c);
        }
        FunctionContents c = contents_of<FunctionContents>(state, args[0]);
        // c is a local copy of the stored contents, so its arguments can be moved out without
        // touching the store.
        bridge::FunctionValue fv = function_value_of(c.function, std::move(c.args));
        // Drops the function value itself and passes on the remaining arguments, in the context of
        // this call.
        return bridge::apply_function_value(fv, state, static_cast<uint32_t>(ctx), args.subspan(1));
    }

private:
    Kind m_kind;
    std::shared_ptr<const FunctionSort> m_fn;
    SortRef m_fn_ref;
};

}  // namespace
}  // namespace function_sort

// arg_sorts is left out, so values that differ only in the recorded sorts are interned as one.
bool operator==(const FunctionContents& a, const FunctionContents& b) {
    return function_sort::same_target(a.function.id, b.function.id) && a.args == b.args && a.function.name == b.function.name;
}

// The name and the argument sorts are not hashed. Equality still compares the name, so this can
// only add collisions and never gives equal contents different hashes.
uint64_t FunctionContents::hash() const {
    DbHasher h;
    h.write_word(static_cast<uint64_t>(function.id.kind));
    if (function.id.kind == FunctionTarget::Kind::Primitive) {
        // Shifting ids by one keeps a context without an id (0) distinct from id 0 (1). Widening
        // comes before the addition.
        for (const auto& id : function.id.context_ids) h.write_word(id ? uint64_t(id->rep) + 1 : 0);
    } else {
        h.write_word(function.id.action.table.rep);
    }
    h.write_word(args.size());
    for (Value v : args) h.write_value(v);
    return h.finish();
}

// Rewrites the arguments in place and reports whether any of them changed.
bool FunctionContents::rebuild_contents(const Canonicaliser& c) {
    bool changed = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // Values of other sorts are not e-class ids. Canonicalising one whose bits happen to equal
        // an id would replace it with an unrelated value.
        if (!holds_ids(*arg_sorts[i])) continue;
        Value v = c.rebuild_val(args[i]);
        changed = changed || v != args[i];
        args[i] = v;
    }
    return changed;
}

// Both registrations are needed: the container store interns the contents, and the base values
// hold the resolved function that unstable-fn unwraps.
void FunctionSort::register_type(bridge::BackendEGraph& backend) const {
    backend.container_values().register_type<FunctionContents>(backend.id_counter(), backend.container_merge());
    backend.base_values().register_type<ResolvedFunction>();
}

// Only the declared inputs count here; the output sort and the recorded leading argument sorts are
// not consulted.
bool FunctionSort::is_eq_container_sort() const {
    for (const SortRef& s : m_inputs)
        if (holds_ids(*s)) return true;
    return false;
}

// Returns a copy taken under the lock, because unstable-fn can extend the list while rules run.
// Two calls may therefore give different answers.
std::vector<SortRef> FunctionSort::inner_sorts() const {
    std::lock_guard lock(m_partial->mu);
    return m_partial->sorts;
}

void FunctionSort::note_partial_sorts(std::span<const SortRef> sorts) const {
    // Values without leading arguments skip the lock altogether.
    if (sorts.empty()) return;
    std::lock_guard lock(m_partial->mu);
    // Each sort is kept once: applications would otherwise grow the list on
    // every match.
    for (const SortRef& s : sorts) {
        bool known = false;
        // Sorts are told apart by name, in a linear scan under the lock that also covers the
        // insertion.
        for (const SortRef& k : m_partial->sorts) known = known || k->name() == s->name();
        if (!known) m_partial->sorts.push_back(s);
    }
}

std::string FunctionSort::debug() const {
    auto names = [](std::span<const SortRef> sorts) {
        std::string out = "[";
        for (size_t i = 0; i < sorts.size(); ++i) out += (i ? ", " : "") + std::string(sorts[i]->name());
        return out + "]";
    };
    return "FunctionSort { name: \"" + m_name + "\", inputs: " + names(m_inputs) + ", output: " +
           std::string(m_output->name()) + ", partial_arcsorts: " + names(inner_sorts()) + " }";
}

void FunctionSort::register_primitives(const SortRef& self, EGraph& egraph) const {
    // The primitives share ownership of the sort through this pointer. The cast is unchecked, so
    // self must point to a FunctionSort.
    auto me = std::static_pointer_cast<const FunctionSort>(std::const_pointer_cast<const Sort>(self));
    egraph.add_primitive(std::make_unique<function_sort::FunctionPrimitive>(function_sort::FunctionPrimitive::Kind::Make, me, self));
    egraph.add_primitive(std::make_unique<function_sort::FunctionPrimitive>(function_sort::FunctionPrimitive::Kind::Apply, me, self));
    register_vec_maps(egraph, self);
    register_multiset_higher_order(egraph, self);
}

// Pairs each leading argument with the sort recorded when the value was made, in argument order.
std::vector<InnerValue> FunctionSort::inner_values(const ContainerValues& containers, Value value) const {
    std::optional<FunctionContents> c = containers.get_val<FunctionContents>(value);
    if (!c) throw InternalError("internal error: " + value.debug() + " is not a stored function value");
    std::vector<InnerValue> out;
    out.reserve(c->args.size());
    for (size_t i = 0; i < c->args.size(); ++i) out.push_back(InnerValue{c->arg_sorts[i], c->args[i]});
    return out;
}

// Rebuilds the call that makes the value: a function named "f" with one leading term x gives
// (unstable-fn "f" x). element_terms must follow the order of the stored arguments, as they are
// appended unchanged.
TermId FunctionSort::reconstruct_termdag_container(const EGraph& egraph, Value value, TermDag& dag,
                                                   std::span<const TermId> element_terms) const {
    std::optional<FunctionContents> c = egraph.backend().container_values().get_val<FunctionContents>(value);
    if (!c) throw InternalError("internal error: " + value.debug() + " is not a stored function value");
    std::vector<TermId> children;
    children.reserve(element_terms.size() + 1);
    children.push_back(dag.lit(Literal::string(c->function.name)));
    children.insert(children.end(), element_terms.begin(), element_terms.end());
    return dag.app("unstable-fn", children);
}

Result<SortRef, TypeError> make_function_sort(const TypeInfo& info, const std::string& name,
                                              const std::vector<Expr>& args, const RuleSpan& span) {
    if (args.size() != 2 || !args[1].is_var())
        return Err(TypeError(te::BadPresortArguments{{"UnstableFn", span}}));
    // The output is resolved before the input list is examined, so an unknown output sort is
    // reported ahead of any fault in the inputs.
    const SortRef* output = info.sort(args[1].var_name());
    if (output == nullptr) return Err(TypeError(te::UndefinedSort{{args[1].var_name(), args[1].span()}}));
    std::vector<SortRef> inputs;
    const Expr& list = args[0];
    // A non-empty input list parses as a call, so its first sort is the call's head: (i64 Math)
    // has head i64 and argument Math, giving the inputs i64, Math.
    if (list.is_call()) {
        std::vector<const Expr*> names;
        names.reserve(list.args().size() + 1);
        // The shape of the whole list is checked before any name is looked up, so a nested
        // expression is reported ahead of an undefined input sort.
        for (const Expr& a : list.args()) {
            if (!a.is_var()) return Err(TypeError(te::BadPresortArguments{{"UnstableFn", a.span()}}));
        }
        std::vector<std::string> sort_names = {list.head()};
        for (const Expr& a : list.args()) sort_names.push_back(a.var_name());
        for (const std::string& n : sort_names) {
            const SortRef* s = info.sort(n);
            if (s == nullptr) return Err(TypeError(te::UndefinedSort{{n, args[1].span()}}));
            inputs.push_back(*s);
        }
    } else if (!(list.is_lit() && list.literal().kind() == Literal::Kind::Unit)) {
        // The unit literal () is the one other accepted form and leaves the inputs empty, which
        // declares a function of no remaining arguments.
        return Err(TypeError(te::BadPresortArguments{{"UnstableFn", list.span()}}));
    }
    return SortRef(std::make_shared<FunctionSort>(name, std::move(inputs), *output));
}

}  // namespace tovelin::zarnic::core
