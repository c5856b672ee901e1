// compiler/ir/ir_dump.h - a readable text of a module, one line per node and occurrence.
//
//   n2 = BinaryNumericScalar Add n0 n1
//   n4 = Subscript n3 subscript_dicts[0] (n1, n2)
//   o3 = n2 span1 (o1, o2)
// Used by tests and when a module has to be looked at by a person.
#pragma once

#include <string>

#include "compiler/ir/ir_module.h"

namespace tovelin::compiler::ir {

//! One node's line without its "nK = " prefix.
std::string dump_node(const IrModule& module, NodeId id);
//! Every node ("nodes:"), then every occurrence ("occurrences:") and span ("spans:").
std::string dump_module(const IrModule& module);
//! Only the node lines, joined by newlines.
std::string dump_nodes(const IrModule& module);

}  // namespace tovelin::compiler::ir
