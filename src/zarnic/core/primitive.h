// zarnic/core/primitive.h - primitive functions of the rule language.
//
// A primitive is a built-in function of values (`+`, `<`, `to-string`, ...).
// One name may have several implementations, one per signature; each
// registration keeps, per call context, the id of the external function through
// which rules call it, and the type checker chooses among the implementations
// by the sorts of a call and its context. The context says what a call in that
// place may do to tables when it applies a function value: create missing
// constructor rows (Write), read function tables (Read), both (Full) or neither
// (Pure); its value is the sum of its permissions (Write 1, Read 2).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/rule_span.h"
#include "zarnic/database/external_function.h"
#include "zarnic/relations/ids.h"

namespace tovelin::zarnic::bridge {
class BackendEGraph;
}

namespace tovelin::zarnic::core {

class AtomTyping;
class Sort;
class SortTerm;
class SortTerms;
class TypeInfo;
template <typename T, typename V>
class FlatConstraints;

//! Where a primitive call sits: the query or the actions of a seminaive rule
//! (Pure, Write), of any other rule or one-off query (Read, Full).
enum class PrimitiveContext : uint8_t { Pure = 0, Write = 1, Read = 2, Full = 3 };
inline constexpr size_t primitive_context_count = 4;
inline constexpr std::array<PrimitiveContext, primitive_context_count> all_primitive_contexts = {
    PrimitiveContext::Pure, PrimitiveContext::Write, PrimitiveContext::Read, PrimitiveContext::Full};

//! "Pure", "Write", "Read" or "Full".
std::string_view context_name(PrimitiveContext ctx);

class Primitive {
public:
    virtual ~Primitive() = default;

    //! The primitive's name; implementations of one name return the same text.
    virtual std::string_view name() const = 0;
    //! The typing of one call of the primitive at `span`.
    virtual std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const = 0;
    //! Appends the constraints of one call at `span` over `args` (inputs, then
    //! the result): those of type_constraints(span), which a primitive of a
    //! plain signature appends without making it.
    virtual void call_constraints(const RuleSpan& span, std::span<const SortTerm> args, SortTerms& terms,
                                  const TypeInfo& type_info,
                                  FlatConstraints<SortTerm, std::shared_ptr<Sort>>& out) const;
    //! The value-level operation: a value, or none when the primitive is not
    //! defined for these arguments. Runs only through the external functions.
    virtual std::optional<Value> apply(ExecutionState& state, PrimitiveContext ctx,
                                       std::span<const Value> args) const = 0;
    //! Whether what a call does may depend on the calls before it: a call that
    //! may take fresh numbers (a new container value, a new constructor row
    //! made through a function value) does. The default says so; a primitive
    //! whose value comes from its arguments alone says not.
    virtual bool depends_on_call_order() const { return true; }
    //! Whether the primitive takes two values and gives the unit value
    //! exactly when they differ as Values (no value when they are equal): a
    //! query then compares the two instead of calling it.
    virtual bool is_value_inequality() const { return false; }
    //! For a primitive whose value is the output of the row a function holds
    //! for its arguments as key, or `missing` when it holds none: that
    //! function's name (empty for any other). A query then looks the row up
    //! in place instead of calling it.
    virtual std::string_view keyed_read(Value& missing) const {
        (void)missing;
        return {};
    }
    //! For a primitive of two arguments whose value comes from their Values
    //! alone, the function that gives it (null for any other): a batch of
    //! calls runs it row by row, without looking for repeated arguments.
    using ValuePairFn = std::optional<Value> (*)(Value, Value);
    virtual ValuePairFn value_pair_function() const { return nullptr; }
    //! Whether every value a call gives is one of its arguments or a value
    //! that a stored row holds (see ExternalFunction::gives_an_argument_or_stored).
    virtual bool gives_an_argument_or_stored() const { return false; }
    //! Whether a call whose last argument holds a fresh number gives that
    //! number (see ExternalFunction::gives_its_fresh_last_argument).
    virtual bool gives_its_fresh_last_argument() const { return false; }
};

using PrimitiveRef = std::shared_ptr<const Primitive>;

//! Evaluation on literal terms, used to check proofs; only stored here.
class PrimitiveValidator;
using ValidatorRef = std::shared_ptr<const PrimitiveValidator>;

//! One registered implementation of a primitive.
struct PrimitiveWithId {
    PrimitiveRef primitive;
    ValidatorRef validator;  //!< may be null
    //! Per context (by ordinal), the external function that calls the primitive there.
    std::array<std::optional<ExternalFunctionId>, primitive_context_count> context_ids;

