// python/reporting/error_layout.cpp - the two layouts of the messages of raised errors.
#include "python/reporting/error_layout.h"

#include <array>

#include "python/reporting/report_settings.h"

namespace tovelin::python {

namespace {

// Builds the text of raised errors, either as a plain message or with a call stack in front. Both
// layouts share the header and the closing hint, so the code and its documentation page read alike
// in each. Nothing is kept between calls: the caller passes the terminal style and the rendered
// source lines.
constexpr std::string_view kOscLinkOpen = "\x1b]8;;";
constexpr std::string_view kOscEnd = "\x1b\\";
constexpr std::string_view kBoldRed = "\x1b[1;31m";
constexpr std::string_view kReset = "\x1b[0m";

void append_hyperlink(std::string& out, std::string_view target, std::string_view text) {
    out += kOscLinkOpen;
    out += target;
    out += kOscEnd;
    out += text;
    // An opening sequence with an empty target closes the link; without it, the text that follows
    // would stay part of the link.
    out += kOscLinkOpen;
    out += kOscEnd;
}

void append_hint(std::string& out, const ErrorCode& code) {
    out += "Hint: You can read the description and possible fix at ";
    out += documentation_page(code);
}

}  // namespace

bool is_hyperlink_terminal(std::string_view term_program) {
    static constexpr std::array<std::string_view, 8> kTerminals = {
        "rio", "Hyper", "Tabby", "vscode", "mintty", "WezTerm", "ghostty", "iTerm.app"};
    for (std::string_view name : kTerminals) {
        if (term_program == name) return true;
    }
    return false;
}

std::string format_error_header(const ErrorCode& code, TerminalStyle style) {
    std::string tag;
    // Room for the usual tag: "[E-TE0609]" takes 10 characters.
    tag.reserve(16);
    tag += '[';
    tag += code.text();
    tag += ']';
    std::string out;
    // Colour wraps around the link and is reset only after the link is closed, so "error" and the
    // code share one style.
    if (style.colour) out += kBoldRed;
    out += "error";
    if (style.hyperlinks) {
        append_hyperlink(out, documentation_page(code), tag);
    } else {
        out += tag;
    }
    if (style.colour) out += kReset;
    return out;
}

std::string format_bug_report_notice(bool hyperlinks) {
    std::string out = "This is a bug in Tovelin - please report it to the developers in ";
    if (hyperlinks) {
        append_hyperlink(out, community_chat_link(), "community Discord");
    } else {
        // Without links the address has to be visible, so it is written out in parentheses.
        out += "community Discord (";
        out += community_chat_link();
        out += ")";
    }
    out += " with the full error output.";
    return out;
}

std::string format_error_message(const ErrorCode& code, std::string_view message,
                                 std::optional<std::string_view> snippet, bool internal, TerminalStyle style) {
    std::string out = format_error_header(code, style);
    out += ' ';
    out += message;
    out += '\n';
    // A snippet that is present but empty still adds its line breaks; only an absent one adds
    // nothing.
    if (snippet) {
        out += '\n';
        out += *snippet;
        out += '\n';
    }
    if (internal) {
        out += '\n';
        out += format_bug_report_notice(style.hyperlinks);
        out += '\n';
    }
    // Each block above ends its own line, so this break leaves one blank line before the hint.
    out += '\n';
    append_hint(out, code);
    return out;
}

const SourceRange* most_recent_frame_range(std::span<const TracebackFrame> frames) {
    for (const TracebackFrame& frame : frames) {
        // Points into the caller's frames and is valid only as long as they are.
        if (frame.span) return &*frame.span;
    }
    return nullptr;
}

std::string format_error_with_call_stack(const ErrorCode& code, std::string_view message,
                                         std::span<const TracebackFrame> frames, std::string_view located_source,
                                         bool internal, TerminalStyle style, bool interpreter_before_3_11) {
    std::string out = "Traceback (most recent last):\n";
    // Counts down without the unsigned index wrapping: three frames give 2, 1, 0, and an empty
    // span gives none.
    for (size_t i = frames.size(); i-- > 0;) {
        const TracebackFrame& frame = frames[i];
        // The first frame shown follows the heading's own line break; the later ones need a break
        // first.
        if (i + 1 != frames.size()) out += '\n';
        out += "    while ";
        out += frame.text;
        out += ',';
        if (frame.has_span) {
            out += "\n        defined at ";
            out += frame.span ? source_range_text(*frame.span) : std::string(kLocationUnavailable);
        }
    }
    out += "\n\n";
    // When no frame has a range, both `located_source` and the note on Python versions are left
    // out.
    if (const SourceRange* range = most_recent_frame_range(frames)) {
        out += source_range_text(*range);
        out += ":\n\n";
        out += located_source;
        out += "\n\n";
        if (interpreter_before_3_11) out += "(more precise source location is available with Python 3.11 and later)\n\n";
    }
    out += format_error_header(code, style);
    out += ' ';
    out += message;
    out += "\n\n";
    if (internal) {
        out += format_bug_report_notice(style.hyperlinks);
        out += "\n\n";
    }
    append_hint(out, code);
    return out;
}

}  // namespace tovelin::python
