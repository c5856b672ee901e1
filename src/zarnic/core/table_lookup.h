// zarnic/core/table_lookup.h - finding a function's table by the function's name.
//
// Code that reads a function's rows from outside the rules (printing,
// extraction, extensions) first looks the function up by name.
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
