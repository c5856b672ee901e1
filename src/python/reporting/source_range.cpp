// python/reporting/source_range.cpp - text forms of source ranges and rendering of source lines.
#include "python/reporting/source_range.h"

#include <fmt/format.h>

#include <vector>

namespace tovelin::python {

// Writes source ranges as text and draws the covered source lines with carets beneath them.
// Columns are stored from 0 and shown from 1, while line numbers are shown as stored. The renderer
// splits the text, numbers the lines from the range's start line, and chooses the caret span by
// whether a line is the first, a middle or the last one.
std::string source_position_text(const SourcePosition& pos) {
    return fmt::format("{}:{}", pos.line, pos.column + 1);
}

std::string source_range_text(const SourceRange& range) {
    if (range.start.line == range.end.line) {
        return fmt::format("File \"{}\", line {}, col {}-{}", range.filename, range.start.line,
                           range.start.column + 1, range.end.column + 1);
    }
    return fmt::format("File \"{}\", {}-{}", range.filename, source_position_text(range.start),
                       source_position_text(range.end));
}

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    // A closing line break adds no empty line: "a\n" gives one line, "a\n\n" gives two.
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        size_t end = nl;
        // Drops the carriage return of a CRLF ending; the end > pos test keeps an empty line from
        // looking back into the previous one.
        if (end > pos && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(pos, end - pos));
        pos = nl + 1;
    }
    return lines;
}

uint64_t leading_spaces(std::string_view line) {
    uint64_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

size_t decimal_digits(uint64_t n) {
    size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

}  // namespace

std::string render_source_lines(std::string_view source, const SourceRange& range) {
    const size_t width = decimal_digits(range.end.line);
    std::string out;
    uint64_t index = 0;
    for (std::string_view line : split_lines(source)) {
        const uint64_t number = range.start.line + index++;
        std::string gutter = fmt::format("    {:0>{}}  |  ", number, width);
        uint64_t s = 0;
        uint64_t e = 0;
        if (number == range.start.line) {
            s = range.start.column;
            // The end column is exclusive and belongs to the last line, so a range that continues
            // below runs to the end of this line.
            e = range.end.line > range.start.line ? line.size() : range.end.column;
        } else if (number < range.end.line) {
            s = leading_spaces(line);
            e = line.size();
        } else {
            s = leading_spaces(line);
            e = range.end.column;
        }
        if (line.empty()) s = 0;
        if (!out.empty()) out += '\n';
        out += gutter;
        out += line;
        out += '\n';
        out.append(gutter.size() + s, ' ');
        // The subtraction is unsigned and would wrap if e were below s. A middle line of three
        // blanks has s = e = 3 and gets no carets.
        if (e > s) out.append(e - s, '^');
    }
    return out;
}

}  // namespace tovelin::python
