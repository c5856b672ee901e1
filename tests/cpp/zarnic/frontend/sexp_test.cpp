// Reader: literals, atoms, lists, strings, comments, spans and error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "zarnic/frontend/sexp.h"

namespace tovelin::zarnic::sexp_test {
namespace {

// Feeds short texts to the reader and checks the items, spans and messages that come back. The
// helpers wrap a text in an unnamed source file and read it whole, then hand back the result, its
// single item or its error text, and most tests go through them. Later tests call the reader's
// lower-level functions directly, for UTF-8 checking, reading one item from a position, and
// picking typed arguments and option groups out of a list.
Result<std::vector<Sexp>, ParseError> read(std::string_view text) {
    return read_all_sexps(make_source_file(std::nullopt, text));
}

// For texts that hold exactly one top-level item, which is moved out of the local result before
// that goes away.
Sexp read_one(std::string_view text) {
    auto r = read(text);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
    EXPECT_EQ(r.value().size(), 1u);
    return std::move(r.value()[0]);
}

// A text that reads without error yields an empty string after the failed expectation, so the
// caller's comparison with a message fails as well.
std::string error_text(std::string_view text) {
    auto r = read(text);
    EXPECT_FALSE(r.ok()) << text;
    return r.ok() ? "" : r.error().to_string();
}

TEST(Reader, ClassifiesAtomsAndLiterals) {
    struct Case {
        const char* text;
        Sexp::Kind kind;
        std::string printed;  // literal text, or the atom itself
    };
    // Only the exact spellings NaN, inf and -inf become floats; nan, +inf and Infinity stay atoms,
    // and so does 1e999, which is too large for a double. A quotation mark inside an atom that has
    // already begun does not start a string.
    const Case cases[] = {
        {"42", Sexp::Kind::Literal, "42"},
        {"+42", Sexp::Kind::Literal, "42"},
        {"-42", Sexp::Kind::Literal, "-42"},
        {"-0", Sexp::Kind::Literal, "0"},
        {"9223372036854775807", Sexp::Kind::Literal, "9223372036854775807"},
        // Beyond the integer range: a float, printed with its shortest digits.
        {"9223372036854775808", Sexp::Kind::Literal, "9223372036854776000"},
        {"1.5", Sexp::Kind::Literal, "1.5"},
        {"1e3", Sexp::Kind::Literal, "1000.0"},
        {".5", Sexp::Kind::Literal, "0.5"},
        {"1.", Sexp::Kind::Literal, "1.0"},
        {"+2.5E-1", Sexp::Kind::Literal, "0.25"},
        {"NaN", Sexp::Kind::Literal, "NaN"},
        {"inf", Sexp::Kind::Literal, "inf"},
        {"-inf", Sexp::Kind::Literal, "-inf"},
        {"true", Sexp::Kind::Literal, "true"},
        {"false", Sexp::Kind::Literal, "false"},
        {"\"true\"", Sexp::Kind::Literal, "\"true\""},
        {"1e999", Sexp::Kind::Atom, "1e999"},
        {"Infinity", Sexp::Kind::Atom, "Infinity"},
        {"nan", Sexp::Kind::Atom, "nan"},
        {"+inf", Sexp::Kind::Atom, "+inf"},
        {"+", Sexp::Kind::Atom, "+"},
        {"-", Sexp::Kind::Atom, "-"},
        {"1e", Sexp::Kind::Atom, "1e"},
        {"foo\"bar\"", Sexp::Kind::Atom, "foo\"bar\""},
    };
    for (const Case& c : cases) {
        Sexp s = read_one(c.text);
        ASSERT_EQ(s.kind(), c.kind) << c.text;
        if (s.is_atom())
            EXPECT_EQ(s.atom_text(), c.printed) << c.text;
        else
            EXPECT_EQ(literal_text(s.literal_value()), c.printed) << c.text;
    }
    // The printed digits have no decimal point and could pass for an integer's, so the kind is
    // checked separately. The value is 2^63, one more than a signed 64-bit integer can hold.
    Sexp big = read_one("9223372036854775808");
    EXPECT_EQ(big.literal_value().kind(), Literal::Kind::Float);
    EXPECT_TRUE(std::isnan(read_one("NaN").literal_value().as_float()));
}

TEST(Reader, StringsAndEscapes) {
    EXPECT_EQ(read_one(R"("a\"b")").literal_value().as_string(), "a\"b");
    EXPECT_EQ(read_one(R"("a\nb\t\\")").literal_value().as_string(), "a\nb\t\\");
    EXPECT_EQ(read_one("\"two\nlines\"").literal_value().as_string(), "two\nlines");
    // The two bytes encode one Greek letter in UTF-8 and must come through unchanged.
    EXPECT_EQ(read_one("\"\xCE\xB1\"").literal_value().as_string(), "\xCE\xB1");

    // The closing quotation mark ends the item without any blank, so def starts an atom of its
    // own.
    auto r = read("\"abc\"def");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().size(), 2u);
    EXPECT_EQ(r.value()[0].literal_value().as_string(), "abc");
    EXPECT_EQ(r.value()[1].atom_text(), "def");
}

TEST(Reader, ListsCommentsAndWhitespace) {
    Sexp s = read_one("(a(b)c)");
    ASSERT_TRUE(s.is_list());
    ASSERT_EQ(s.items().size(), 3u);
    EXPECT_EQ(s.items()[0].atom_text(), "a");
    EXPECT_TRUE(s.items()[1].is_list());
    EXPECT_EQ(s.items()[2].atom_text(), "c");

    // A comment ends an atom; one at the very end needs no line feed; Unicode
    // spaces (here U+00A0 and U+3000) separate items.
    auto r = read("; leading\n(f x;comment\n y)\xC2\xA0z\xE3\x80\x80w ; last");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().size(), 3u);
    // The items are f, x and y: the comment ends x, and its text adds nothing to the list.
    EXPECT_EQ(r.value()[0].items().size(), 3u);
    EXPECT_EQ(r.value()[1].atom_text(), "z");
    EXPECT_EQ(r.value()[2].atom_text(), "w");

