// common/builder_span.h - the span of a rule builder's own line.
//
// The builders that make rule-language items in C++ (the prelude's, the rule
// helpers', the vocabulary's) give everything they build a host span naming
// their file and the builder's line. A line builds thousands of items, so its
// span is made once and shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/rule_span.h"

namespace tovelin {

//! A file name as a template argument (see builder_span).
template <size_t N>
struct BuilderFile {
    char name[N];
    constexpr BuilderFile(const char (&text)[N]) {
        for (size_t i = 0; i < N; ++i) name[i] = text[i];
    }
    constexpr std::string_view view() const { return std::string_view(name, N - 1); }
};

//! A host span whose location record is made here and never released: its
//! copies share the record without counting references to it. The builders'
//! spans are copied into every item they build; no item outlives its record,
//! whenever it is dropped.
RuleSpan lasting_host_span(std::string file, uint32_t line, uint32_t column);

//! The host span of line `Line` of `File` (column 5), made on first use and
//! shared by every item built on that line.
template <BuilderFile File, uint32_t Line>
const RuleSpan& builder_span() {
    static const RuleSpan span = lasting_host_span(std::string(File.view()), Line, 5);
    return span;
}

}  // namespace tovelin
