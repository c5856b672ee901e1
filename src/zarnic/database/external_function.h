// zarnic/database/external_function.h - functions that rule actions call, and their store.
//
// The engine's primitives reach the database as ExternalFunctions: given the
// execution state and the argument Values they return a Value, or nothing when
// they have no result for those arguments (the calling instruction then drops
// the row). The database keeps them under ExternalFunctionIds; a removed
// function's id is handed out again, the most recently freed first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zarnic/database/mask.h"
#include "zarnic/relations/ids.h"

namespace tovelin::zarnic {

class ExecutionState;
class Bindings;

class ExternalFunction {
public:
    virtual ~ExternalFunction() = default;
    virtual std::unique_ptr<ExternalFunction> dyn_clone() const = 0;
    virtual std::optional<Value> invoke(ExecutionState& state, std::span<const Value> args) const = 0;
    //! The calls of one batch: for each row of the walk over `mask` and `args`,
    //! invoke's value appended to `out` (PLACEHOLDER_VALUE at rows that are not
    //! live or have no value, which leave the mask). The default calls invoke
    //! row by row; a function that can take the batch at once does so.
    virtual void invoke_batch(ExecutionState& state, Mask& mask, std::span<const ArgSource> args,
                              std::vector<Value>& out) const;
    //! Whether a copy of the database may hold this very function instead of
    //! a clone: so for a function whose calls change nothing of its own (a
    //! clone of it would behave the same in the copy). The default clones.
    virtual bool shared_by_copies() const { return false; }
    //! Whether what the calls do depends on the order they come in: so for a
    //! function that takes fresh numbers of a counter (a new container value,
    //! a new constructor row) or keeps its calls in order. A pooled run makes
    //! the calls of such a function from one thread, in the order of a serial
    //! run. The default says so; a function of its arguments alone says not.
    virtual bool needs_serial_order() const { return true; }
    //! Whether every value a call gives is one of its arguments or a value
    //! that a stored row holds (a least term, a leader, the larger of two):
    //! a value it gives equal to a fresh number among its arguments is then
    //! that number, which no stored row holds. The default says not.
    virtual bool gives_an_argument_or_stored() const { return false; }
    //! Whether a call whose last argument holds a fresh number gives that
    //! number (a built term's home, when the term is new: no stored row names
    //! it), so that such a call need not be made. The default says not.
    virtual bool gives_its_fresh_last_argument() const { return false; }
    //! Whether each call from now on would only be counted and given a
    //! value, its arguments read no further (a search's collector past the
    //! matches it keeps):
    //! a caller may then hand over how many calls it would make instead,
    //! through count_calls. The default says not.
    virtual bool only_counts() const { return false; }
    //! Counts `n` calls of `arity` arguments each as only_counts allows;
    //! false when they take the function past a bound of its own, so that
    //! the run they belong to is to stop (as a call past it would ask).
    virtual bool count_calls(uint64_t n, size_t arity) const {
        (void)n;
        (void)arity;
        return true;
    }
};

//! An ExternalFunction from a callable optional<Value>(ExecutionState&, span<const Value>).
template <typename F>
std::unique_ptr<ExternalFunction> make_external_function(F f) {
    struct Impl final : ExternalFunction {
        explicit Impl(F fn) : fn(std::move(fn)) {}
        std::unique_ptr<ExternalFunction> dyn_clone() const override { return std::make_unique<Impl>(fn); }
        std::optional<Value> invoke(ExecutionState& s, std::span<const Value> a) const override { return fn(s, a); }
        F fn;
    };
    return std::make_unique<Impl>(std::move(f));
}

//! The database's registered functions; copies clone every function, but
//! share those that are shared_by_copies.
class ExternalFunctions {
public:
    ExternalFunctions() = default;
    ExternalFunctions(const ExternalFunctions& o);
    ExternalFunctions& operator=(const ExternalFunctions& o);
    ExternalFunctions(ExternalFunctions&&) noexcept = default;
    ExternalFunctions& operator=(ExternalFunctions&&) noexcept = default;

    //! Stores `f` under the most recently freed id, else a new one.
    ExternalFunctionId add(std::unique_ptr<ExternalFunction> f);
    //! The same for a function made shared already (a function that copies
    //! share is best made so, with its count in one allocation).
    ExternalFunctionId add_shared(std::shared_ptr<const ExternalFunction> f);
    //! Drops the function and frees its id; an empty slot frees nothing.
    void free(ExternalFunctionId id);
    //! Puts `f` in place of the function at `id`; an id without one stops.
    void replace(ExternalFunctionId id, std::unique_ptr<ExternalFunction> f);
    //! The function; an id without one stops.
    const ExternalFunction& get(ExternalFunctionId id) const;
    bool contains(ExternalFunctionId id) const {
        const auto* f = m_funcs.get(id);
        return f != nullptr && *f != nullptr;
    }

private:
    RecyclingIdMap<ExternalFunctionId, std::shared_ptr<const ExternalFunction>> m_funcs;
};

//! Calls `f` once per live row of the mask from `start` on with no arguments,
//! appending its value (or PLACEHOLDER_VALUE, clearing rows without one).
void call_external_nullary(const ExternalFunction& f, ExecutionState& state, Mask& mask, size_t start,
                           std::vector<Value>& out);

//! One source per argument: a variable's bound column or the constant.
void collect_external_args(ArgSources& sources, std::span<const AtomArg> args, const Bindings& bindings);

//! Binds `out` to f over the batch: a value per row, PLACEHOLDER_VALUE at rows
//! that are not live or have no result (these leave the mask).
void call_external_batch(const ExternalFunction& f, ExecutionState& state, Mask& mask, Bindings& bindings,
                         std::span<const AtomArg> args, Variable out);
//! As above into the already bound column of `out`, writing only live rows.
void call_external_batch_into(const ExternalFunction& f, ExecutionState& state, Mask& mask, Bindings& bindings,
                              std::span<const AtomArg> args, Variable out);

}  // namespace tovelin::zarnic
