// ast/located.h - values paired with the source span that produced them.
//
// A span never takes part in what a value means: located values are equal, and
// hash alike, whenever their inner values are equal. Spans are immutable and
// shared, so copying a located value copies one pointer for its span.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "ast/value_hash.h"
#include "common/source_range.h"

namespace tovelin::ast {

//! Where a node was written: a SourceRange (a real span), or nothing (an empty
//! span). The debug form writes them `Real(...)` and `NoSrcSpan`.
class SourceSpan {
public:
    //! The empty span.
    SourceSpan() = default;
    static SourceSpan real(SourceRange range) {
        SourceSpan s;
        s.m_real = std::make_shared<const SourceRange>(std::move(range));
        return s;
    }
    bool is_real() const { return m_real != nullptr; }
    //! The range, or nullptr for the empty span.
    const SourceRange* range() const { return m_real.get(); }

    //! Spans compare by content; used only where spans themselves matter (tests).
    friend bool operator==(const SourceSpan& a, const SourceSpan& b) {
        if (a.m_real == b.m_real) return true;
        return a.m_real && b.m_real && *a.m_real == *b.m_real;
    }

private:
    std::shared_ptr<const SourceRange> m_real;
};

template <typename T>
struct Located {
    T inner;
    SourceSpan source_span;

    //! The span is ignored.
    friend bool operator==(const Located& a, const Located& b) { return a.inner == b.inner; }
};

template <typename T>
Located<T> located(T inner, SourceSpan span = {}) {
    return Located<T>{std::move(inner), std::move(span)};
}

template <typename T>
void hash_into(FxHasher& h, const Located<T>& v) {
    hash_into(h, v.inner);
}

}  // namespace tovelin::ast
