// typing/subscript_normal_form.h - the normal form of types used as subscripts.
//
// Subscripts are compared with array dimensions as natural numbers: besides
// the operand rules, every natural range becomes the static natural type and
// element-of types become their sets' element types, so that a literal index
// such as `x[0]` meets a dimension `RangeNat(n)`.
#pragma once

#include "typing/typed.h"

namespace tovelin::typing {

//! `RangeNat` of any bound becomes the static natural scalar.
bool range_nat_to_natural(TType& t);

//! `t` rewritten bottom-up with, in list order: range_nat_to_natural,
//! set_element, then the three operand rules (a pass applies the list from
//! its last rule to its first, and passes repeat until none fires).
TType normalize_subscript_type(TType t);

}  // namespace tovelin::typing
