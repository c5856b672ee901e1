// zarnic/frontend/sexp.h - s-expressions and the reader of program text.
//
// Program text is first read into s-expressions (literals, atoms and lists),
// each with the span of its own text; the parsers then turn them into commands.
// The reader keeps open lists on an explicit stack, so nesting depth is limited
// only by memory, and an Sexp releases deep lists without recursion.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "zarnic/frontend/literal.h"
#include "zarnic/frontend/parse_error.h"

namespace tovelin::zarnic {

class Sexp {
public:
    enum class Kind : uint8_t { Literal, Atom, List };

    static Sexp literal(Literal value, RuleSpan span) { return Sexp(Node(std::in_place_index<0>, std::move(value)), std::move(span)); }
    static Sexp atom(std::string text, RuleSpan span) { return Sexp(Node(std::in_place_index<1>, std::move(text)), std::move(span)); }
    static Sexp list(std::vector<Sexp> items, RuleSpan span) {
        uint32_t height = 1;
        for (const Sexp& item : items) height = std::max(height, item.m_height + 1);
        Sexp s(Node(std::in_place_index<2>, std::move(items)), std::move(span));
        s.m_height = height;
        return s;
    }

    Kind kind() const { return static_cast<Kind>(m_node.index()); }
    bool is_atom() const { return kind() == Kind::Atom; }
    bool is_list() const { return kind() == Kind::List; }
    bool is_literal() const { return kind() == Kind::Literal; }
    //! True for an atom with exactly this text.
    bool is_atom(std::string_view text) const { return is_atom() && atom_text() == text; }

    const RuleSpan& span() const { return m_span; }
    const Literal& literal_value() const { return std::get<0>(m_node); }
    const std::string& atom_text() const { return std::get<1>(m_node); }
    const std::vector<Sexp>& items() const { return std::get<2>(m_node); }

    Sexp(Sexp&&) noexcept = default;
    Sexp& operator=(Sexp&& other) noexcept;
    Sexp(const Sexp&) = delete;
    Sexp& operator=(const Sexp&) = delete;
    ~Sexp();

private:
    using Node = std::variant<Literal, std::string, std::vector<Sexp>>;
    Sexp(Node node, RuleSpan span) : m_span(std::move(span)), m_node(std::move(node)) {}

    RuleSpan m_span;
    Node m_node;
    uint32_t m_height = 0;  //!< nesting depth below this list (0 for atoms and literals)
};

//! A place in a source file: always on a character boundary.
struct ReadPosition {
    std::shared_ptr<const SourceFile> file;
    size_t offset = 0;
};

//! A new source file holding a copy of `text`.
std::shared_ptr<const SourceFile> make_source_file(std::optional<std::string> name, std::string_view text);

//! Checks that the contents are UTF-8; the error points at the first bad byte.
Result<void, ParseError> check_utf8(const std::shared_ptr<const SourceFile>& file);

//! `text` without its leading and trailing white space (the Unicode
//! White_Space characters that separate s-expressions).
std::string_view trim_white_space(std::string_view text);

//! Advances over whitespace and comments (";" up to the next line feed).
void skip_blank(ReadPosition& pos);

//! Reads one s-expression after the blanks at `pos`, and advances past it and
//! the blanks that follow it.
Result<Sexp, ParseError> read_sexp(ReadPosition& pos);

//! Reads every s-expression of the file; the first error ends the read.
Result<std::vector<Sexp>, ParseError> read_all_sexps(const std::shared_ptr<const SourceFile>& file);

// Accessors used by the parsers. `what` describes the expected piece and goes
// into the error message.

Result<std::string, ParseError> expect_atom(const Sexp& s, std::string_view what);
Result<const std::vector<Sexp>*, ParseError> expect_list(const Sexp& s, std::string_view what);

//! A non-empty list whose first item is an atom: the head and the other items.
struct CallView {
    std::string head;
    const Sexp* args = nullptr;  //!< the items after the head
    size_t count = 0;            //!< how many there are
    RuleSpan span;                   //!< the whole list's span
};
Result<CallView, ParseError> expect_call(const Sexp& s, std::string_view what);
Result<std::string, ParseError> expect_string(const Sexp& s, std::string_view what);
Result<size_t, ParseError> expect_uint(const Sexp& s, std::string_view what);
//! The cost of a constructor or variant: "expected cost to be a nonnegative integer literal".
Result<uint64_t, ParseError> expect_cost(const Sexp& s);
//! True for an integer literal from 0 to 2^32 - 1.
bool is_u32_literal(const Sexp& s);

//! One option group: a key beginning with ":" and the items up to the next key.
struct OptionGroup {
    std::string key;
    const Sexp* items = nullptr;
    size_t count = 0;
    RuleSpan key_span;
};
//! Splits trailing arguments into option groups.
Result<std::vector<OptionGroup>, ParseError> parse_options(const Sexp* items, size_t count);

}  // namespace tovelin::zarnic
