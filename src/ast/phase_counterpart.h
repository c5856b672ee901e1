// ast/phase_counterpart.h - pairing a node record of one phase with its
// counterpart in another phase, field by field.
//
// The node enumerations of both phases list their records in the same order,
// and each record lists the same fields, so a conversion between phases can
// pick the counterpart record by position and walk both field lists together.
#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace tovelin::ast {

template <typename V, typename Var>
struct VariantIndexOf;
template <typename V, typename... Ts>
struct VariantIndexOf<V, std::variant<Ts...>> {
    static constexpr size_t value = [] {
        constexpr bool same[] = {std::is_same_v<V, Ts>...};
        for (size_t i = 0; i < sizeof...(Ts); ++i)
            if (same[i]) return i;
        return sizeof...(Ts);
    }();
};

//! The record of `DstVariant` at the place `V` holds in `SrcVariant`.
template <typename V, typename SrcVariant, typename DstVariant>
using Counterpart = std::variant_alternative_t<VariantIndexOf<V, SrcVariant>::value, DstVariant>;

//! Calls conv.field(s, d) for each pair of fields of `src` and `dst`, in declaration order.
template <typename S, typename D, typename Conv>
void zip_fields(const S& src, D& dst, Conv& conv) {
    auto sf = src.fields();
    auto df = dst.fields();
    [&]<size_t... I>(std::index_sequence<I...>) {
        (conv.field(std::get<I>(sf), std::get<I>(df)), ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(sf)>>{});
}

}  // namespace tovelin::ast
