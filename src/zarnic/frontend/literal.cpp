// zarnic/frontend/literal.cpp - printed forms of literals and quoted texts.
#include "zarnic/frontend/literal.h"

#include <bit>
#include <charconv>

#include "common/debug_text.h"
#include "common/float_text.h"

namespace tovelin::zarnic {

// Compares literals and renders them as text in a plain and a debug form. print_literal does the
// plain form by appending to the caller's string; literal_text wraps it, and debug_text goes
// through that for floats so both forms agree on their digits. Strings and file names have
// separate quoting routines with different escapes.
bool operator==(const Literal& a, const Literal& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Literal::Kind::Int: return a.as_int() == b.as_int();
        // Comparing bits makes a NaN equal to itself when the payload matches, and keeps 0.0 and
        // -0.0 apart, which print differently or not without affecting equality.
        case Literal::Kind::Float: return std::bit_cast<uint64_t>(a.as_float()) == std::bit_cast<uint64_t>(b.as_float());
        case Literal::Kind::String: return a.as_string() == b.as_string();
        case Literal::Kind::Bool: return a.as_bool() == b.as_bool();
        case Literal::Kind::Unit: return true;
    }
    return false;
}

namespace {

// True when `text` would read back as an integer literal: an optional sign and
// digits whose value fits a signed 64-bit integer.
bool reads_as_integer(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    // from_chars accepts a leading minus but no plus.
    if (text[0] == '+') text.remove_prefix(1);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only digits remain after the sign, so a failure here means overflow: "9223372036854775808"
    // does not count as an integer.
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

void print_literal(std::string& out, const Literal& lit) {
    switch (lit.kind()) {
        case Literal::Kind::Int: {
            // The longest value, -9223372036854775808, takes 20 characters, so the conversion
            // always fits and ec needs no check.
            char buf[24];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, lit.as_int());
            out.append(buf, end);
            return;
        }
        case Literal::Kind::Float: {
            std::string text = float_to_positional(lit.as_float());
            out += text;
            // Keeps a whole float from reading back as an integer: "3" becomes "3.0", while "2.5"
            // or a text with letters stays as it is.
            if (reads_as_integer(text)) out += ".0";
            return;
        }
        case Literal::Kind::String:
            print_string_literal(out, lit.as_string());
            return;
        case Literal::Kind::Bool:
            out += lit.as_bool() ? "true" : "false";
            return;
        case Literal::Kind::Unit:
            out += "()";
            return;
    }
}

std::string literal_text(const Literal& lit) {
    std::string out;
    print_literal(out, lit);
    return out;
}

void print_string_literal(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        // Only the quote and the backslash are escaped; a line feed or tab inside the text is
        // written raw.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

void print_quoted_file_name(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        // Unlike print_string_literal, this also escapes line feeds and tabs, so a line feed in a
        // name does not split the output.
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c; break;
        }
    }
    out += '"';
}

std::string debug_text(const Literal& lit) {
    switch (lit.kind()) {
        case Literal::Kind::Int: return "Int(" + std::to_string(lit.as_int()) + ")";
        // Going through literal_text keeps the ".0" suffix, so a whole value is still recognisable
        // as a float.
        case Literal::Kind::Float: return "Float(" + literal_text(lit) + ")";
        case Literal::Kind::String: return "String(" + debug_quote(lit.as_string()) + ")";
        case Literal::Kind::Bool: return lit.as_bool() ? "Bool(true)" : "Bool(false)";
        case Literal::Kind::Unit: return "Unit";
    }
    return {};
}

}  // namespace tovelin::zarnic
