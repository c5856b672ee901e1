// python/classes/declaration_enums.h - the enumerations `DataType` and `DecisionVarKind`.
#pragma once

#include "python/classes/enum_class.h"

namespace tovelin::python {

//! INTEGER, FLOAT, BINARY, NATURAL (0 to 3): the element types of placeholders.
extern ClassRecord g_data_type_class;
extern EnumRecord g_data_type_enum;

//! BINARY, INTEGER, CONTINUOUS, SEMI_INTEGER, SEMI_CONTINUOUS (0 to 4).
extern ClassRecord g_decision_var_kind_class;
extern EnumRecord g_decision_var_kind_enum;

}  // namespace tovelin::python
