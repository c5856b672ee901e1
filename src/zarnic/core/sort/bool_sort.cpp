// zarnic/core/sort/bool_sort.cpp - primitives of the bool sort.
//
// A boolean is the Value 1 (true) or 0 (false) itself; any non-zero Value reads as true.
#include <typeindex>

#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/core/term_validators.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;

bool truth(Value v) { return v.rep != 0; }
Value of(bool b) { return Value(b ? 1 : 0); }

Out not_(ExecutionState&, Args a) { return of(!truth(a[0])); }
Out and_(ExecutionState&, Args a) { return of(truth(a[0]) && truth(a[1])); }
Out or_(ExecutionState&, Args a) {
    bool any = false;
    for (Value v : a) any = any || truth(v);
    return of(any);
}
Out xor_(ExecutionState&, Args a) { return of(truth(a[0]) != truth(a[1])); }
Out implies(ExecutionState&, Args a) { return of(!truth(a[0]) || truth(a[1])); }
Out guard(ExecutionState&, Args a) { return truth(a[0]) ? Out(Value(0)) : std::nullopt; }

const PrimitiveSpec kNot{"not", 1, not_};
const PrimitiveSpec kAnd{"and", 2, and_};
const PrimitiveSpec kOr{"or", std::nullopt, or_};
const PrimitiveSpec kXor{"xor", 2, xor_};
const PrimitiveSpec kImplies{"=>", 2, implies};
const PrimitiveSpec kGuard{"guard", 1, guard};

}  // namespace

void register_bool_primitives(EGraph& egraph) {
    const std::type_index b = typeid(bool), u = typeid(Unit);
    add_spec_primitive(egraph, kNot, {b, b});
    add_spec_primitive(egraph, kAnd, {b, b, b});
    add_spec_primitive(egraph, kOr, {b, b}, or_validator());
    add_spec_primitive(egraph, kXor, {b, b, b});
    add_spec_primitive(egraph, kImplies, {b, b, b});
    add_spec_primitive(egraph, kGuard, {b, u});
}

}  // namespace tovelin::zarnic::core
