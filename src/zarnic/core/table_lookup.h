// zarnic/core/table_lookup.h - finding a function's table by the function's name.
//
// The entry of a function in the engine's table of functions, or the interface
// error for a name that no function has. The engine's own readers of rows
// (extraction among them) find a table through it before they visit its rows.
#pragma once

#include <string_view>

#include "common/ordered.h"
#include "common/result.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/engine_error.h"

namespace tovelin::zarnic::core {

//! The function's entry (its backend id and whether it can be subsumed), or the
//! interface error "no table named `<name>` is registered".
Result<const FunctionRecord*, EngineError> lookup_table_by_name(const OrderedMap<std::string, FunctionRecord>& functions,
                                                                std::string_view name);

}  // namespace tovelin::zarnic::core
