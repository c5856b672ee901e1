// engine_rules/detection/hint_kind.h - the kinds of constraint hint that
// detection looks for.
//
// Kept apart from the hint values so that the model's frames and settings can
// name a kind without the term types.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovelin::engine {

//! `ConstraintHintName`: one-hot and SOS1 structures, in this order (the
//! order in which detection loads their rules).
enum class HintKind : uint8_t { OneHot, Sos1 };

//! The kind's name in messages: "one-hot" or "SOS1".
std::string_view hint_kind_name(HintKind kind);

}  // namespace tovelin::engine
