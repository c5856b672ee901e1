// python/reporting/error_layout.h - the two layouts of the messages of raised errors.
//
// Plain layout:                         Traceback layout:
//   error[E-TE0601] <message>             Traceback (most recent last):
//                                             while <frame>,
//   <snippet>                                     defined at File "m.py", line 3, col 1-9
//                                         ...
//   <request to report the problem>       File "m.py", line 3, col 1-9:
//                                         <source lines>
//   Hint: You can read ... <page>         error[...] <message> ... Hint: ...
//
// Whether the code is a terminal hyperlink and the header is coloured depends on the
// terminal; the caller decides (see python/errors/terminal.h) and passes a TerminalStyle.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error_code.h"
#include "python/reporting/source_range.h"

namespace tovelin::python {

struct TerminalStyle {
    bool hyperlinks = false;  //!< the code becomes an OSC 8 link to its documentation page
    bool colour = false;      //!< "error" and the code are bold red
};

//! True when TERM_PROGRAM names a terminal known to show OSC 8 hyperlinks
//! (compared byte for byte, with case).
bool is_hyperlink_terminal(std::string_view term_program);

//! "error[E-TE0601]", styled as `style` says.
std::string format_error_header(const ErrorCode& code, TerminalStyle style);

//! The request to report an internal error, naming the community chat.
std::string format_bug_report_notice(bool hyperlinks);

//! The plain layout: header, message, optional snippet, the report request when
//! `internal`, and the hint naming the documentation page. No final line break.
std::string format_error_message(const ErrorCode& code, std::string_view message,
                                 std::optional<std::string_view> snippet, bool internal, TerminalStyle style);

//! One frame of an error's call stack, as the traceback layout shows it.
struct TracebackFrame {
    std::string text;  //!< what was being done, e.g. "checking the type of `x + 1`"
    //! Whether the frame's kind records where it was defined at all; such a frame
    //! shows "defined at" followed by its range, or by "<location unavailable>".
    bool has_span = false;
    std::optional<SourceRange> span;
};

//! The range of the most recent frame that has one; frames are stored most recent first.
const SourceRange* most_recent_frame_range(std::span<const TracebackFrame> frames);

//! The traceback layout. `frames` are stored most recent first and shown most
//! recent last. `located_source` is the rendering of the source lines of
//! most_recent_frame_range(frames) (unused when no frame has a range);
//! `interpreter_before_3_11` adds the note on precise locations after it.
std::string format_error_with_call_stack(const ErrorCode& code, std::string_view message,
                                         std::span<const TracebackFrame> frames, std::string_view located_source,
                                         bool internal, TerminalStyle style, bool interpreter_before_3_11 = false);

}  // namespace tovelin::python
