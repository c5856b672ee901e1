// protobuf/codec.h - encoding and decoding of the problem format's messages.
//
// Encoding follows the format's rules: fields in ascending number, explicit
// fields whenever set, implicit ones only when not 0, a set one-of member
// always, repeated numbers packed except TensorFold.axis_ids, enumerations
// sign-extended. Decoding is the standard merge: last value wins for scalars,
// message fields and the same one-of member merge, another member replaces,
// repeated fields append (packed or not), a repeated map key replaces,
// unknown fields are skipped. Every message level costs one unit of the
// nesting budget (100 for a whole Message); a message with no budget left may
// hold no message field and no unknown field. Decoding recurses at most once
// per budget unit, so hostile input cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "protobuf/messages.h"

namespace tovelin::protobuf {

//! The nesting budget of a whole top-level Message.
inline constexpr uint32_t kNestingBudget = 100;

//! Why bytes are not a well-formed message; the reader reports every such
//! failure alike and keeps this text only for diagnostics.
struct WireFailure {
    std::string what;
};

//! Bytes of the encoding of `m` (any message type of messages.h).
template <typename M>
size_t encoded_len(const M& m);
//! Appends the encoding of `m` to `out`.
template <typename M>
void encode_append(const M& m, std::string& out);
template <typename M>
std::string encode(const M& m) {
    std::string out;
    encode_append(m, out);
    return out;
}
//! Decodes one message of type M from the whole of `bytes` with `budget` levels.
template <typename M>
Result<M, WireFailure> decode(std::string_view bytes, uint32_t budget = kNestingBudget);

//! `decode_message`: the top-level Message with the full budget. The version is not checked here.
inline Result<Message, WireFailure> decode_message(std::string_view bytes) { return decode<Message>(bytes); }

}  // namespace tovelin::protobuf