    // A carriage return alone does not end a comment.
    auto cr = read("a ; comment\r b\nc");
    ASSERT_TRUE(cr.ok());
    // Only a and c remain, because b still belongs to the comment, which runs on to the line feed.
    EXPECT_EQ(cr.value().size(), 2u);

    // Reading a whole text that holds no items succeeds with an empty vector; asking read_sexp for
    // one item from an empty text is an error instead.
    auto blank = read("  ; nothing\n\t");
    ASSERT_TRUE(blank.ok());
    EXPECT_TRUE(blank.value().empty());
}

TEST(Reader, SpansCoverTheirOwnText) {
    Sexp s = read_one("(foo \"s\" 12)");
    // Columns start at 1 and the end column is included, so this text of 12 characters spans 1-12.
    // A string's span takes in its quotation marks, which is why "s" covers 6-8.
    EXPECT_EQ(s.span().to_string(), "In 1:1-12: (foo \"s\" 12)");
    EXPECT_EQ(s.items()[0].span().to_string(), "In 1:2-4: foo");
    EXPECT_EQ(s.items()[1].span().to_string(), "In 1:6-8: \"s\"");
    EXPECT_EQ(s.items()[2].span().to_string(), "In 1:10-11: 12");
}

TEST(Reader, ErrorTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    // An unexpected end is reported one column past the last character: "(a b" has four, hence
    // 5-5. For an unknown escape the span stops at the backslash, and the character after it is
    // named only in the message.
    const Case cases[] = {
        {"(a b", "In 1:5-5: \nparse error: unexpected end of file"},
        {"", "In 1:1-1: \nparse error: unexpected end of file"},
        {"a)", "In 1:2-2: )\nparse error: unexpected `)`"},
        {"\"abc", "In 1:1-4: \"abc\nparse error: string is missing end quote"},
        {"\"ab\\q\"", "In 1:1-4: \"ab\\\nparse error: unrecognized escape character q"},
        {"\"ab\\", "In 1:1-4: \"ab\\\nparse error: string is missing end quote"},
    };
    for (const Case& c : cases) {
        auto file = make_source_file(std::nullopt, c.text);
        ReadPosition pos{file, 0};
        auto all = read_all_sexps(file);
        // read_all_sexps accepts an empty text, so this case has to ask for a single item to get
        // the error.
        if (std::string_view(c.text).empty()) {
            auto one = read_sexp(pos);
            ASSERT_FALSE(one.ok());
            EXPECT_EQ(one.error().to_string(), c.error);
            continue;
        }
        EXPECT_EQ(error_text(c.text), c.error) << c.text;
    }
}

