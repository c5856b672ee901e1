// compiler/compile/converted_hints.h - the hints a detection step gives one compile.
//
// A conversion whose hints later compiles may take as they are keeps them
// with their encoding, made once; a compile that takes them writes that
// encoding into its message instead of encoding the hints again.
#pragma once

#include <memory>
#include <utility>

#include "vesk/constraint_hints.h"
#include "vesk/v1/messages.h"

namespace tovelin::compiler {

//! Hints kept for later compiles, with `encoded`, the bytes of their v1
//! ConstraintHints message. Never changed once made; compiles share it.
struct KeptHints {
    vesk::ConstraintHints hints;
    vesk::v1::Bytes encoded;
};

//! The hints of one detection step: made for this compile alone (`made`), or
//! kept with their encoding (`kept`, and `made` is then empty).
struct ConvertedHints {
    vesk::ConstraintHints made;
    std::shared_ptr<const KeptHints> kept;

    const vesk::ConstraintHints& hints() const { return kept ? kept->hints : made; }
    //! The hints as the caller's own: moved out of `made`, or copied from `kept`.
    vesk::ConstraintHints take() && { return kept ? kept->hints : std::move(made); }
};

}  // namespace tovelin::compiler
