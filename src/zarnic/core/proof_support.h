// zarnic/core/proof_support.h - which commands proof mode can encode.
//
// With proofs on, every command is also term-encoded. Some constructs have no
// encoding; `unsupported_proof_reason` names the first one a resolved command
// uses, and the engine rejects that command with UnsupportedProofCommand before
// running any of it. The check reads the command and the type information of
// the e-graph that holds the program as written, and keeps no state.
#pragma once

#include <optional>

#include "zarnic/core/resolved.h"
#include "zarnic/core/type_info.h"
#include "zarnic/core/unsupported_proof_reason.h"

namespace tovelin::zarnic::core {

//! The first construct of `command` that proof mode cannot encode, or none when
//! it can encode all of it. `type_info` supplies the sorts by name and the
//! global variables.
std::optional<UnsupportedProofReason> unsupported_proof_reason(const ResolvedNCommand& command,
                                                               const TypeInfo& type_info);

//! The first subsume action of `command` (a rule's head or a top-level action,
//! inside any fail) on a function that has a merge and so cannot be subsumed:
//! the e-graph refuses those as it does without proofs.
const ResolvedAction::Change* subsume_of_merged_function(const ResolvedNCommand& command);

}  // namespace tovelin::zarnic::core
