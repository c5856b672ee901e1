// zarnic/core/function_value.cpp - resolving the names of function values.
#include "zarnic/core/function_value.h"

#include <ranges>

#include <fmt/format.h>

#include "zarnic/core/call_constraints.h"
#include "zarnic/core/detail/expr_fold.h"
#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::core {

namespace {

// Joins the names with commas for error messages. An empty list gives an empty string, which the
// callers print as ().
std::string sort_names(std::span<const SortRef> sorts) {
    return fmt::format("{}", fmt::join(sorts | std::views::transform([](const SortRef& s) { return s->name(); }), ", "));
}

// Sorts are compared by name, not by pointer. The length test comes first and keeps the index
// within both spans.
bool same_sorts(std::span<const SortRef> a, std::span<const SortRef> b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i]->name() != b[i]->name()) return false;
    return true;
}

EngineError backend_error(std::string message) { return EngineError(engine_errors::Backend{std::move(message)}); }

}  // namespace

// Has to stay in step with InternTraits::hash below, since values that compare equal must hash
// equal. A field added to one comparison belongs in the other.
bool operator==(const ResolvedFunction& a, const ResolvedFunction& b) {
    if (a.id.kind != b.id.kind || a.name != b.name || a.panic_id != b.panic_id ||
        !same_sorts(a.partial_arcsorts, b.partial_arcsorts)) {
        return false;
    }
    // Only the part of the id that fits the kind is compared, as resolve_function_value fills
    // context_ids for primitives and action for tables. Of the action, the table alone counts.
    if (a.id.kind == FunctionTarget::Kind::Primitive) return a.id.context_ids == b.id.context_ids;
    return a.id.action.table == b.id.action.table;
}

std::string wrong_context_message(std::string_view name) {
    return "unstable-fn over `" + std::string(name) +
           "` was applied in a context where its wrapped function is not valid for this call site, if in a rule, "
           "add :naive.";
}

// Builds the full signature the wrapped function must have: the partial arguments, then the
// function sort's inputs, then its output. With inputs (name, A) and an output sort taking B and
// giving C, the result is (A, B, C).
std::optional<std::vector<SortRef>> function_value_signature(const TypeInfo& type_info,
                                                             const SpecializedPrimitive& call) {
    const SortRef* output = type_info.sort(call.output->name());
    const auto* fn_sort = output ? dynamic_cast<const FunctionSignatureSort*>(output->get()) : nullptr;
    // Covers both an output sort that type_info does not know and one that is not a function sort.
    if (fn_sort == nullptr) return std::nullopt;
    std::vector<SortRef> signature;
    // The first input is the function's name, not an argument, so it is skipped. The guard keeps
    // begin() + 1 from passing the end of an empty list.
    if (!call.input.empty()) signature.assign(call.input.begin() + 1, call.input.end());
    signature.insert(signature.end(), fn_sort->function_inputs().begin(), fn_sort->function_inputs().end());
    signature.push_back(fn_sort->function_output());
    return signature;
}

// Filters by signature alone. Whether a primitive has an id for some context is looked at later,
// by resolve_function_value. The result points at the entries themselves, not at copies.
std::vector<const PrimitiveWithId*> primitives_accepting(const TypeInfo& type_info, std::string_view name,
                                                         const std::vector<SortRef>& signature) {
    std::vector<const PrimitiveWithId*> out;
    for (const PrimitiveWithId& p : type_info.primitives(name))
        if (primitive_accepts(p, signature, type_info)) out.push_back(&p);
    return out;
}

