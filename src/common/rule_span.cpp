// common/rule_span.cpp - covered text and rendering of rule-language spans.
#include "common/rule_span.h"

#include <fmt/format.h>

#include <ostream>

#include "common/internal_error.h"

namespace tovelin {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them and
// for no other byte.
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

//! Length of the UTF-8 sequence led by `byte`; a stray byte counts as one character.
size_t sequence_length(unsigned char byte) {
    if (byte < 0x80) return 1;
    if ((byte & 0xE0) == 0xC0) return 2;
    if ((byte & 0xF0) == 0xE0) return 3;
    if ((byte & 0xF8) == 0xF0) return 4;
    return 1;
}

// The end of the text counts as a boundary and anything past it does not. Settling both in the
// first branch keeps the index below in range.
bool is_char_boundary(std::string_view text, size_t offset) {
    if (offset == 0 || offset >= text.size()) return offset <= text.size();
    return !is_continuation(static_cast<unsigned char>(text[offset]));
}

}  // namespace

LineColumn line_column_of(std::string_view text, size_t offset) {
    LineColumn pos;
    size_t i = 0;
    // An offset inside a character counts that whole character, because i steps over it: offset 1
    // in a text of one two-byte character gives column 2.
    while (i < text.size() && i < offset) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            ++pos.line;
            pos.column = 1;
        } else {
            ++pos.column;
        }
        size_t next = i + sequence_length(byte);
        // A truncated or malformed sequence: advance over its continuation bytes only.
        size_t j = i + 1;
        while (j < next && j < text.size() && is_continuation(static_cast<unsigned char>(text[j]))) ++j;
        // For a two-byte lead followed directly by a line feed, j stays at i + 1, so the line feed
        // is still seen and counted.
        i = j;
    }
    return pos;
}

std::string_view RuleSpan::string() const {
    switch (kind()) {
        case Kind::Panic:
            throw InternalError("Span::Panic in Span::string");
        case Kind::Host:
            throw InternalError("Span::string: a host location does not track its end position");
        case Kind::Source:
            break;
    }
    // The switch has thrown for the other kinds, so as_source() is not null here.
    const Source& s = *as_source();
    std::string_view text = s.file->contents;
    // This check and the next establish start <= end <= size, so the subtraction at the end cannot
    // wrap and substr cannot throw.
    if (s.start > s.end)
        throw InternalError(fmt::format("slice index starts at {} but ends at {}", s.start, s.end));
    if (s.end > text.size())
        throw InternalError(
            fmt::format("byte index {} is out of range of a text of {} bytes", s.end, text.size()));
    if (!is_char_boundary(text, s.start))
        throw InternalError(fmt::format("byte index {} is not a character boundary", s.start));
    if (!is_char_boundary(text, s.end))
        throw InternalError(fmt::format("byte index {} is not a character boundary", s.end));
    return text.substr(s.start, s.end - s.start);
}

std::string RuleSpan::to_string() const {
    switch (kind()) {
        case Kind::Panic:
            throw InternalError("Span::Panic in impl Display");
        case Kind::Host: {
            const HostLocation& h = *as_host();
            return fmt::format("At {}:{} of {}", h.line, h.column, h.file);
        }
        case Kind::Source:
            break;
    }
    const Source& s = *as_source();
    // Fetched before any position is computed: string() throws on bad offsets, so the code below
    // can index the text with them.
    std::string_view covered = string();
    std::string_view text = s.file->contents;
    LineColumn first;
    LineColumn last;
    if (!text.empty()) {
        first = line_column_of(text, s.start);
        // The last covered character begins where the character ending at `end` begins.
        size_t last_start = s.start;
        // For the span [0, 3) over a one-byte and a two-byte character, last_start goes from 2
        // back to 1, and the printed end column is 2, inclusive. An empty span keeps last_start at
        // start.
        if (s.end > s.start) {
            last_start = s.end - 1;
            while (last_start > s.start && is_continuation(static_cast<unsigned char>(text[last_start])))
                --last_start;
        }
        // Each lookup scans from the beginning of the text, so a span of one character or none
        // reuses the first result.
        last = last_start == s.start ? first : line_column_of(text, last_start);
    }
    const std::optional<std::string>& name = s.file->name;
    // Within one line the line number is printed once, as in 1:1-5; across lines both ends carry
    // theirs, as in 1:4-2:3.
    if (first.line == last.line) {
        if (name) return fmt::format("In {}:{}-{} of {}: {}", first.line, first.column, last.column, *name, covered);
        return fmt::format("In {}:{}-{}: {}", first.line, first.column, last.column, covered);
    }
    if (name)
        return fmt::format("In {}:{}-{}:{} of {}: {}", first.line, first.column, last.line, last.column, *name,
                           covered);
    return fmt::format("In {}:{}-{}:{}: {}", first.line, first.column, last.line, last.column, covered);
}

std::ostream& operator<<(std::ostream& out, const RuleSpan& span) { return out << span.to_string(); }

}  // namespace tovelin
