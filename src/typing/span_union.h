// typing/span_union.h - one source span covering two others.
#pragma once

#include <optional>

#include "ast/located.h"

namespace tovelin::typing {

//! The smallest span covering both, or nothing when they lie in different files.
std::optional<SourceRange> merge_source_ranges(const SourceRange& a, const SourceRange& b);

//! The union of two spans. A missing span is absorbing: the union with an
//! empty span is empty. Several spans are folded left to right.
ast::SourceSpan merge_source_spans(ast::SourceSpan a, ast::SourceSpan b);

}  // namespace tovelin::typing
