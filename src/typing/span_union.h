// typing/span_union.h - one source span covering two others.
#pragma once

#include <optional>

#include "ast/located.h"

namespace tovelin::typing {

//! The smallest span covering both, or nothing when they lie in different files.
std::optional<ast::RealSrcSpan> merge_real_spans(const ast::RealSrcSpan& a, const ast::RealSrcSpan& b);

//! The union of two spans. A missing span is absorbing: the union with
//! `NoSrcSpan` is `NoSrcSpan`. Several spans are folded left to right.
ast::SrcSpan merge_src_spans(ast::SrcSpan a, ast::SrcSpan b);

}  // namespace tovelin::typing