    const std::optional<ExternalFunctionId>& id_for(PrimitiveContext ctx) const {
        return context_ids[static_cast<size_t>(ctx)];
    }
    //! The id for `ctx`; stops with "primitive {} is not valid in context {}" without one.
    ExternalFunctionId external_id(PrimitiveContext ctx) const;
};

//! The external function that runs one primitive in one context. The
//! definition is immutable: the functions of every context and every copy of
//! the database share it.
class PrimitiveExternalFunction final : public ExternalFunction {
public:
    PrimitiveExternalFunction(PrimitiveRef definition, PrimitiveContext ctx)
        : m_definition(std::move(definition)), m_ctx(ctx) {}

    std::unique_ptr<ExternalFunction> dyn_clone() const override;
    std::optional<Value> invoke(ExecutionState& state, std::span<const Value> args) const override;
    //! In the pure context a call's value comes from its arguments alone and
    //! changes nothing: rows of the batch whose arguments a row before them
    //! had take that row's value (or lack of one) without a call. The matches
    //! of a join repeat a few argument tuples over many rows (the values of
    //! the atoms the primitive does not read vary beside them).
    void invoke_batch(ExecutionState& state, Mask& mask, std::span<const ArgSource> args,
                      std::vector<Value>& out) const override;
    //! The definition is shared by every clone already, and the context never
    //! changes: copies of an engine hold the one registration.
    bool shared_by_copies() const override { return true; }
    bool needs_serial_order() const override { return m_definition->depends_on_call_order(); }
    bool gives_an_argument_or_stored() const override { return m_definition->gives_an_argument_or_stored(); }
    bool gives_its_fresh_last_argument() const override { return m_definition->gives_its_fresh_last_argument(); }
    PrimitiveContext context() const { return m_ctx; }

private:
    PrimitiveRef m_definition;
    PrimitiveContext m_ctx;
};

//! Registers an external function running `primitive` in `ctx`.
ExternalFunctionId register_primitive_function(bridge::BackendEGraph& backend, PrimitiveRef primitive,
                                               PrimitiveContext ctx);

//! The primitives of the base sorts are described by a static record: name,
//! arity (absent for the variadic ones) and body.
using PrimitiveBodyFn = std::optional<Value> (*)(ExecutionState& state, std::span<const Value> args);
struct PrimitiveSpec {
    std::string_view name;
    std::optional<size_t> arity;  //!< absent: any number of arguments of one sort
    PrimitiveBodyFn body;
};

//! A primitive over a static record and its signature sorts (the argument
//! sorts, then the result; for a variadic one the element sort, then the result).
class SpecPrimitive final : public Primitive {
public:
    SpecPrimitive(const PrimitiveSpec& spec, std::vector<std::shared_ptr<Sort>> sorts);

    std::string_view name() const override { return m_spec->name; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override;
    void call_constraints(const RuleSpan& span, std::span<const SortTerm> args, SortTerms& terms,
                          const TypeInfo& type_info,
                          FlatConstraints<SortTerm, std::shared_ptr<Sort>>& out) const override;
    std::optional<Value> apply(ExecutionState& state, PrimitiveContext ctx,
                               std::span<const Value> args) const override;
    //! Base values only: a value of the arguments alone.
    bool depends_on_call_order() const override { return false; }
    const std::vector<std::shared_ptr<Sort>>& sorts() const { return m_sorts; }
    //! Whether a call whose arguments and result have `sorts` (compared by
    //! name) meets the signature: the answer of solving its constraints.
    bool accepts_sorts(std::span<const std::shared_ptr<Sort>> sorts) const;

private:
    const PrimitiveSpec* m_spec;
    std::vector<std::shared_ptr<Sort>> m_sorts;
};

//! Stops with "wrong number of arguments" unless `args` has `n` entries.
void check_arity(std::span<const Value> args, size_t n);

}  // namespace tovelin::zarnic::core
