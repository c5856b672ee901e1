// typing/span_union.cpp - one source span covering two others.
#include "typing/span_union.h"

namespace tovelin::typing {
namespace {

bool loc_less(const ast::SrcLoc& a, const ast::SrcLoc& b) {
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

}  // namespace

std::optional<ast::RealSrcSpan> merge_real_spans(const ast::RealSrcSpan& a, const ast::RealSrcSpan& b) {
    if (a.filename != b.filename) return std::nullopt;
    return ast::RealSrcSpan{a.filename, loc_less(b.start, a.start) ? b.start : a.start,
                            loc_less(a.end, b.end) ? b.end : a.end};
}

ast::SrcSpan merge_src_spans(ast::SrcSpan a, ast::SrcSpan b) {
    if (!a.is_real() || !b.is_real()) return {};
    auto merged = merge_real_spans(*a.real_span(), *b.real_span());
    if (!merged) return {};
    return ast::SrcSpan::real(std::move(*merged));
}

}  // namespace tovelin::typing
