/*
 * Checks that merging two source spans gives the smallest span covering both, whichever comes
 * first, and no real span when one is missing or the files differ.
 */
#include "typing/span_union.h"

#include <gtest/gtest.h>

namespace tovelin::typing::span_union_test {
namespace {

ast::SourceSpan span(const char* file, uint64_t l1, uint64_t c1, uint64_t l2, uint64_t c2) {
    return ast::SourceSpan::real(SourceRange{file, {l1, c1}, {l2, c2}});
}

TEST(SpanUnion, CoversBothOperandsInEitherOrder) {
    struct Case {
        ast::SourceSpan a, b, want;
    };
    // The last row takes its start, 2:9, from one operand and its end, 4:7, from the other.
    // Positions compare by line before column, so 2:9 comes before 3:1.
    const Case cases[] = {
        {span("m.py", 3, 10, 3, 15), span("m.py", 3, 10, 3, 15), span("m.py", 3, 10, 3, 15)},
        {span("m.py", 1, 0, 9, 0), span("m.py", 2, 4, 3, 1), span("m.py", 1, 0, 9, 0)},
        {span("m.py", 3, 10, 3, 15), span("m.py", 3, 4, 3, 12), span("m.py", 3, 4, 3, 15)},
        {span("m.py", 2, 9, 4, 1), span("m.py", 3, 1, 4, 7), span("m.py", 2, 9, 4, 7)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(merge_source_spans(c.a, c.b), c.want);
        EXPECT_EQ(merge_source_spans(c.b, c.a), c.want);
    }
}

TEST(SpanUnion, MissingSpanOrOtherFileGivesNoSpan) {
    const ast::SourceSpan real = span("m.py", 1, 0, 1, 5);
    EXPECT_FALSE(merge_source_spans(real, {}).is_real());
    EXPECT_FALSE(merge_source_spans({}, real).is_real());
    EXPECT_FALSE(merge_source_spans({}, {}).is_real());
    EXPECT_FALSE(merge_source_spans(real, span("m.pyx", 1, 0, 1, 5)).is_real());
    // The merge on plain ranges reports different files as an empty optional, so both spans are
    // unwrapped first.
    EXPECT_FALSE(merge_source_ranges(*real.range(), *span("n.py", 1, 0, 1, 5).range()).has_value());
}

}  // namespace
}  // namespace tovelin::typing::span_union_test