TEST(Reader, InvalidUtf8IsAParseError) {
    // The byte FF cannot occur in UTF-8. It follows three one-byte characters, which puts the
    // error at column 4.
    auto file = make_source_file(std::nullopt, "(f \xFF)");
    auto r = check_utf8(file);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().to_string(), "In 1:4-4: \nparse error: program text is not valid UTF-8");
}

TEST(Reader, DeepNestingNeedsNoRecursion) {
    const size_t depth = 100000;
    std::string text(depth, '(');
    text += "x";
    text.append(depth, ')');
    Sexp s = read_one(text);
    size_t seen = 0;
    const Sexp* at = &s;
    // Walks down by pointer, so that the test does not recurse over the 100000 levels either.
    while (at->is_list()) {
        ++seen;
        at = &at->items()[0];
    }
    EXPECT_EQ(seen, depth);
    EXPECT_EQ(at->atom_text(), "x");

    // Unbalanced deep input reports the end of the file.
    EXPECT_EQ(error_text(std::string(depth, '(')),
              "In 1:100001-100001: \nparse error: unexpected end of file");
}

TEST(Reader, Accessors) {
    Sexp s = read_one("(f 1 -2 \"s\" (g) :k a b :j)");
    // By index: 0 is f, 1 and 2 are the numbers, 3 is the string, 4 is (g), and the options run
    // from 5 (:k) to 8 (:j).
    const auto& items = s.items();
    EXPECT_EQ(expect_atom(items[0], "name").value(), "f");
    // The second argument is the caller's wording for the item, and it is built into the message.
    EXPECT_EQ(expect_atom(items[1], "table name").error().message, "expected table name");
    EXPECT_EQ(expect_uint(items[1], "rows").value(), 1u);
    EXPECT_EQ(expect_uint(items[2], "rows").error().message, "expected rows to be a nonnegative integer literal");
    EXPECT_EQ(expect_string(items[3], "file").value(), "s");
    EXPECT_EQ(expect_string(items[0], "file").error().message, "expected file to be a string literal");
    EXPECT_EQ(expect_cost(items[2]).error().message, "expected cost to be a nonnegative integer literal");
    auto call = expect_call(items[4], "call");
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call.value().head, "g");
    // The count covers the arguments only, not the head.
    EXPECT_EQ(call.value().count, 0u);
    EXPECT_EQ(expect_call(items[0], "call").error().message, "expected call");

    // A group takes the items after its key up to the next key: :k gets a and b, and :j gets none.
    auto groups = parse_options(items.data() + 5, 4);
    ASSERT_TRUE(groups.ok());
    ASSERT_EQ(groups.value().size(), 2u);
    EXPECT_EQ(groups.value()[0].key, ":k");
    EXPECT_EQ(groups.value()[0].count, 2u);
    EXPECT_EQ(groups.value()[1].key, ":j");
    EXPECT_EQ(groups.value()[1].count, 0u);
    // Starts at the literal 1, which is no key, so the error carries that item's span.
    auto bad = parse_options(items.data() + 1, 2);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().to_string(), "In 1:4-4: 1\nparse error: option key must start with ':'");
    EXPECT_TRUE(parse_options(nullptr, 0).value().empty());
}

}  // namespace
}  // namespace tovelin::zarnic::sexp_test
