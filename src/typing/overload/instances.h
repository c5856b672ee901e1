// typing/overload/instances.h - the overload instances that the numeric,
// comparison and subscript resolvers choose.
//
// The instances are the typed tree's dictionaries (ast/overload_dict.h), with
// every nested element instance; typed nodes store them unchanged.
#pragma once

#include "ast/overload_dict.h"
#include "typing/typed.h"

namespace tovelin::typing::overload {

using ast::ArraySubscriptDict;
using ast::AxisSubscript;
using ast::BinaryNumericDict;
using ast::ComparisonDict;
using ast::DynamicComparisonInstance;
using ast::ImageSubscript;
using ast::NaturalIndex;
using ast::StaticComparisonInstance;
using ast::SubscriptDict;
using ast::TensorOnlySpec;

}  // namespace tovelin::typing::overload
