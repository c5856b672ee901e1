// common/name_list_text.h - a list of names in messages.
#pragma once

#include <span>
#include <string>

#include "common/symbol.h"

namespace tovelin::engine {

//! Each name between backquotes, these quoted texts sorted by their bytes (the
//! closing backquote takes part: `x_1` comes before `x`, `xy` after it), joined
//! by ", "; empty for no names. Names are written as they are.
std::string format_name_list(std::span<const Symbol> names);

}  // namespace tovelin::engine
