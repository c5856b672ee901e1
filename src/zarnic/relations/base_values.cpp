// zarnic/relations/base_values.cpp - printing base values and copying the registry.
#include "zarnic/relations/base_values.h"

#include "common/debug_text.h"
#include "common/float_text.h"

namespace tovelin::zarnic {

// Supplies the printed forms of doubles and strings, and copies and prints through the registry. A
// copy keeps the type ids and clones each store under its old id, so an id means the same type in
// both.
template <>
std::string BaseValueTraits<double>::print(const double& v) {
    return float_to_debug(v);
}

template <>
std::string BaseValueTraits<std::string>::print(const std::string& v) {
    return debug_quote(v);
}

BaseValues::BaseValues(const BaseValues& o) : m_type_ids(o.m_type_ids) {
    o.m_stores.for_each([&](BaseValueId id, const std::unique_ptr<ErasedBaseValueStore>& s) {
        if (s) m_stores.insert(id, s->dyn_clone());
    });
}

BaseValues& BaseValues::operator=(const BaseValues& o) {
    // The copy is built in full before it is moved in, so a clone that throws leaves this registry
    // unchanged.
    if (this != &o) *this = BaseValues(o);
    return *this;
}

std::string BaseValues::print_value(BaseValueId id, Value v) const {
    const std::unique_ptr<ErasedBaseValueStore>* slot = m_stores.get(id);
    TOVELIN_ASSERT(slot != nullptr && *slot, "print of a base value type without a store");
    return (*slot)->print_value(v);
}

}  // namespace tovelin::zarnic
