// tests/cpp/protobuf/message_builders.h - short constructors of node-table messages for tests.
#pragma once

#include <bit>
#include <string>
#include <vector>

#include "protobuf/messages.h"

namespace tovelin::protobuf::testing {

template <ExprKindIndex I, typename M>
ExprNode node(M kind, std::optional<LatexMetadata> latex = LatexMetadata{}) {
    ExprNode n;
    n.latex = std::move(latex);
    n.kind.value.template emplace<static_cast<size_t>(I)>(std::move(kind));
    return n;
}
inline ExprNode fvar(std::string name) { return node<ExprKindIndex::FVar>(FVar{std::move(name)}); }
inline ExprNode bvar(std::optional<uint64_t> binder, std::optional<uint64_t> offset) {
    return node<ExprKindIndex::BVar>(BVar{binder, offset});
}
inline ExprNode number(int32_t type, uint64_t value) {
    Literal lit;
    lit.lit.value.emplace<1>(NumberLit{type, value});
    return node<ExprKindIndex::Literal>(std::move(lit));
}
// Negative values wrap to their two's complement bits: integer(-1) stores 0xFFFFFFFFFFFFFFFF.
inline ExprNode integer(int64_t v) { return number(1, static_cast<uint64_t>(v)); }
// The double is stored as its raw bits, so real(1.0) stores 0x3FF0000000000000, and infinities and
// NaN keep their patterns too.
inline ExprNode real(double v) { return number(2, std::bit_cast<uint64_t>(v)); }
inline ExprNode tuple(std::vector<uint64_t> ids) { return node<ExprKindIndex::Tuple>(Tuple{std::move(ids)}); }
inline ExprNode binary(int32_t kind, std::optional<uint64_t> l, std::optional<uint64_t> r) {
    return node<ExprKindIndex::BinaryNumeric>(BinaryNumeric{kind, l, r});
}
inline ExprNode lambda(std::optional<uint64_t> body, std::optional<uint64_t> pattern) {
    return node<ExprKindIndex::Lambda>(Lambda{body, pattern});
}

}  // namespace tovelin::protobuf::testing
