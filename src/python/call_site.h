// python/call_site.h - where in the user's Python source a call into the module was made.
#pragma once

#include <optional>
#include <string>

#include "python/reporting/source_range.h"

namespace tovelin::python {

//! The range of the innermost Python frame's current instruction (the code calling
//! into the module), or nothing when it is unknown. Never fails: any Python error
//! met on the way is discarded. Cheap enough to run on every call: it reads no
//! source; the positions of an instruction are cached per code object.
std::optional<SourceRange> capture_call_stack();

//! The source lines of `range` read through `linecache` and rendered with carets
//! under the range; "<No Code Info Available>" when `linecache` itself fails.
//! Never fails.
std::string read_source_line(const SourceRange& range);

}  // namespace tovelin::python
