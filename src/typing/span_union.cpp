// typing/span_union.cpp - one source span covering two others.
#include "typing/span_union.h"

namespace tovelin::typing {
namespace {

bool loc_less(const SourcePosition& a, const SourcePosition& b) {
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

}  // namespace

std::optional<SourceRange> merge_source_ranges(const SourceRange& a, const SourceRange& b) {
    if (a.filename != b.filename) return std::nullopt;
    return SourceRange{a.filename, loc_less(b.start, a.start) ? b.start : a.start,
                            loc_less(a.end, b.end) ? b.end : a.end};
}

ast::SourceSpan merge_source_spans(ast::SourceSpan a, ast::SourceSpan b) {
    if (!a.is_real() || !b.is_real()) return {};
    auto merged = merge_source_ranges(*a.range(), *b.range());
    if (!merged) return {};
    return ast::SourceSpan::real(std::move(*merged));
}

}  // namespace tovelin::typing
