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

namespace string_sort {
namespace {

using Args = std::span<const Value>;
using Out = std::optional<Value>;

// Size cap: no string a primitive makes is longer than this. A result that would
// be longer has no value, as for big numbers, so that a rule doubling a string on
// every pass cannot exhaust the process's memory.
constexpr uint64_t kMaxStringBytes = uint64_t(1) << 26;  // 64 MiB

//! The concatenation of parts 0 .. n-1, or none when it would pass the cap or
//! a part is missing: `part(i)` gives the i-th part's text (a string or a
//! view), or none. Parts are read twice, once to size the result.
template <typename Part>
std::optional<std::string> concat_parts(size_t n, Part part) {
    uint64_t size = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto p = part(i);
        if (!p) return std::nullopt;
        size += p->size();
    }
    if (size > kMaxStringBytes) return std::nullopt;
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < n; ++i) out += *part(i);
    return out;
}

Out concat(ExecutionState& s, Args a) {
    auto text = concat_parts(a.size(), [&](size_t i) {
        return std::optional<std::string>(s.base_values().unwrap<std::string>(a[i]));
    });
    if (!text) return std::nullopt;
    return s.base_values().intern<std::string>(*text);
}

std::optional<TermId> concat_validator(TermDag& dag, std::span<const TermId> a) {
    auto text = concat_parts(a.size(), [&](size_t i) -> std::optional<std::string_view> {
        const Literal* l = literal_term(dag, a[i], Literal::Kind::String);
        if (l == nullptr) return std::nullopt;
        return std::string_view(l->as_string());
    });
    if (!text) return std::nullopt;
    return dag.lit(Literal::string(std::move(*text)));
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
}  // namespace string_sort

void register_string_primitives(EGraph& egraph) {
    const std::type_index str = typeid(std::string);
    add_spec_primitive(egraph, string_sort::kConcat, {str, str}, make_validator(string_sort::concat_validator));
    add_spec_primitive(egraph, string_sort::kReplace.spec, {str, str, str, str}, make_validator(string_sort::kReplace.validator));
}

}  // namespace tovelin::zarnic::core
