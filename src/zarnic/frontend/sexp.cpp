// zarnic/frontend/sexp.cpp - the s-expression reader and its accessors.
#include "zarnic/frontend/sexp.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <new>

namespace tovelin::zarnic {

// Takes over the contents of `other`, height included, since the destructor picks its way of
// releasing a list by `m_height`. Assigning an object to itself changes nothing.
Sexp& Sexp::operator=(Sexp&& other) noexcept {
    if (this != &other) {
        // `old` lives to the end of the block. Moving a vector leaves its elements in place, so
        // `other` may even be an item inside this list: it is still there to be moved from on the
        // next lines.
        Sexp old(std::move(*this));  // released without recursion by its destructor
        m_span = std::move(other.m_span);
        m_node = std::move(other.m_node);
        m_height = other.m_height;
    }
    return *this;
}

Sexp::~Sexp() {
    // Shallow lists are released by the ordinary recursive destructors; deep
    // ones are taken apart here with an explicit stack.
    constexpr uint32_t kRecursionLimit = 64;
    // An atom has height 0, "()" and "(a)" have 1 and "((a))" has 2. Below the limit the member
    // destructors nest fewer than 64 lists deep, which the call stack can hold.
    if (m_height < kRecursionLimit) return;
    auto* items = std::get_if<2>(&m_node);
    if (items == nullptr) return;
    std::vector<Sexp> stack = std::move(*items);
    items->clear();
    try {
        while (!stack.empty()) {
            // Each popped item is either shallow, and released normally at the end of this pass,
            // or deep, and emptied onto the stack first. Either way no destructor call nests
            // deeper than the limit.
            Sexp s = std::move(stack.back());
            stack.pop_back();
            if (s.m_height < kRecursionLimit) continue;
            if (auto* inner = std::get_if<2>(&s.m_node)) {
                for (Sexp& child : *inner) stack.push_back(std::move(child));
                inner->clear();
            }
            // All children have been moved out, so a height of 0 lets the destructor of `s` return
            // at its first check.
            s.m_height = 0;
        }
    } catch (const std::bad_alloc&) {
        // The stack could not grow (memory is exhausted, and an error about it
        // is on its way out): what is left is abandoned, since releasing it
        // would recurse as deep as the list is.
        union Abandoned {
            // A union does not destroy its members by itself and the destructor below is empty, so
            // the vector and its items are leaked on purpose. The exception also ends here, as it
            // must not leave a destructor.
            std::vector<Sexp> items;
            explicit Abandoned(std::vector<Sexp>&& v) : items(std::move(v)) {}
            ~Abandoned() {}
        } abandoned(std::move(stack));
    }
}

std::shared_ptr<const SourceFile> make_source_file(std::optional<std::string> name, std::string_view text) {
    return std::make_shared<const SourceFile>(SourceFile{std::move(name), std::string(text)});
}

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at `i`, or 0 when it is malformed.
size_t utf8_sequence(std::string_view text, size_t i) {
    auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return 1;
    size_t len;
    uint32_t min;
    uint32_t cp;
    if ((b0 & 0xE0) == 0xC0) {
        // `min` is the smallest code point that needs this many bytes. It is compared once the
        // continuation bytes have been added to `cp`.
        len = 2, min = 0x80, cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, min = 0x800, cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed. Checking here keeps the loop below
    // from reading past the end.
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(text[i + k]);
        if (!is_continuation(b)) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, values past the Unicode range and surrogates. For example the bytes
    // C0 AF decode to 0x2F, which is below the minimum 0x80 for two bytes.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Byte length of the whitespace character at `i`, or 0. Line feeds count.
size_t whitespace_length(std::string_view text, size_t i) {
    auto b = static_cast<unsigned char>(text[i]);
    switch (b) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
            return 1;
        default:
            break;
    }
    if (b < 0x80) return 0;
    // Reads 0 past the end. None of the comparisons below accepts 0, so a truncated sequence is
    // simply not white space.
    auto at = [&](size_t k) -> unsigned { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    if (b == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;                   // U+0085, U+00A0
    if (b == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;                     // U+1680
    if (b == 0xE2 && at(1) == 0x80) {
        unsigned c = at(2);
        if ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
    }
    if (b == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;                     // U+205F
    if (b == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;                     // U+3000
    return 0;
}

// A malformed byte counts as one character, so loops that step by this length move forward on any
// input.
size_t char_length(std::string_view text, size_t i) {
    size_t n = utf8_sequence(text, i);
    return n == 0 ? 1 : n;
}

RuleSpan span_of(const ReadPosition& pos, size_t start, size_t end) { return RuleSpan::source(pos.file, start, end); }

ParseError error_at(const ReadPosition& pos, size_t start, size_t end, std::string message) {
    return ParseError{span_of(pos, start, end), std::move(message)};
}

// False for empty text, which is what keeps a lone "+" or an exponent without digits, as in "1e",
// from being a number.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Gives nothing when the value does not fit in int64_t. classify_atom then tries parse_float, so
// 9223372036854775808 becomes a floating literal, not an error.
std::optional<int64_t> parse_integer(std::string_view text) {
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    if (!all_digits(body)) return std::nullopt;
    // std::from_chars takes a leading minus but no plus. The digits were checked after removing
    // one sign, so "+-5" has already been refused.
    if (text[0] == '+') text.remove_prefix(1);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Decimal notation: [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool is_decimal_notation(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t int_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
    size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
    }
    // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "-."
    // do not.
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!all_digits(s.substr(i))) return false;
        return true;
    }
    return i == s.size();
}

std::optional<double> parse_float(std::string_view text) {
    // These three spellings are matched exactly. "+inf" or "nan" fails the notation check below
    // and stays a name.
    if (text == "NaN") return std::nan("");
    if (text == "inf") return HUGE_VAL;
    if (text == "-inf") return -HUGE_VAL;
    // This check must come before the conversion, because std::from_chars also accepts words such
    // as "infinity" that have to remain atoms.
    if (!is_decimal_notation(text)) return std::nullopt;
    // The copy drops a plus sign, which std::from_chars refuses, and is null-terminated, which
    // std::strtod needs.
    std::string copy(text[0] == '+' ? text.substr(1) : text);
    double value = 0;
    auto [end, ec] = std::from_chars(copy.data(), copy.data() + copy.size(), value);
    if (ec == std::errc() && end == copy.data() + copy.size()) return value;
    if (ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of range: an overflow is not a literal; an underflow reads as the nearest
    // representable value, as strtod gives it.
    errno = 0;
    double v = std::strtod(copy.c_str(), nullptr);
    // So "1e400" ends up as an atom, while "1e-400" is a floating literal with a value at or near
    // zero.
    if (std::isinf(v)) return std::nullopt;
    return v;
}

// `text` must not be empty, as its first character is read at once. read_sexp keeps to this: it
// calls here only after stepping over at least one character.
Sexp classify_atom(std::string_view text, RuleSpan span) {
    // Most atoms are names: only a digit, a sign, a point or the special words
    // can start a literal.
    char c0 = text[0];
    bool maybe_number = (c0 >= '0' && c0 <= '9') || c0 == '+' || c0 == '-' || c0 == '.' || c0 == 'N' || c0 == 'i';
    if (!maybe_number && c0 != 't' && c0 != 'f') return Sexp::atom(std::string(text), std::move(span));
    if (text == "true") return Sexp::literal(Literal::boolean(true), std::move(span));
    if (text == "false") return Sexp::literal(Literal::boolean(false), std::move(span));
    // Integers are tried first because plain digits are decimal notation too: "12" is an integer
    // and "12.0" a float.
    if (auto i = parse_integer(text)) return Sexp::literal(Literal::integer(*i), std::move(span));
    if (auto f = parse_float(text)) return Sexp::literal(Literal::floating(*f), std::move(span));
    return Sexp::atom(std::string(text), std::move(span));
}

// Reads the string literal whose opening quote is at pos.offset.
Result<Sexp, ParseError> read_string(ReadPosition& pos) {
    std::string_view text = pos.file->contents;
    size_t start = pos.offset;
    size_t i = start + 1;
    std::string value;
    // Plain characters are copied in runs, not one by one. In "a\nb" the run "a" is appended, then
    // a line feed for the escape, and a new run starts at "b". Raw line feeds may stand in a
    // string. Stepping by bytes is enough, since no byte of a multi-byte character equals a quote
    // or backslash.
    size_t run = i;  // start of the characters not yet copied
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            value.append(text.substr(run, i - run));
            // The position advances only on success; on an error it still stands at the opening
            // quote.
            pos.offset = i + 1;
            return Sexp::literal(Literal::string(std::move(value)), span_of(pos, start, i + 1));
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        value.append(text.substr(run, i - run));
        // A backslash as the last character of the text leaves the loop and is reported as a
        // missing end quote.
        if (i + 1 >= text.size()) break;
        char e = text[i + 1];
        switch (e) {
            case '"': value += '"'; break;
            case '\\': value += '\\'; break;
            case 'n': value += '\n'; break;
            case 't': value += '\t'; break;
            default: {
                // The message quotes the whole character after the backslash, so a multi-byte one
                // is not cut in half.
                size_t n = char_length(text, i + 1);
                return Err(error_at(pos, start, i + 1,
                                    "unrecognized escape character " + std::string(text.substr(i + 1, n))));
            }
        }
        i += 2;
        run = i;
    }
    return Err(error_at(pos, start, text.size(), "string is missing end quote"));
}

}  // namespace

// The result is a view into the caller's text and lives no longer than that text. Text of white
// space alone gives an empty view.
std::string_view trim_white_space(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t n = whitespace_length(text, start);
        if (n == 0) break;
        start += n;
    }
    // The scan runs forward because white space can be several bytes long. For " a b " `start` is
    // 1 and `end` moves to 2, then 4, giving "a b".
    size_t end = start;  // the end of the last character that is not white space
    for (size_t i = start; i < text.size();) {
        size_t n = whitespace_length(text, i);
        if (n != 0) {
            i += n;
        } else {
            i += char_length(text, i);
            end = i;
        }
    }
    return text.substr(start, end - start);
}

Result<void, ParseError> check_utf8(const std::shared_ptr<const SourceFile>& file) {
    std::string_view text = file->contents;
    size_t i = 0;
    size_t last_char = 0;
    while (i < text.size()) {
        size_t n = utf8_sequence(text, i);
        if (n == 0) {
            // A stray continuation byte is reported at the start of the character before it, or at
            // 0 if there is none; any other bad byte at its own offset. The span is empty in both
            // cases.
            size_t at = is_continuation(static_cast<unsigned char>(text[i])) ? last_char : i;
            return Err(ParseError{RuleSpan::source(file, at, at), "program text is not valid UTF-8"});
        }
        last_char = i;
        i += n;
    }
    return {};
}

void skip_blank(ReadPosition& pos) {
    std::string_view text = pos.file->contents;
    size_t i = pos.offset;
    bool in_comment = false;
    while (i < text.size()) {
        char c = text[i];
        // Tested before the comment state, since a line feed is the one character that ends a
        // comment. A comment on the last line may also end with the text.
        if (c == '\n') {
            in_comment = false;
            ++i;
            continue;
        }
        if (in_comment) {
            i += char_length(text, i);
            continue;
        }
        if (c == ';') {
            in_comment = true;
            ++i;
            continue;
        }
        size_t n = whitespace_length(text, i);
        if (n == 0) break;
        i += n;
    }
    pos.offset = i;
}

Result<Sexp, ParseError> read_sexp(ReadPosition& pos) {
    std::string_view text = pos.file->contents;
    // Items of all open lists sit on one stack; each open list remembers where
    // its items begin, so a closed list gets a vector of exactly its size.
    struct OpenList {
        size_t start;       // offset of its "("
        size_t first_item;  // index into `items`
    };
    std::vector<OpenList> open;
    std::vector<Sexp> items;
    for (;;) {
        skip_blank(pos);
        // Reached for blank input and for a list that was never closed; both are reported at the
        // end of the text.
        if (pos.offset >= text.size()) return Err(error_at(pos, text.size(), text.size(), "unexpected end of file"));
        size_t start = pos.offset;
        char c = text[start];
        std::optional<Sexp> done;
        if (c == '(') {
            // For "(a (b c))" the inner list opens with `first_item` 1, as only "a" is on the
            // stack. Its ")" moves "b" and "c" into their own vector, and the finished list is
            // pushed back as item 1.
            open.push_back(OpenList{start, items.size()});
            pos.offset = start + 1;
            continue;
        }
        if (c == ')') {
            if (open.empty()) return Err(error_at(pos, start, start + 1, "unexpected `)`"));
            OpenList list = open.back();
            open.pop_back();
            pos.offset = start + 1;
            std::vector<Sexp> own;
            own.reserve(items.size() - list.first_item);
            for (size_t i = list.first_item; i < items.size(); ++i) own.push_back(std::move(items[i]));
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(list.first_item), items.end());
            done.emplace(Sexp::list(std::move(own), span_of(pos, list.start, start + 1)));
        } else if (c == '"') {
            auto s = read_string(pos);
            if (!s.ok()) return Err(std::move(s).error());
            done.emplace(std::move(s).value());
        } else {
            size_t i = start;
            while (i < text.size()) {
                char d = text[i];
                // A quotation mark does not end an atom, so a"b is read as one name.
                if (d == '(' || d == ')' || d == ';' || whitespace_length(text, i) != 0) break;
                i += static_cast<unsigned char>(d) < 0x80 ? 1 : char_length(text, i);
            }
            pos.offset = i;
            done.emplace(classify_atom(text.substr(start, i - start), span_of(pos, start, i)));
        }
        // The span of `done` is already fixed, so these blanks are not part of it. Skipping them
        // here lets read_all_sexps see the end of the file by comparing offsets.
        skip_blank(pos);
        if (open.empty()) return std::move(*done);
        items.push_back(std::move(*done));
    }
}

Result<std::vector<Sexp>, ParseError> read_all_sexps(const std::shared_ptr<const SourceFile>& file) {
    ReadPosition pos{file, 0};
    std::vector<Sexp> out;
    // Without this, an empty file or one of comments alone would give "unexpected end of file"
    // instead of an empty vector.
    skip_blank(pos);
    while (pos.offset < file->contents.size()) {
        auto s = read_sexp(pos);
        if (!s.ok()) return Err(std::move(s).error());
        out.push_back(std::move(s).value());
    }
    return out;
}

// Numbers, booleans and strings are literals, not atoms, so "12" or "true" is refused where a name
// is expected.
Result<std::string, ParseError> expect_atom(const Sexp& s, std::string_view what) {
    if (s.is_atom()) return s.atom_text();
    return Err(ParseError{s.span(), "expected " + std::string(what)});
}

// The pointer refers into `s`, which must outlive its use.
Result<const std::vector<Sexp>*, ParseError> expect_list(const Sexp& s, std::string_view what) {
    if (s.is_list()) return &s.items();
    return Err(ParseError{s.span(), "expected " + std::string(what)});
}

Result<CallView, ParseError> expect_call(const Sexp& s, std::string_view what) {
    if (s.is_list() && !s.items().empty() && s.items()[0].is_atom()) {
        const auto& items = s.items();
        // `args` points into the list held by `s`, so the view must not outlive it. For "(f)"
        // `count` is 0 and `args` must not be read.
        return CallView{items[0].atom_text(), items.data() + 1, items.size() - 1, s.span()};
    }
    return Err(ParseError{s.span(), "expected " + std::string(what)});
}

Result<std::string, ParseError> expect_string(const Sexp& s, std::string_view what) {
    if (s.is_literal() && s.literal_value().kind() == Literal::Kind::String) return s.literal_value().as_string();
    return Err(ParseError{s.span(), "expected " + std::string(what) + " to be a string literal"});
}

Result<size_t, ParseError> expect_uint(const Sexp& s, std::string_view what) {
    // Only integer literals count: "3.0" is a float and is refused.
    if (s.is_literal() && s.literal_value().kind() == Literal::Kind::Int && s.literal_value().as_int() >= 0)
        return static_cast<size_t>(s.literal_value().as_int());
    return Err(ParseError{s.span(), "expected " + std::string(what) + " to be a nonnegative integer literal"});
}

Result<uint64_t, ParseError> expect_cost(const Sexp& s) {
    if (s.is_literal() && s.literal_value().kind() == Literal::Kind::Int && s.literal_value().as_int() >= 0)
        return static_cast<uint64_t>(s.literal_value().as_int());
    return Err(ParseError{s.span(), "expected cost to be a nonnegative integer literal"});
}

bool is_u32_literal(const Sexp& s) {
    if (!s.is_literal() || s.literal_value().kind() != Literal::Kind::Int) return false;
    int64_t v = s.literal_value().as_int();
    return v >= 0 && v <= int64_t{0xFFFFFFFF};
}

// Groups keep the order of the input, and repeated keys give separate groups. The `items` pointers
// refer to the caller's array.
Result<std::vector<OptionGroup>, ParseError> parse_options(const Sexp* items, size_t count) {
    std::vector<OptionGroup> groups;
    // A string literal that begins with a colon is not an atom, so it counts as a value and not a
    // key.
    auto is_key = [](const Sexp& s) { return s.is_atom() && !s.atom_text().empty() && s.atom_text()[0] == ':'; };
    size_t i = 0;
    while (i < count) {
        // Can fail only for the first item, because the loop below takes everything up to the next
        // key.
        if (!is_key(items[i])) return Err(ParseError{items[i].span(), "option key must start with ':'"});
        // Starts with no items; the loop below counts them. ":a 1 2 :b" gives ":a" with 2 items
        // and ":b" with 0.
        OptionGroup g{items[i].atom_text(), items + i + 1, 0, items[i].span()};
        ++i;
        while (i < count && !is_key(items[i])) ++i, ++g.count;
        groups.push_back(std::move(g));
    }
    return groups;
}

}  // namespace tovelin::zarnic
