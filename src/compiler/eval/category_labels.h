// compiler/eval/category_labels.h - the labels of a category label, as a stream and as a count.
#pragma once

#include "compiler/eval/eval_context.h"

namespace tovelin::compiler {

//! The labels of `name` in their order, integer labels as integers and string
//! labels as strings; UndefinedCategoryLabel when the source has no such label set.
Result<EvalValue, CompilerError> iter_category_labels(const FreeVariableSource& source, Symbol name);
//! How many labels `name` has, as an integer.
Result<EvalValue, CompilerError> category_label_count(const FreeVariableSource& source, Symbol name);

}  // namespace tovelin::compiler
