/*
 * Pins down how a RuleSpan prints, slices, copies and fails for its three kinds: panic, source
 * range and host location. Source spans are built from a shared SourceFile and a pair of byte
 * offsets; positions are worked out when the span is rendered, counting characters from 1. Copies
 * share the underlying file or host record, which the tests check by comparing pointers.
 * Operations that a kind cannot serve, and offsets that do not fit the text, end in an
 * InternalError at the time of reading.
 */
#include "common/rule_span.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <vector>

#include "common/builder_span.h"
#include "common/internal_error.h"

namespace tovelin::rule_span_test {
namespace {

// A nullopt name makes a nameless source, whose rendered spans leave out the " of <name>" part.
std::shared_ptr<const SourceFile> file(std::optional<std::string> name, std::string contents) {
    return std::make_shared<const SourceFile>(SourceFile{std::move(name), std::move(contents)});
}

TEST(RuleSpan, RendersSourceRanges) {
    auto named = file("a.txt", "(rule\n  x)");
    // Three letters of two bytes each, so byte offsets and character columns differ: bytes 2 to 6
    // hold the second and third letters and print as columns 2-3.
    auto greek = file(std::nullopt, "\xce\xb1\xce\xb2\xce\xb3");  // alpha beta gamma
    auto empty = file(std::nullopt, "");
    struct Case {
        std::shared_ptr<const SourceFile> file;
        size_t start, end;
        std::string expected;
    };
    // The end offset is exclusive but the printed end column is the last covered character: bytes
    // 0 to 5 print as 1:1-5. An empty span has no such character and repeats its start, so 3..3
    // prints 1:4-4. The end's line number is printed only when it differs from the start's.
    const Case cases[] = {
        {named, 0, 5, "In 1:1-5 of a.txt: (rule"},
        {named, 0, 10, "In 1:1-2:4 of a.txt: (rule\n  x)"},
        {named, 3, 3, "In 1:4-4 of a.txt: "},
        {named, 6, 9, "In 2:1-3 of a.txt:   x"},
        {file(std::nullopt, "(rule\n  x)"), 0, 10, "In 1:1-2:4: (rule\n  x)"},
        {file(std::nullopt, "(rule\n  x)"), 1, 5, "In 1:2-5: rule"},
        {greek, 2, 6, "In 1:2-3: \xce\xb2\xce\xb3"},
        {empty, 0, 0, "In 1:1-1: "},
    };
    for (const Case& c : cases) {
        RuleSpan span = RuleSpan::source(c.file, c.start, c.end);
        EXPECT_EQ(span.to_string(), c.expected) << c.start << ".." << c.end;
    }
}

TEST(RuleSpan, LineFeedEndsLineAndIsCoveredOnIt) {
    // A span ending with the line feed: the last covered character is the line
    // feed itself, which sits on line 1.
    auto f = file(std::nullopt, "ab\ncd");
    EXPECT_EQ(RuleSpan::source(f, 0, 3).to_string(), "In 1:1-3: ab\n");
    EXPECT_EQ(RuleSpan::source(f, 2, 4).to_string(), "In 1:3-2:1: \nc");
}

TEST(RuleSpan, StringIsAViewIntoSharedContents) {
    auto f = file("x", "hello world");
    RuleSpan span = RuleSpan::source(f, 6, 11);
    RuleSpan copy = span;
    EXPECT_EQ(copy.string(), "world");
    // Equal addresses prove that the view points into the file's own text, even when read through
    // a copy of the span.
    EXPECT_EQ(copy.string().data(), f->contents.data() + 6);
    EXPECT_EQ(copy.as_source()->file.get(), f.get());
}

TEST(RuleSpan, HostLocation) {
    RuleSpan span = RuleSpan::host("prelude.src", 12, 7);
    EXPECT_EQ(span.to_string(), "At 12:7 of prelude.src");
    std::ostringstream out;
    out << span;
    EXPECT_EQ(out.str(), "At 12:7 of prelude.src");
    RuleSpan copy = span;
    EXPECT_EQ(copy.as_host(), span.as_host());
    EXPECT_EQ(copy.kind(), RuleSpan::Kind::Host);
}

TEST(RuleSpan, CopiesAndMovesBetweenKindsKeepTheSourceKindAndRecord) {
    const auto text = file("a.txt", "(rule x)");
    const std::vector<RuleSpan> spans = {RuleSpan::panic(), RuleSpan::source(text, 1, 5),
                                         RuleSpan::host("prelude.src", 12, 7)};
    auto same = [](const RuleSpan& a, const RuleSpan& b) {
        EXPECT_EQ(a.kind(), b.kind());
        EXPECT_EQ(a.as_host(), b.as_host());
        // Both must be source spans or neither; the assertion leaves the lambda before a null
        // record could be read below.
        ASSERT_EQ(a.as_source() == nullptr, b.as_source() == nullptr);
        if (a.as_source() != nullptr) {
            EXPECT_EQ(a.as_source()->file.get(), b.as_source()->file.get());
            EXPECT_EQ(a.as_source()->start, b.as_source()->start);
            EXPECT_EQ(a.as_source()->end, b.as_source()->end);
        }
    };
    for (const RuleSpan& from : spans) {
        // Pairing each kind with each kind covers assignments that must drop one sort of record
        // and take up another, as well as those within a kind.
        for (const RuleSpan& onto : spans) {
            RuleSpan copied = onto;
            copied = from;
            same(copied, from);
            RuleSpan moved_from = from;
            RuleSpan moved = onto;
            moved = std::move(moved_from);
            same(moved, from);
            // A span moved from keeps its kind and takes a new value.
            moved_from = onto;
            same(moved_from, onto);
        }
        RuleSpan built(from);
        same(built, from);
        RuleSpan taken(std::move(built));
        same(taken, from);
        // Assigning a span to itself must not release the record it is about to take.
        const RuleSpan& alias = taken;
        taken = alias;
        same(taken, from);
    }
    // Every copy above shares the text; the last one dropped releases it.
    EXPECT_EQ(text.use_count(), 2);
}

TEST(RuleSpan, LastingHostSpanReadsAsAHostSpanAndOutlivesEveryCopy) {
    std::optional<RuleSpan> made = lasting_host_span("engine_rules/rules/facts.cpp", 40, 5);
    const RuleSpan copy = *made;
    const HostLocation* record = made->as_host();
    // Destroying the original must leave the record at the same address and readable through the
    // copy.
    made.reset();
    ASSERT_EQ(copy.kind(), RuleSpan::Kind::Host);
    EXPECT_EQ(copy.as_host(), record);
    EXPECT_EQ(copy.to_string(), RuleSpan::host("engine_rules/rules/facts.cpp", 40, 5).to_string());
    // A builder line's span is one record, whichever call asks for it.
    constexpr BuilderFile kFile("zarnic/core/prelude.cpp");
    // The extra parentheses keep the comma in the template arguments from splitting the macro's
    // arguments.
    EXPECT_EQ((builder_span<kFile, 7>().as_host()), (builder_span<kFile, 7>().as_host()));
    EXPECT_EQ((builder_span<kFile, 7>().to_string()), "At 7:5 of zarnic/core/prelude.cpp");
}

TEST(RuleSpan, OperationsThatCannotServeAKindStop) {
    // Only an InternalError is caught here, so any other exception escapes and fails the test, as
    // does an operation that returns normally.
    auto expect_error = [](auto&& op, std::string_view message) {
        try {
            op();
            ADD_FAILURE() << "no error, expected " << message;
        } catch (const InternalError& e) {
            EXPECT_EQ(std::string_view(e.what()), message);
        }
    };
    RuleSpan panic;
    EXPECT_TRUE(panic.is_panic());
    expect_error([&] { (void)panic.string(); }, "Span::Panic in Span::string");
    expect_error([&] { (void)panic.to_string(); }, "Span::Panic in impl Display");
    expect_error([&] { (void)RuleSpan::host("f", 1, 1).string(); },
                 "Span::string: a host location does not track its end position");
}

TEST(RuleSpan, BadOffsetsStopTheSlice) {
    auto f = file(std::nullopt, "\xce\xb1xy");
    struct Case {
        size_t start, end;
    };
    // The text has four bytes, the first letter taking bytes 0 and 1. In order: start after end,
    // end past the text, start inside the letter, end inside the letter, and an empty range beyond
    // the text.
    for (Case c : {Case{3, 2}, Case{0, 5}, Case{1, 2}, Case{0, 1}, Case{9, 9}}) {
        // Building the span sits outside the throw checks: bad offsets are accepted here and
        // refused on reading.
        RuleSpan span = RuleSpan::source(f, c.start, c.end);
        EXPECT_THROW((void)span.string(), InternalError) << c.start << ".." << c.end;
        EXPECT_THROW((void)span.to_string(), InternalError) << c.start << ".." << c.end;
    }
}

}  // namespace
}  // namespace tovelin::rule_span_test
