// typing/set_element.h - the element type of an element-of type.
#pragma once

#include "typing/typed.h"

namespace tovelin::typing {

//! A rewrite rule: an `ElementOf` type becomes the element type of its set's
//! stream type (one level only) and the result is true; any other type is left
//! alone. A set whose type is no stream breaks an invariant and throws.
bool set_element(TType& t);

}  // namespace tovelin::typing
