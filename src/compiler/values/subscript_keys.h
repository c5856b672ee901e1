// compiler/values/subscript_keys.h - dictionary keys from evaluated values.
//
// A key is a short list of integers and labels: a tuple gives one part per
// component, any other value one part. Strings are labels; every value that
// reads as an integral number is an integer part; anything else fails with
// CouldNotConvertValue naming its kind and "subscript item".
#pragma once

#include <string>

#include "common/ordered.h"
#include "common/result.h"
#include "compiler/values/stream_plan.h"

namespace tovelin::compiler {

Result<SubscriptKey, ast::ConversionError> to_subscript_item(EvalValue v);
Result<DictKey, ast::ConversionError> to_subscript_key(EvalValue v);

//! The distinct keys of a stream of values, in first-occurrence order.
using SubscriptKeySet = OrderedSet<DictKey, DictKeyHash>;
Result<SubscriptKeySet, CompilerError> collect_subscript_key_set(ValueStream& stream);

//! "(1,x)": the parts in decimal or as they are, separated by "," without spaces.
std::string subscript_key_text(const DictKey& key);

}  // namespace tovelin::compiler
