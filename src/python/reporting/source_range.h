// python/reporting/source_range.h - where a call was made in the user's Python source.
//
// The call-site capture records a SourceRange (its filename exactly as the
// interpreter's frame reports it). Error messages show it as text and render the
// source lines with carets under it.
#pragma once

#include <string>
#include <string_view>

#include "common/source_range.h"

namespace tovelin::python {

//! "7:5": the line, ":", the column counted from 1.
std::string source_position_text(const SourcePosition& pos);

//! `File "f.py", line 7, col 5-16` on one line, `File "f.py", 7:5-9:3` across lines.
std::string source_range_text(const SourceRange& range);

//! The text shown where no position is known.
inline constexpr std::string_view kLocationUnavailable = "<location unavailable>";

//! The stand-in for source lines that could not be read at all.
inline constexpr std::string_view kNoCodeInfo = "<No Code Info Available>";

//! Renders `source`, the text of the lines start.line..end.line of `range`, as
//! numbered code lines each followed by a line of carets under the range:
//!
//!     07  |  total = x + y
//!             ^^^^^^^^^^^^^
//!
//! Lines are joined with "\n" and no line break ends the result; empty source
//! gives the empty text.
std::string render_source_lines(std::string_view source, const SourceRange& range);

}  // namespace tovelin::python
