// zarnic/core/sort/string_sort.cpp - primitives of the String sort.
#include <cstdint>
#include <string>
#include <string_view>
#include <typeindex>

#include "zarnic/core/egraph.h"
#include "zarnic/core/sort/base_sorts.h"
#include "zarnic/core/sort/lifted_primitive.h"
#include "zarnic/core/term_validators.h"
#include "zarnic/core/sort/text_ops.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;

// Size cap: no string a primitive makes is longer than this. A result that would
// be longer has no value, as for big numbers, so that a rule doubling a string on
// every pass cannot exhaust the process's memory.
constexpr uint64_t kMaxStringBytes = uint64_t(1) << 26;  // 64 MiB

Out concat(ExecutionState& s, Args a) {
    uint64_t size = 0;
    for (Value v : a) size += s.base_values().unwrap<std::string>(v).size();
    if (size > kMaxStringBytes) return std::nullopt;
    std::string out;
    out.reserve(size);
    for (Value v : a) out += s.base_values().unwrap<std::string>(v);
    return s.base_values().intern<std::string>(out);
}

std::optional<std::string> replace(const std::string& text, const std::string& pattern, const std::string& with) {
    if (with.size() > pattern.size()) {
        const uint64_t n = static_cast<uint64_t>(count_matches(text, pattern));
        const uint64_t growth = with.size() - pattern.size();
        if (n != 0 && (growth > kMaxStringBytes / n || text.size() + n * growth > kMaxStringBytes)) return std::nullopt;
    }
    return replace_all(text, pattern, with);
}

const PrimitiveSpec kConcat{"+", std::nullopt, concat};
constexpr lifted::LiftedSpec kReplace = lifted::lift<replace>("replace");

}  // namespace

void register_string_primitives(EGraph& egraph) {
    const std::type_index str = typeid(std::string);
    add_spec_primitive(egraph, kConcat, {str, str}, string_concat_validator());
    add_spec_primitive(egraph, kReplace.spec, {str, str, str, str}, make_validator(kReplace.validator));
}

}  // namespace tovelin::zarnic::core
