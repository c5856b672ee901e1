// The plain and traceback layouts of error messages.
#include <gtest/gtest.h>

#include <vector>

#include "python/reporting/error_layout.h"
#include "python/reporting/report_settings.h"

namespace tovelin::python::error_layout_test {
namespace {

// Renders as `E-TE0601`, the code that the expected headers, page names and hints below spell out.
const ErrorCode kCode{"TE", 601, Severity::Error};

// The closing line of the layouts, without a final newline. The base address comes from the
// library, so a change of address leaves the layout tests valid, while the page name is written
// out to pin it.
std::string hint() {
    return "Hint: You can read the description and possible fix at " + std::string(documentation_base_address()) +
           "E-TE0601.html";
}

TEST(ErrorLayout, DocumentationPage) {
    EXPECT_TRUE(documentation_base_address().ends_with("/en/stable/error_codes/error/"));
    EXPECT_EQ(documentation_page(kCode), std::string(documentation_base_address()) + "E-TE0601.html");
}

TEST(ErrorLayout, HyperlinkTerminals) {
    for (const char* name : {"rio", "Hyper", "Tabby", "vscode", "mintty", "WezTerm", "ghostty", "iTerm.app"}) {
        EXPECT_TRUE(is_hyperlink_terminal(name)) << name;
    }
    // Matching is exact: case counts, and so does a trailing space, so `vscode ` is refused
    // although `vscode` is accepted.
    for (const char* name : {"", "VSCode", "wezterm", "Apple_Terminal", "vscode "}) {
        EXPECT_FALSE(is_hyperlink_terminal(name)) << name;
    }
}

// The first style flag turns on the hyperlink, the second the colour. The link wraps the bracketed
// code and not the word `error`, and is closed by the same sequence with an empty address. Colour
// is the outer layer, so its reset comes after the link's end.
TEST(ErrorLayout, HeaderStyles) {
    const std::string page = documentation_page(kCode);
    struct Case {
        TerminalStyle style;
        std::string expected;
    };
    for (const Case& c : {
             Case{{false, false}, "error[E-TE0601]"},
             Case{{false, true}, "\x1b[1;31merror[E-TE0601]\x1b[0m"},
             Case{{true, false}, "error\x1b]8;;" + page + "\x1b\\[E-TE0601]\x1b]8;;\x1b\\"},
             Case{{true, true}, "\x1b[1;31merror\x1b]8;;" + page + "\x1b\\[E-TE0601]\x1b]8;;\x1b\\\x1b[0m"},
         }) {
        EXPECT_EQ(format_error_header(kCode, c.style), c.expected);
    }
}

// Without hyperlinks the address is spelled out in parentheses; with them it is carried by the
// escape sequence and the parentheses go.
TEST(ErrorLayout, ReportNotice) {
    const std::string link(community_chat_link());
    EXPECT_EQ(format_bug_report_notice(false),
              "This is a bug in Tovelin - please report it to the developers in community Discord (" + link +
                  ") with the full error output.");
    EXPECT_EQ(format_bug_report_notice(true),
              "This is a bug in Tovelin - please report it to the developers in \x1b]8;;" + link +
                  "\x1b\\community Discord\x1b]8;;\x1b\\ with the full error output.");
}

// Sections are joined by one blank line. An absent snippet leaves no gap behind, and the report
// notice stands between the snippet and the hint.
TEST(ErrorLayout, PlainLayout) {
    EXPECT_EQ(format_error_message(kCode, "Bad tuple.", std::nullopt, false, {}),
              "error[E-TE0601] Bad tuple.\n\n" + hint());
    EXPECT_EQ(format_error_message(kCode, "Bad\ntuple.", "snip\npet", true, {}),
              "error[E-TE0601] Bad\ntuple.\n\nsnip\npet\n\n" + format_bug_report_notice(false) + "\n\n" + hint());
}

// With no frames and no source, the traceback heading still appears, followed by two blank lines,
// and the `File` section is left out.
TEST(ErrorLayout, TracebackWithoutFrames) {
    EXPECT_EQ(format_error_with_call_stack(kCode, "Undefined name.", {}, "", false, {}),
              "Traceback (most recent last):\n\n\nerror[E-TE0601] Undefined name.\n\n" + hint());
}

TEST(ErrorLayout, TracebackShowsFramesMostRecentLastAndTheNewestLocatedSource) {
    SourceRange older{"m.py", {3, 0}, {3, 9}};
    SourceRange oldest{"m.py", {1, 0}, {1, 4}};
    // Stored most recent first: the newest frame has no range, the next one has.
    std::vector<TracebackFrame> frames = {
        {"inferring the type of `x`", true, std::nullopt},
        {"checking constraint `c`", true, older},
        {"adding to the problem", true, oldest},
        {"compiling", false, std::nullopt},
    };
    // Compares addresses, not values: the result points into `frames`, so it must not outlive the
    // vector or a change that moves its elements.
    ASSERT_EQ(most_recent_frame_range(frames), &*frames[1].span);
    // The frame flag decides whether a `defined at` line is printed. With the flag set and no
    // range, the line says the location is unavailable; `compiling` has it unset and gets no line.
    EXPECT_EQ(format_error_with_call_stack(kCode, "Mismatch.", frames, "<lines>", true, {}),
              "Traceback (most recent last):\n"
              "    while compiling,\n"
              "    while adding to the problem,\n"
              "        defined at File \"m.py\", line 1, col 1-5\n"
              "    while checking constraint `c`,\n"
              "        defined at File \"m.py\", line 3, col 1-10\n"
              "    while inferring the type of `x`,\n"
              "        defined at <location unavailable>\n"
              "\n"
              "File \"m.py\", line 3, col 1-10:\n"
              "\n"
              "<lines>\n"
              "\n"
              "error[E-TE0601] Mismatch.\n"
              "\n" +
                  format_bug_report_notice(false) + "\n\n" + hint());
}

// The last argument asks for the note, but a frame with a range is needed too: the third case asks
// for it without one and gets none.
TEST(ErrorLayout, VersionNoteOnlyWithALocation) {
    SourceRange r{"m.py", {3, 0}, {3, 9}};
    std::vector<TracebackFrame> located = {{"checking", true, r}};
    std::vector<TracebackFrame> unlocated = {{"checking", true, std::nullopt}};
    const std::string note = "(more precise source location is available with Python 3.11 and later)";
    EXPECT_NE(format_error_with_call_stack(kCode, "m", located, "src", false, {}, true).find(note), std::string::npos);
    EXPECT_EQ(format_error_with_call_stack(kCode, "m", located, "src", false, {}, false).find(note), std::string::npos);
    EXPECT_EQ(format_error_with_call_stack(kCode, "m", unlocated, "", false, {}, true).find(note), std::string::npos);
}

}  // namespace
}  // namespace tovelin::python::error_layout_test
