// ast/text_sink.h - the destination of every printer.
//
// A sink offers one operation, write a piece of text, which succeeds or fails.
// Printers stop at the first failure and return it. StringSink never fails.
#pragma once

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

class StringSink final : public TextSink {
public:
    FmtResult write(std::string_view text) override {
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
