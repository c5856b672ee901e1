// zarnic/core/function_value.h - first-class functions: what `unstable-fn` names.
//
// `(unstable-fn "name" leading-args...)` makes a function value that
// `unstable-app` later applies to the remaining arguments. The name is resolved
// once, when the rule or expression holding it is prepared, into a
// ResolvedFunction: a constructor or custom function table of the e-graph, or
// the external functions of one primitive in every call context. The function
// sort of the `unstable-fn` call (its output sort) gives the value's signature.
//
// Applying a value in a call context (see `function_value_of`):
//   constructor: looked up, created when absent, in Write and Full;
//   function:    looked up in Read and Full;
//   primitive:   the context's external function;
// anywhere else the value's panic function runs, asking for a naive rule.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ordered.h"
#include "common/result.h"
#include "zarnic/bridge/table_action.h"
#include "zarnic/core/engine_error.h"
#include "zarnic/core/exec_context.h"
#include "zarnic/core/resolved.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

class EGraph;
struct FunctionRecord;

//! What a function sort tells function values: the sorts of the arguments that
//! an application supplies, and of its result. Function sorts implement it
//! beside `Sort`.
class FunctionSignatureSort {
public:
    virtual ~FunctionSignatureSort() = default;
    virtual std::span<const SortRef> function_inputs() const = 0;
    virtual const SortRef& function_output() const = 0;
};

//! What a function value calls.
struct FunctionTarget {
    enum class Kind : uint8_t { Constructor, Function, Primitive };
    Kind kind = Kind::Function;
    bridge::TableAction action;  //!< Constructor, Function
    std::array<std::optional<ExternalFunctionId>, primitive_context_count> context_ids;  //!< Primitive
};

struct ResolvedFunction {
    FunctionTarget id;
    //! The sorts of the leading arguments that the `unstable-fn` call supplies.
    std::vector<SortRef> partial_arcsorts;
    std::string name;
    //! Runs when the value is applied where its target may not be called.
    ExternalFunctionId panic_id;

    //! Same target, name and leading sorts (by name).
    friend bool operator==(const ResolvedFunction& a, const ResolvedFunction& b);
};

//! The panic message of a value of `name` applied in the wrong context.
std::string wrong_context_message(std::string_view name);

//! What a target of the `unstable-fn` call `call` must take and give: the
//! sorts of the call's leading arguments, then the inputs of its function sort,
//! then that sort's output. None when the call's output is not a function sort.
std::optional<std::vector<SortRef>> function_value_signature(const TypeInfo& type_info,
                                                             const SpecializedPrimitive& call);

//! The primitives registered under `name` that accept `signature` (argument
//! sorts, then the result), in registration order.
std::vector<const PrimitiveWithId*> primitives_accepting(const TypeInfo& type_info, std::string_view name,
                                                         const std::vector<SortRef>& signature);

//! Resolves `name` for the `unstable-fn` call `call` (its inputs: the name's
//! String sort, then the leading arguments; its output: a function sort).
//! `context` and `span` go into the type errors of primitive names.
Result<ResolvedFunction, EngineError> resolve_function_value(const bridge::BackendEGraph& backend,
                                                             const OrderedMap<std::string, FunctionRecord>& functions,
                                                             const TypeInfo& type_info, std::string_view name,
                                                             const SpecializedPrimitive& call,
                                                             ExternalFunctionId panic_id, PrimitiveContext context,
                                                             const RuleSpan& span);

//! Resolves `name` for the `unstable-fn` call `call` in `context` (with the
//! panic function of its wrong-context message) and interns the result as a
//! base value of its own type.
Result<Value, EngineError> intern_function_value(EGraph& egraph, const std::string& name,
                                                 const SpecializedPrimitive& call, PrimitiveContext context,
                                                 const RuleSpan& span);
//! The column type of interned resolved functions (registered on first use).
bridge::ColumnTy function_value_column(EGraph& egraph);

//! Resolves the name of every `unstable-fn` call of `expr` (in context Full),
//! interns each ResolvedFunction as a base value bound to a fresh variable
//! (appended to `bindings`) and puts the variable in place of the name. For
//! expressions evaluated directly (ExecContext::eval_resolved).
Result<ResolvedExpr, EngineError> resolve_function_literals(EGraph& egraph, const ResolvedExpr& expr,
                                                            Bindings& bindings);

//! The backend's form of a value of `f` that holds `stored_args`.
bridge::FunctionValue function_value_of(const ResolvedFunction& f, std::vector<Value> stored_args);

}  // namespace tovelin::zarnic::core

namespace tovelin::zarnic {

template <>
struct InternTraits<core::ResolvedFunction> {
    static uint64_t hash(const core::ResolvedFunction& f);
    static bool eq(const core::ResolvedFunction& a, const core::ResolvedFunction& b) { return a == b; }
};

template <>
std::string BaseValueTraits<core::ResolvedFunction>::print(const core::ResolvedFunction& f);

}  // namespace tovelin::zarnic
