// python/reporting/source_range.h - where a call was made in the user's Python source.
//
// The call-site capture records a stretch of a source file: lines counted from 1,
// columns counted from 0 in bytes of the line's UTF-8 text, the end exclusive.
// Error messages show it as text and render the source lines with carets under it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovelin::python {

struct SourcePosition {
    uint64_t line = 0;
    uint64_t column = 0;

    friend bool operator==(const SourcePosition&, const SourcePosition&) = default;
};

struct SourceRange {
    std::string filename;  //!< exactly as the interpreter's frame reports it
    SourcePosition start;
    SourcePosition end;  //!< the position just after the range

    friend bool operator==(const SourceRange&, const SourceRange&) = default;
};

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
