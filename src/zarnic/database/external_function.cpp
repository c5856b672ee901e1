// zarnic/database/external_function.cpp - registration and batched calls of external functions.
#include "zarnic/database/external_function.h"

#include "zarnic/database/bindings.h"
#include "zarnic/database/execution_state.h"
#include "zarnic/relations/pool.h"

namespace tovelin::zarnic {

// The whole map is copied first, so an id names the same slot in the copy as in `o`; the pass
// below then swaps clones in place, without changing any id.
ExternalFunctions::ExternalFunctions(const ExternalFunctions& o) : m_funcs(o.m_funcs) {
    // A function with state of its own is cloned; the rest stay shared.
    m_funcs.for_each_mut([](ExternalFunctionId, std::shared_ptr<const ExternalFunction>& f) {
        // Slots can be null, as `contains` also allows for, so they are skipped. Assigning the
        // clone drops only this copy's reference; `o` keeps its own function.
        if (f && !f->shared_by_copies()) f = f->dyn_clone();
    });
}

ExternalFunctions& ExternalFunctions::operator=(const ExternalFunctions& o) {
    // The clones are made in a temporary, which is then moved in by the defaulted move assignment.
    // If a `dyn_clone` throws, `*this` still holds its old functions.
    if (this != &o) *this = ExternalFunctions(o);
    return *this;
}

ExternalFunctionId ExternalFunctions::add(std::unique_ptr<ExternalFunction> f) {
    return add_shared(std::shared_ptr<const ExternalFunction>(std::move(f)));
}

ExternalFunctionId ExternalFunctions::add_shared(std::shared_ptr<const ExternalFunction> f) {
    ExternalFunctionId id = m_funcs.reserve_slot();
    m_funcs.insert(id, std::move(f));
    return id;
}

void ExternalFunctions::free(ExternalFunctionId id) {
    // An id never handed out frees nothing and leaves the map as it is.
    if (contains(id)) m_funcs.take(id);
}

void ExternalFunctions::replace(ExternalFunctionId id, std::unique_ptr<ExternalFunction> f) {
    TOVELIN_ASSERT(contains(id), "replacement of an external function that is not registered");
    // The id stays the same, so callers that hold it reach the new function from their next `get`.
    m_funcs.insert(id, std::move(f));
}

const ExternalFunction& ExternalFunctions::get(ExternalFunctionId id) const {
    TOVELIN_ASSERT(contains(id), "call of an external function that is not registered");
    // The reference carries no ownership: a `free` or `replace` of this id can end the function's
    // life unless another copy shares it.
    return **m_funcs.get(id);
}

void call_external_nullary(const ExternalFunction& f, ExecutionState& state, Mask& mask, size_t start,
                           std::vector<Value>& out) {
    // One value is pushed per row, live or not, so `out` must hold `start` values on entry for
    // `out[r]` to belong to row r. With start 0 and four rows, row 1 not live and row 2 without a
    // result, `out` gets value, placeholder, placeholder, value, and rows 0 and 3 stay live.
    for (size_t r = start; r < mask.len(); ++r) {
        if (!mask.is_live(r)) {
            out.push_back(PLACEHOLDER_VALUE);
            continue;
        }
        std::optional<Value> v = f.invoke(state, {});
        if (v) {
            out.push_back(*v);
        } else {
            out.push_back(PLACEHOLDER_VALUE);
            mask.clear_row(r);
        }
    }
}

// Sources are appended in argument order after what `sources` already holds; both callers here
// pass an empty list.
void collect_external_args(ArgSources& sources, std::span<const AtomArg> args, const Bindings& bindings) {
    sources.reserve(sources.size() + args.size());
    for (const AtomArg& a : args)
        sources.push_back(a.is_var() ? ArgSource::of_column(bindings.get(a.variable())) : ArgSource::of_const(a.value()));
}

void ExternalFunction::invoke_batch(ExecutionState& state, Mask& mask, std::span<const ArgSource> args,
                                    std::vector<Value>& out) const {
    MaskWalk(mask, args).collect_into(out, [&](std::span<const Value> row) { return invoke(state, row); });
}

void call_external_batch(const ExternalFunction& f, ExecutionState& state, Mask& mask, Bindings& bindings,
                         std::span<const AtomArg> args, Variable out) {
    std::vector<Value> column = take_value_vec();
    column.reserve(mask.len());
    // A call without arguments goes straight to `invoke` row by row, so an override of
    // `invoke_batch` is not used for it.
    if (args.empty()) {
        call_external_nullary(f, state, mask, 0, column);
    } else {
        ArgSources sources;
        collect_external_args(sources, args, bindings);
        f.invoke_batch(state, mask, sources, column);
    }
    bindings.insert(out, column);
    release_value_vec(std::move(column));
}

void call_external_batch_into(const ExternalFunction& f, ExecutionState& state, Mask& mask, Bindings& bindings,
                              std::span<const AtomArg> args, Variable out) {
    // The column is out of the bindings while the calls run, until `put_back`; an unbound `out`
    // throws before any call is made.
    std::optional<TakenColumn> taken = bindings.take(out);
    if (!taken) throw InternalError("out_var must be bound");
    ArgSources sources;
    collect_external_args(sources, args, bindings);
    // This calls `invoke` for the rows even where the function overrides `invoke_batch`, which can
    // only append to a column.
    MaskWalk(mask, sources).write_into(taken->column, [&](std::span<const Value> row) { return f.invoke(state, row); });
    bindings.put_back(std::move(*taken));
}

}  // namespace tovelin::zarnic