Result<ResolvedFunction, EngineError> resolve_function_value(const bridge::BackendEGraph& backend,
                                                             const OrderedMap<std::string, FunctionRecord>& functions,
                                                             const TypeInfo& type_info, std::string_view name,
                                                             const SpecializedPrimitive& call,
                                                             ExternalFunctionId panic_id, PrimitiveContext context,
                                                             const RuleSpan& span) {
    // The signature ends with the output sort whenever there is one, so it is never empty and the
    // size() - 1 and back() below are valid.
    std::optional<std::vector<SortRef>> signature = function_value_signature(type_info, call);
    if (!signature) {
        return Err(backend_error("`unstable-fn` output sort `" + std::string(call.output->name()) +
                                 "` is not a function sort"));
    }
    ResolvedFunction out;
    out.name = std::string(name);
    out.panic_id = panic_id;
    if (!call.input.empty()) out.partial_arcsorts.assign(call.input.begin() + 1, call.input.end());
    // The inputs a target must take: the leading arguments, then the application's.
    const std::span<const SortRef> expected(signature->data(), signature->size() - 1);
    const SortRef& fn_output = signature->back();

    // Tables take precedence over primitives. Once the name is found here, a mismatch is an error
    // and no primitive of the same name is tried.
    if (auto record = functions.find(out.name); record != functions.end()) {
        const FuncTypeRef* type = type_info.func_type(name);
        if (type == nullptr) {
            return Err(backend_error("`unstable-fn` references `" + out.name + "`, which has no resolved type"));
        }
        const FuncType& f = **type;
        // The match is exact by sort name. A table (A, B) -> C fits a partial argument A together
        // with a function sort from B to C.
        if (!same_sorts(expected, f.input) || fn_output->name() != f.output->name()) {
            return Err(backend_error("`unstable-fn` reference `" + out.name + "` expected (" + sort_names(expected) +
                                     ") -> " + std::string(fn_output->name()) + ", found (" + sort_names(f.input) +
                                     ") -> " + std::string(f.output->name())));
        }
        out.id.kind = f.subtype == FunctionSubtype::Constructor ? FunctionTarget::Kind::Constructor
                                                                : FunctionTarget::Kind::Function;
        out.id.action = backend.table_action(record->second.backend_id);
        return out;
    }

    auto unresolved = [&] {
        return Err(EngineError(TypeError(type_errors::UnresolvedPrimitive{{out.name, context, span}})));
    };
    const std::vector<const PrimitiveWithId*> candidates = primitives_accepting(type_info, name, *signature);
    if (candidates.empty()) return unresolved();
    std::optional<PrimitiveContext> ambiguous;
    bool any = false;
    // Each context picks its own primitive, and exactly one candidate may have an id for it. If p
    // has ids for contexts 1 and 2 and q only for 2, context 1 takes p's id and context 2 is a
    // clash.
    for (PrimitiveContext ctx : all_primitive_contexts) {
        std::optional<ExternalFunctionId> chosen;
        bool clash = false;
        for (const PrimitiveWithId* p : candidates) {
            if (!p->id_for(ctx)) continue;
            if (chosen) {
                clash = true;
                break;
            }
            chosen = p->id_for(ctx);
        }
        if (clash) {
            // A later clash overwrites an earlier one, so the error names the last clashing
            // context in iteration order.
            ambiguous = ctx;
            chosen.reset();
        }
        any = any || chosen.has_value();
        // The slot is written even when nothing was chosen, so an empty entry marks a context in
        // which the function has no target.
        out.id.context_ids[static_cast<size_t>(ctx)] = chosen;
    }
    // One clash fails the whole resolution, even if other contexts were settled. This test has to
    // precede the next one, because a clash as the only match leaves any false and would be
    // reported as unresolved.
    if (ambiguous) return Err(EngineError(TypeError(type_errors::AmbiguousPrimitive{{out.name, *ambiguous, span}})));
    // The candidates fit the signature but none has an id in any context. The context parameter
    // only goes into this error: a primitive with an id elsewhere resolves even if that context
    // has none.
    if (!any) return unresolved();
    out.id.kind = FunctionTarget::Kind::Primitive;
    return out;
}

Result<Value, EngineError> intern_function_value(EGraph& egraph, const std::string& name,
                                                 const SpecializedPrimitive& call, PrimitiveContext context,
                                                 const RuleSpan& span) {
    bridge::BackendEGraph& backend = egraph.backend();
    // Registered before resolving, because the id is stored in the resolved function, where it
    // takes part in equality and hashing. function_value_of later hands it on as the fallback.
    ExternalFunctionId panic_id = backend.register_panic_function(wrong_context_message(name));
    TOVELIN_TRY_ASSIGN(ResolvedFunction resolved, resolve_function_value(backend, egraph.functions(),
                                                                         egraph.type_info(), name, call, panic_id,
                                                                         context, span));
    backend.base_values().register_type<ResolvedFunction>();
    return backend.base_values().intern(resolved);
}

bridge::ColumnTy function_value_column(EGraph& egraph) {
    // Registers the type just as intern_function_value does, so neither function depends on the
    // other having run first.
    return bridge::ColumnTy::base_of(egraph.backend().base_values().register_type<ResolvedFunction>());
}

