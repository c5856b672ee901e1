// ast/text_sink.h - the destination of every printer.
//
// A sink offers one operation, write a piece of text, which succeeds or fails.
// Printers stop at the first failure and return it. StringSink never fails, but
// it holds at most kMaxTextBytes: past that it throws TextTooLarge, which the
// Python boundary raises as a coded error. Shared sub-expressions are written
// out at each place they are used, so a small tree can stand for more text
// than memory holds; the cap stops such a printer early instead.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovelin::ast {

//! The failure of a sink (it carries no detail).
struct FmtError {
    friend bool operator==(FmtError, FmtError) { return true; }
};

using FmtResult = Result<void, FmtError>;

class TextSink {
public:
    virtual ~TextSink() = default;
    [[nodiscard]] virtual FmtResult write(std::string_view text) = 0;
};

//! The most text one string of a printer holds: 64 MiB.
inline constexpr size_t kMaxTextBytes = size_t{64} << 20;

//! A printed form that would pass its size limit: `what` names the form
//! ("text", "LaTeX"), `limit` says the limit in words.
class TextTooLarge : public std::exception {
public:
    TextTooLarge(const char* what, const char* limit) : m_what(what), m_limit(limit) {}
    const char* what() const noexcept override { return "text too large"; }
    const char* form() const { return m_what; }
    const char* limit() const { return m_limit; }

private:
    const char* m_what;
    const char* m_limit;
};

class StringSink final : public TextSink {
public:
    FmtResult write(std::string_view text) override {
        if (text.size() > kMaxTextBytes - m_text.size()) throw TextTooLarge("text", "64 MiB");
        m_text.append(text);
        return {};
    }
    const std::string& str() const { return m_text; }
    std::string take() { return std::move(m_text); }

private:
    std::string m_text;
};

//! Evaluates a FmtResult expression and returns its failure from the caller.
#define TOVELIN_FMT(expr)                                   \
    do {                                                    \
        if (!(expr).ok()) return ::tovelin::Err{::tovelin::ast::FmtError{}}; \
    } while (0)

}  // namespace tovelin::ast
