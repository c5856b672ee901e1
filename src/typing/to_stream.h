// typing/to_stream.h - iteration of a value as a set.
#pragma once

#include <utility>

#include "typing/type_error.h"

namespace tovelin::typing {

//! The stream type of a value of type `t` iterated as a set, with the instance
//! that says how; `InstanceNotFound` ("iteration as a set") with one
//! `CheckFoldable` frame per level otherwise. `loc` only goes into errors.
TypingResult<std::pair<TType, ast::ToStreamDict>> to_stream(const TType& t, const ast::SourceSpan& loc);

//! The type of the elements that an instance of iteration produces.
TType stream_element_type(const ast::ToStreamDict& dict);

}  // namespace tovelin::typing
