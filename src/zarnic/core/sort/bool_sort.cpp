// zarnic/core/sort/bool_sort.cpp - primitives of the bool sort.
//
// A boolean is the Value 1 (true) or 0 (false) itself; any non-zero Value reads as true.
#include <typeindex>

#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/core/sort/lifted_primitive.h"
#include "zarnic/core/term_validators.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace bool_sort {
namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;

// Defines the boolean connectives and registers them with their term-level validators. Connectives
// of fixed arity are plain functions on bool that `lift` turns into a spec and a validator, which
// `add` registers together. `or_` takes any number of arguments, so it works on Values directly
// and is paired with `or_validator` by hand.
bool truth(Value v) { return v.rep != 0; }
Value of(bool b) { return Value(b ? 1 : 0); }

// With no arguments the result is false. Going through `of` makes the result exactly 0 or 1,
// whatever non-zero Value was read as true.
Out or_(ExecutionState&, Args a) {
    bool any = false;
    for (Value v : a) any = any || truth(v);
    return of(any);
}
bool not_(bool a) { return !a; }
bool and_(bool a, bool b) { return a && b; }
bool xor_(bool a, bool b) { return a != b; }
bool implies(bool a, bool b) { return !a || b; }
// False gives no value rather than a false result, so `guard` acts as a filter on a computed
// boolean.
std::optional<Unit> guard(bool a) { return a ? std::optional<Unit>(Unit{}) : std::nullopt; }

using lifted::lift;
constexpr lifted::LiftedSpec kNot = lift<not_>("not");
constexpr lifted::LiftedSpec kAnd = lift<and_>("and");
// An empty arity marks a variable argument count.
const PrimitiveSpec kOr{"or", std::nullopt, or_};
constexpr lifted::LiftedSpec kXor = lift<xor_>("xor");
constexpr lifted::LiftedSpec kImplies = lift<implies>("=>");
constexpr lifted::LiftedSpec kGuard = lift<guard>("guard");

void add(EGraph& egraph, const lifted::LiftedSpec& entry, std::initializer_list<std::type_index> signature) {
    add_spec_primitive(egraph, entry.spec, signature, make_validator(entry.validator));
}

}  // namespace
}  // namespace bool_sort

void register_bool_primitives(EGraph& egraph) {
    const std::type_index b = typeid(bool), u = typeid(Unit);
    bool_sort::add(egraph, bool_sort::kNot, {b, b});
    bool_sort::add(egraph, bool_sort::kAnd, {b, b, b});
    // The argument sort is listed once, followed by the result, since the count is open.
    add_spec_primitive(egraph, bool_sort::kOr, {b, b}, or_validator());
    bool_sort::add(egraph, bool_sort::kXor, {b, b, b});
    bool_sort::add(egraph, bool_sort::kImplies, {b, b, b});
    bool_sort::add(egraph, bool_sort::kGuard, {b, u});
}

}  // namespace tovelin::zarnic::core
