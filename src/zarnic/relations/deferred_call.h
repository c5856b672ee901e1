// zarnic/relations/deferred_call.h - a rule's queued call of an external function.
//
// While the engine builds a rule it may call an external function: the result
// variable is made at once and the call is queued as a DeferredCall. When the
// rule is compiled into a database query, after the rule's variables have been
// mapped to query variables, the queued calls are applied in queue order: each
// translates its arguments through the variable map, adds the call to the query
// builder, and maps its result variable to the query variable the call binds.
#pragma once

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "zarnic/relations/atom_arg.h"

namespace tovelin::zarnic {

//! `RuleVar` is the engine rule's variable id type; `Builder` offers
//! `Variable add_call(ExternalFunctionId func, std::span<const AtomArg> args,
//!                    ExternalFunctionId fallback, std::span<const AtomArg> fallback_args)`.
template <typename RuleVar>
struct DeferredCall {
    std::vector<std::variant<RuleVar, Value>> args;
    ExternalFunctionId func;
    ExternalFunctionId fallback_func;
    RuleVar result;

    //! Adds the call to `builder` and maps `result` to the variable it binds. An
    //! argument variable the map does not hold stops the compilation.
    template <typename Builder>
    void apply(DenseIdMap<RuleVar, AtomArg>& vars, Builder& builder) const {
        absl::InlinedVector<AtomArg, 4> entries;
        for (const auto& a : args) {
            if (const Value* c = std::get_if<Value>(&a)) {
                entries.push_back(AtomArg::constant(*c));
                continue;
            }
            const AtomArg* e = vars.get(std::get<RuleVar>(a));
            TOVELIN_ASSERT(e != nullptr, "deferred call argument without a query variable");
            entries.push_back(*e);
        }
        Variable v = builder.add_call(func, std::span<const AtomArg>(entries.data(), entries.size()), fallback_func,
                                      std::span<const AtomArg>());
        vars.insert(result, AtomArg::var(v));
    }
};

}  // namespace tovelin::zarnic
