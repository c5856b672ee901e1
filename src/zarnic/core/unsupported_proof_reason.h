// zarnic/core/unsupported_proof_reason.h - why proof mode rejects a command.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovelin::zarnic::core {

//! A construct that proof mode cannot encode (see proof_support.h).
enum class UnsupportedProofReason : uint8_t {
    PrimitiveWithoutValidator = 0,
    FunctionLookupInAction = 1,
    QueryContainerInAction = 2,
    CustomPresort = 3,
    InternalUfAnnotation = 4,
    InternalProofFuncAnnotation = 5,
    UserDefinedCommand = 6,
    InputCommand = 7,
    MissingMerge = 8,
    PrimitiveLetBinding = 9,
    UnsafeSeminaive = 10,
    NaiveEqSortPrimitive = 11,
    MergeBuildsTerm = 12,
};

//! The message that explains the reason to a user.
std::string_view message(UnsupportedProofReason reason);
//! The reason's name in diagnostic forms, e.g. "InputCommand".
std::string_view reason_name(UnsupportedProofReason reason);

}  // namespace tovelin::zarnic::core
