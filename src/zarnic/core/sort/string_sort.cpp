// zarnic/core/sort/string_sort.cpp - primitives of the String sort.
#include <string>
#include <string_view>
#include <typeindex>

#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/core/term_validators.h"
#include "zarnic/core/sort/text_ops.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;

Out concat(ExecutionState& s, Args a) {
    std::string out;
    for (Value v : a) out += s.base_values().unwrap<std::string>(v);
    return s.base_values().intern<std::string>(out);
}

Out replace(ExecutionState& s, Args a) {
    const BaseValues& bv = s.base_values();
    return bv.intern<std::string>(
        replace_all(bv.unwrap<std::string>(a[0]), bv.unwrap<std::string>(a[1]), bv.unwrap<std::string>(a[2])));
}

const PrimitiveSpec kConcat{"+", std::nullopt, concat};
const PrimitiveSpec kReplace{"replace", 3, replace};

}  // namespace

void register_string_primitives(EGraph& egraph) {
    const std::type_index str = typeid(std::string);
    add_spec_primitive(egraph, kConcat, {str, str}, string_concat_validator());
    add_spec_primitive(egraph, kReplace, {str, str, str, str});
}

}  // namespace tovelin::zarnic::core
