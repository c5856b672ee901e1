// ast/declaration_tokens.cpp - the lexer of the declaration syntax.
#include "ast/declaration_tokens.h"

namespace tovelin::ast {
namespace {

bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Replaces `m_current` and leaves `m_pos` just past it. Token texts are views into the lexed text,
// which must outlive them. At the end, further calls keep producing `End`.
void DeclarationLexer::advance() {
    while (m_pos < m_text.size() && space(m_text[m_pos])) ++m_pos;
    size_t start = m_pos;
    if (m_pos == m_text.size()) {
        m_current = Token{TokenKind::End, {}, start};
        return;
    }
    char c = m_text[m_pos];
    auto take_while = [&](auto pred) {
        while (m_pos < m_text.size() && pred(m_text[m_pos])) ++m_pos;
    };
    if (ident_start(c)) {
        take_while(ident_char);
        m_current = Token{TokenKind::Ident, m_text.substr(start, m_pos - start), start};
        return;
    }
    if (digit(c)) {
        // Stops at the first non-digit, so `100abc` gives the integer `100` and then the
        // identifier `abc`.
        take_while(digit);
        m_current = Token{TokenKind::Integer, m_text.substr(start, m_pos - start), start};
        return;
    }
    // The apostrophe counts as a lifetime only before an identifier start, and stays in the
    // token's text; otherwise it ends up as `Invalid`.
    if (c == '\'' && m_pos + 1 < m_text.size() && ident_start(m_text[m_pos + 1])) {
        ++m_pos;
        take_while(ident_char);
        m_current = Token{TokenKind::Lifetime, m_text.substr(start, m_pos - start), start};
        return;
    }
    if (c == '"') {
        // The declarations hold no escapes; a backslash or a missing closing
        // quote makes the token invalid rather than guessed at.
        size_t close = m_text.find_first_of("\"\\", m_pos + 1);
        if (close == std::string_view::npos || m_text[close] == '\\') {
            // Skipping to the end makes `End` the next token. The text keeps its opening quote, by
            // which `describe_token` recognises this case.
            m_pos = m_text.size();
            m_current = Token{TokenKind::Invalid, m_text.substr(start), start};
            return;
        }
        m_pos = close + 1;
        // For `"Expr"` at offset 0, `close` is 5: the text is the 4 characters from 1, and the
        // offset still points at the quote.
        m_current = Token{TokenKind::String, m_text.substr(start + 1, close - start - 1), start};
        return;
    }
    std::string_view rest = m_text.substr(m_pos);
    // Tested before single characters, or `::` would come out as two `:` tokens.
    if (rest.starts_with("::") || rest.starts_with("->")) {
        m_pos += 2;
        m_current = Token{TokenKind::Punct, rest.substr(0, 2), start};
        return;
    }
    if (std::string_view("<>(){},:=&").find(c) != std::string_view::npos) {
        ++m_pos;
        m_current = Token{TokenKind::Punct, rest.substr(0, 1), start};
        return;
    }
    // Consuming the character guarantees progress for callers that read on.
    ++m_pos;
    m_current = Token{TokenKind::Invalid, rest.substr(0, 1), start};
}

std::string describe_token(const Token& t) {
    switch (t.kind) {
        case TokenKind::End: return "end of text";
        case TokenKind::String: return "`\"" + std::string(t.text) + "\"`";
        case TokenKind::Invalid:
            if (t.text.starts_with('"')) return "a string literal with an escape or without its closing quote";
            return "unexpected character `" + std::string(t.text.substr(0, 1)) + "`";
        case TokenKind::Ident:
        case TokenKind::Lifetime:
        case TokenKind::Integer:
        case TokenKind::Punct: return "`" + std::string(t.text) + "`";
    }
    return "`" + std::string(t.text) + "`";
}

}  // namespace tovelin::ast
