// ast/declaration_tokens.h - tokens of the declaration syntax.
//
// The declarations of the tree types handed to the rule engine are kept as short
// texts (field lists, type expressions, attribute items). This lexer splits such
// a text into identifiers, lifetimes, literals and punctuation; the parsers of
// syntax_type.cpp and reified.cpp read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tovelin::ast {

enum class TokenKind : uint8_t {
    Ident,     //!< `Vec`, `Self`, `_x1`
    Lifetime,  //!< `'a`
    Integer,   //!< `100`
    String,    //!< `"Expr"`, the text between the quotes
    Punct,     //!< `::`, `->`, or one of `<>(){},:=&`
    End,       //!< the end of the text
    Invalid,   //!< a character that starts no token
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::string_view text;  //!< as written; for String the contents without quotes
    size_t offset = 0;      //!< where the token starts in the text
};

class DeclarationLexer {
public:
    explicit DeclarationLexer(std::string_view text) : m_text(text) { advance(); }

    const Token& peek() const { return m_current; }
    Token next() {
        Token t = m_current;
        advance();
        return t;
    }
    bool at_punct(std::string_view p) const { return m_current.kind == TokenKind::Punct && m_current.text == p; }
    bool at_end() const { return m_current.kind == TokenKind::End; }
    std::string_view text() const { return m_text; }

private:
    void advance();

    std::string_view m_text;
    size_t m_pos = 0;
    Token m_current;
};

//! How a token reads in a message: "`Vec`", "end of text", "`\"Expr\"`".
std::string describe_token(const Token& t);

}  // namespace tovelin::ast
