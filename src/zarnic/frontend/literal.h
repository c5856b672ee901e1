// zarnic/frontend/literal.h - literal values of the rule language.
//
// A literal is an integer, a float (NaN and the infinities included), a string,
// a boolean or the unit value `()`. Its printed form reads back as the same
// literal: floats that would look like integers get a trailing ".0".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovelin::zarnic {

class Literal {
public:
    enum class Kind : uint8_t { Int, Float, String, Bool, Unit };

    Literal() = default;  // the unit literal
    static Literal integer(int64_t v) {
        Literal l(Kind::Int);
        l.m_int = v;
        return l;
    }
    static Literal floating(double v) {
        Literal l(Kind::Float);
        l.m_float = v;
        return l;
    }
    static Literal string(std::string v) {
        Literal l(Kind::String);
        l.m_string = std::move(v);
        return l;
    }
    static Literal boolean(bool v) {
        Literal l(Kind::Bool);
        l.m_bool = v;
        return l;
    }
    static Literal unit() { return Literal(); }

    Kind kind() const { return m_kind; }
    int64_t as_int() const { return m_int; }
    double as_float() const { return m_float; }
    const std::string& as_string() const { return m_string; }
    bool as_bool() const { return m_bool; }

    //! Floats compare by bit pattern, so NaN equals itself and -0.0 differs from 0.0.
    friend bool operator==(const Literal& a, const Literal& b);

private:
    explicit Literal(Kind kind) : m_kind(kind) {}

    // Plain fields rather than a variant or union: literals sit inside
    // expression variants, where g++ 12 misjudges nested variant storage.
    Kind m_kind = Kind::Unit;
    bool m_bool = false;
    int64_t m_int = 0;
    double m_float = 0;
    std::string m_string;
};

//! Appends the printed form of `lit`.
void print_literal(std::string& out, const Literal& lit);
std::string literal_text(const Literal& lit);
//! The diagnostic form: Int(5), Float(2.5), String("s"), Bool(true) or Unit.
std::string debug_text(const Literal& lit);

//! Appends `text` as a quoted string literal: quotation marks and backslashes are
//! escaped, every other character (line feeds included) is written as it is.
void print_string_literal(std::string& out, std::string_view text);

//! Appends `text` as a quoted file name that the reader reads back: quotation
//! marks, backslashes, line feeds and tabs are escaped.
void print_quoted_file_name(std::string& out, std::string_view text);

}  // namespace tovelin::zarnic