// Replaces the name literal of each unstable-fn call with a fresh variable bound to the interned
// function value. A call unstable-fn("f", x) becomes unstable-fn(v, x), and bindings gains v with
// its value.
Result<ResolvedExpr, EngineError> resolve_function_literals(EGraph& egraph, const ResolvedExpr& expr,
                                                            Bindings& bindings) {
    // A name is resolved when its call is reached, before the call's other
    // arguments, so bindings follow the order of the calls in the text.
    std::optional<EngineError> failed;
    // The is_func test must come first, since primitive() is read only for a head that is not a
    // function.
    auto is_fn = [](const ResolvedExpr& call) {
        return !call.head().is_func() && call.head().primitive().prim_with_id.primitive->name() == "unstable-fn";
    };
    auto enter = [&](const ResolvedExpr& call) -> std::optional<ResolvedExpr> {
        // This callback cannot return an error itself. It stores one in failed, skips all further
        // resolving, and the next leaf or exit callback returns it.
        if (failed || !is_fn(call)) return std::nullopt;
        const ResolvedExpr* first = call.args().empty() ? nullptr : &call.args()[0];
        if (first == nullptr || !first->is_lit() || first->literal().kind() != Literal::Kind::String) {
            // A call without arguments has no span to point at, so the panic span stands in and
            // the message starts without a location.
            const RuleSpan& at = first ? first->span() : RuleSpan::panic();
            failed = backend_error((at.is_panic() ? std::string() : at.to_string()) +
                                   "\nunstable-fn requires a literal string function name");
            return std::nullopt;
        }
        auto v = intern_function_value(egraph, first->literal().as_string(), call.head().primitive(),
                                       PrimitiveContext::Full, first->span());
        if (!v) {
            failed = std::move(v).error();
            return std::nullopt;
        }
        std::string var = egraph.parser().fresh_symbol("unstable_fn_target");
        bindings.emplace_back(var, v.value());
        // The variable takes the sort of the primitive's first input, so the rewritten call still
        // fits its signature.
        return ResolvedExpr::var(first->span(), ResolvedVar{var, call.head().primitive().input.at(0), false});
    };
    auto leaf = [&](const ResolvedExpr& e) -> Result<ResolvedExpr, EngineError> {
        if (failed) return Err(std::move(*failed));
        return e;
    };
    auto exit = [&](const ResolvedExpr& call, std::optional<ResolvedExpr>& target,
                    std::vector<ResolvedExpr> args) -> Result<ResolvedExpr, EngineError> {
        if (failed) return Err(std::move(*failed));
        // The literal was already folded as an ordinary leaf and is overwritten here. Index 0
        // exists, because target is set only when the call has a first argument.
        if (target) args[0] = std::move(*target);
        return ResolvedExpr::call(call.span(), call.head(), std::move(args));
    };
    return detail::fold_expr<ResolvedExpr, EngineError>(expr, enter, leaf, exit);
}

// Turns a resolved function and its stored arguments into the backend's form. The kind numbers 0,
// 1 and 2 stand for constructor, function and primitive. Only the first two carry a table action,
// while a primitive carries its ids per context.
bridge::FunctionValue function_value_of(const ResolvedFunction& f, std::vector<Value> stored_args) {
    bridge::FunctionValue fv;
    fv.stored_args = std::move(stored_args);
    fv.fallback = f.panic_id;
    switch (f.id.kind) {
        case FunctionTarget::Kind::Constructor:
            fv.kind = 0;
            fv.action = f.id.action;
            break;
        case FunctionTarget::Kind::Function:
            fv.kind = 1;
            fv.action = f.id.action;
            break;
        case FunctionTarget::Kind::Primitive:
            fv.kind = 2;
            // Empty entries are copied too, so a position means the same context in both lists.
            fv.mode_funcs.assign(f.id.context_ids.begin(), f.id.context_ids.end());
            break;
    }
    return fv;
}

}  // namespace tovelin::zarnic::core

namespace tovelin::zarnic {

uint64_t InternTraits<core::ResolvedFunction>::hash(const core::ResolvedFunction& f) {
    // Writes the same fields that operator== compares, including the split between context ids and
    // table.
    DbHasher h;
    h.write_word(static_cast<uint64_t>(f.id.kind));
    h.write_str(f.name);
    h.write_word(f.panic_id.rep);
    for (const core::SortRef& s : f.partial_arcsorts) h.write_str(std::string(s->name()));
    if (f.id.kind == core::FunctionTarget::Kind::Primitive) {
        // Shifting by one keeps a missing id apart from id 0: the first writes 0, the second 1.
        for (const auto& id : f.id.context_ids) h.write_word(id ? id->rep + 1ull : 0ull);
    } else {
        h.write_word(f.id.action.table.rep);
    }
    return h.finish();
}

template <>
std::string BaseValueTraits<core::ResolvedFunction>::print(const core::ResolvedFunction& f) {
    // Shows the name only, so values that differ in partial sorts or target print alike.
    return "ResolvedFunction(" + f.name + ")";
}

}  // namespace tovelin::zarnic
