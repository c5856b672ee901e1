// model/problem/used_placeholders.h - the placeholders a problem's objective and constraints need.
#pragma once

#include <vector>

#include "common/result.h"
#include "model/problem/problem.h"

namespace tovelin::model {

//! The placeholders reached from the names of the objective and the constraints,
//! directly or through named expressions (their definitions), decision
//! variables (shapes, keys, bounds) and placeholders (shapes, keys, element
//! types), breadth first, each once; sorted by name.
Result<std::vector<ast::Located<Placeholder>>, NamespaceError> collect_used_placeholders(const Problem& p);

}  // namespace tovelin::model
