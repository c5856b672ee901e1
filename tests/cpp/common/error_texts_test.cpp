// The texts of uncoded error families: the list's rows and variant, messages and debug records.
#include "common/error_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>

#include "common/internal_error.h"

namespace tovelin::error_texts_test {
namespace {

namespace sample {
struct Missing {};
struct Clash {};
struct Wrapped {};
}  // namespace sample

// X(variant, (field names), message template)
#define TOVELIN_SAMPLE_ERRORS(X)                                          \
    X(Missing, (), "nothing here")                                         \
    X(Clash, ("name", "count", "spare"), "`{name}` is used {count} times") \
    X(Wrapped, ("0"), "inner: {0}")
#define TOVELIN_SAMPLE_ALTERNATIVE(name, ...) , sample::name

TEST(ErrorTexts, ListGeneratesTheVariantAndTheRowsInOneOrder) {
    using Variant = TOVELIN_ERROR_TEXT_VARIANT(TOVELIN_SAMPLE_ERRORS, TOVELIN_SAMPLE_ALTERNATIVE);
    static_assert(std::is_same_v<Variant, std::variant<sample::Missing, sample::Clash, sample::Wrapped>>);
    constexpr auto rows = TOVELIN_ERROR_TEXTS(TOVELIN_SAMPLE_ERRORS);
    static_assert(rows.size() == 3);
    EXPECT_STREQ(error_text_row(rows, Variant(sample::Clash{}).index()).variant_name, "Clash");
    // A variant left empty names the last row rather than reading past the table.
    EXPECT_STREQ(error_text_row(rows, std::variant_npos).variant_name, "Wrapped");
}

TEST(ErrorTexts, MessagesAndRecords) {
    constexpr auto rows = TOVELIN_ERROR_TEXTS(TOVELIN_SAMPLE_ERRORS);
    struct Case {
        const ErrorText& row;
        ErrorFieldTexts fields;
        const char* message;
        const char* record;
    };
    const Case cases[] = {
        {rows[0], {}, "nothing here", "Missing"},
        // A field the template does not show still shows in the record; strings are quoted there.
        {rows[1],
         {quoted_text("x"), same_text("3"), same_text("true")},
         "`x` is used 3 times",
         "Clash { name: \"x\", count: 3, spare: true }"},
        // Fields named by their position show without names.
        {rows[2], {ErrorFieldText{"a b", "Inner(\"a b\")"}}, "inner: a b", "Wrapped(Inner(\"a b\"))"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.row.render(c.fields), c.message) << c.row.variant_name;
        EXPECT_EQ(c.row.record(c.fields), c.record) << c.row.variant_name;
    }
    EXPECT_THROW((void)rows[1].render(ErrorFieldTexts{same_text("x")}), InternalError);
}

}  // namespace
}  // namespace tovelin::error_texts_test
