// Calls of registered primitives on a new e-graph, for the sort tests.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zarnic/core/egraph.h"
#include "zarnic/core/primitive.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core::testing {

// Runs a registered primitive directly, without a rule or program around it. Arguments are
// interned with val, call picks the entry by name and sorts and invokes it, and read decodes the
// result. All of them work on the one e-graph held here, so a Value has meaning only with the
// object that made it.
class PrimitiveCalls {
public:
    PrimitiveCalls() : m_egraph(EGraph::create()), m_state(m_egraph.backend().db().new_state()) {}

    //! The entry under `name` whose signature has the sorts named in `signature`.
    const PrimitiveWithId& find(const std::string& name, const std::vector<std::string>& signature) {
        for (const PrimitiveWithId& e : m_egraph.type_info().primitives(name)) {
            auto* spec = dynamic_cast<const SpecPrimitive*>(e.primitive.get());
            // A signature lists the argument sorts and then the result sort, so two operands need
            // three names.
            if (spec == nullptr || spec->sorts().size() != signature.size()) continue;
            bool same = true;
            for (size_t i = 0; i < signature.size(); ++i) same = same && spec->sorts()[i]->name() == signature[i];
            if (same) return e;
        }
        throw std::runtime_error("no primitive " + name + " with that signature");
    }

    //! Runs the primitive through its external function of `mode`.
    std::optional<Value> call(const std::string& name, const std::vector<std::string>& signature,
                              const std::vector<Value>& args, PrimitiveContext mode = PrimitiveContext::Pure) {
        const PrimitiveWithId& e = find(name, signature);
        // The primitive must be registered for `mode`, since its id is dereferenced here.
        return m_egraph.backend().db().external_functions().get(*e.context_ids[static_cast<size_t>(mode)]).invoke(
            m_state, args);
    }

    template <typename T>
    Value val(const T& v) {
        return values().intern<T>(v);
    }
    template <typename T>
    T read(Value v) {
        return values().unwrap<T>(v);
    }
    const BaseValues& values() { return m_egraph.backend().base_values(); }
    EGraph& egraph() { return m_egraph; }

private:
    // Must stay declared before m_state, which is built from this e-graph's database.
    EGraph m_egraph;
    ExecutionState m_state;
};

}  // namespace tovelin::zarnic::core::testing
