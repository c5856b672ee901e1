// common/source_range.h - a stretch of a source file.
//
// Lines are counted from 1, columns from 0 in bytes of the line's UTF-8 text;
// the end is exclusive. The spans of the model's trees (ast::SourceSpan) and
// the Python layer's call sites hold one; the rule language locates its items
// with RuleSpan (common/rule_span.h) instead.
#pragma once

#include <cstdint>
#include <string>

namespace tovelin {

struct SourcePosition {
    uint64_t line = 0;
    uint64_t column = 0;

    friend bool operator==(const SourcePosition&, const SourcePosition&) = default;
};

struct SourceRange {
    std::string filename;  //!< exactly as the source's producer reports it
    SourcePosition start;
    SourcePosition end;  //!< the position just after the range

    friend bool operator==(const SourceRange&, const SourceRange&) = default;
};

}  // namespace tovelin
