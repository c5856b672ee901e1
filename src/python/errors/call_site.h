// python/errors/call_site.h - where in the user's Python source a call into the module was made.
#pragma once

#include <optional>
#include <string>

#include "ast/located.h"
#include "python/reporting/source_range.h"

namespace tovelin::python {

//! The range of the innermost Python frame's current instruction (the code calling
//! into the module), or nothing when it is unknown. Never fails: any Python error
//! met on the way is discarded. Cheap enough to run on every call: it reads no
//! source; the positions of an instruction are cached per code object.
std::optional<SourceRange> capture_call_stack();

//! The same place as the span that expression nodes carry: an empty span when it
//! is unknown. Spans of one instruction are made once and shared by every node built
//! there, so a capture costs no allocation after the first.
ast::SourceSpan capture_source_span();

//! Conversions between the spans of nodes and the ranges of error reports.
std::optional<SourceRange> to_source_range(const ast::SourceSpan& span);
ast::SourceSpan to_source_span(const SourceRange& range);

//! The text of the lines start.line..end.line of `range`, read through `linecache`
//! and joined as they come (each keeps its line break); a line that `linecache`
//! does not know adds nothing. Nothing, with the Python error cleared, when
//! `linecache` itself fails.
std::optional<std::string> read_source_text(const SourceRange& range);

//! The source lines of `range` read through `linecache` and rendered with carets
//! under the range; "<No Code Info Available>" when `linecache` itself fails.
//! Never fails.
std::string read_source_line(const SourceRange& range);

}  // namespace tovelin::python
