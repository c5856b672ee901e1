// zarnic/core/literal_value.h - the database Value of a literal.
#pragma once

#include "zarnic/bridge/ids.h"
#include "zarnic/frontend/literal.h"
#include "zarnic/relations/base_values.h"

namespace tovelin::zarnic::core {

//! Integers, floats and strings are interned; a boolean is 1 or 0, the unit value 0.
Value literal_value(const BaseValues& values, const Literal& literal);

//! The column type of a literal's base type, which must be registered.
bridge::ColumnTy literal_column_ty(const BaseValues& values, const Literal& literal);

}  // namespace tovelin::zarnic::core
