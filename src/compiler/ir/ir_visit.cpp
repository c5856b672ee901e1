// compiler/ir/ir_visit.cpp - the failure of a visit of a kind value outside the list.
#include "compiler/ir/ir_visit.h"

#include "common/internal_error.h"

namespace tovelin::compiler::ir {

void unknown_ir_node_kind() { throw InternalError("internal error: unknown IR node kind"); }

}  // namespace tovelin::compiler::ir
