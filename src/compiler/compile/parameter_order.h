// compiler/compile/parameter_order.h - parameters after what they refer to.
#pragma once

#include <vector>

#include "common/result.h"
#include "model/problem/namespace.h"

namespace tovelin::compiler {

//! Every parameter after the parameters it refers to (the reverse of a
//! depth-first topological order). On a cycle: the strongly connected
//! component that holds it, its members in the order the search completed
//! them, the member through which the search entered last.
Result<std::vector<model::ParameterId>, std::vector<model::ParameterId>> order_parameters(
    const model::DependencyGraph& graph);

}  // namespace tovelin::compiler
