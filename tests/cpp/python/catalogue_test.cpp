// Error catalogue of the Python layer: templates, codes and registered entries.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>

#include "common/error_code.h"
#include "common/internal_error.h"
#include "python/reporting/frontend_errors.h"

namespace tovelin::python {
namespace {

// A code's text joins the row's prefix and its number padded to four digits, so number 5 under SE
// reads `E-SE0005`. The exception class belongs to the kind rather than the enumeration: two kinds
// of `SyntaxErrorMessage` below map to a ValueError and a StopIteration.
TEST(FrontendErrors, CodesTextsAndClasses) {
    SyntaxErrorMessage se(SyntaxErrorMessage::Kind::InvalidDecoratedFunction, {"f"});
    EXPECT_EQ(se.error_code().text(), "E-SE0005");
    EXPECT_EQ(se.exception_kind(), ExceptionKind::BuiltinValueError);
    EXPECT_FALSE(se.is_internal());
    // The first 77 characters end just after the filled-in `f`, so the substitution is checked
    // while the rest of the wording stays free. A longer field value would shift this cut.
    EXPECT_EQ(se.text().substr(0, 77),
              "Invalid decorated function: did you reference the function's own name `f`, or");

    ArgumentErrorMessage te(ArgumentErrorMessage::Kind::UnsupportedIsubOperand, {"int"});
    EXPECT_EQ(te.error_code().text(), "E-TE0617");
    EXPECT_EQ(te.exception_kind(), ExceptionKind::BuiltinTypeError);

    FrontendInternalErrorMessage ie = frontend_internal_error("lost the frame");
    EXPECT_EQ(ie.error_code().text(), "E-IE0100");
    EXPECT_TRUE(ie.is_internal());
    EXPECT_EQ(ie.exception_kind(), ExceptionKind::BuiltinRuntimeError);
    EXPECT_EQ(ie.text(), "Internal error: lost the frame.");

    EvalInputErrorMessage unknown(EvalInputErrorMessage::Kind::UnknownConstraintHintName, {"two_hot"});
    EXPECT_EQ(unknown.error_code().text(), "E-CE0603");
    EXPECT_EQ(unknown.exception_kind(), ExceptionKind::BuiltinValueError);

    SyntaxErrorMessage stop(SyntaxErrorMessage::Kind::CategoryLabelNotIterable, {"colour"});
    EXPECT_EQ(stop.error_code().text(), "E-SE0011");
    EXPECT_EQ(stop.exception_kind(), ExceptionKind::BuiltinStopIteration);
}

TEST(FrontendErrors, DoubledBracesBecomeSingleInMessages) {
    GenerationHintErrorMessage hint(GenerationHintErrorMessage::Kind::InvalidInstanceDataHint, {"list"});
    const std::string text = hint.text();
    EXPECT_EQ(text.substr(0, 62), "Unsupported value of type `list` for a data generation hint.\n\n");
    EXPECT_TRUE(text.ends_with("such as `{\"value\": (0.0, 1.0)}`.")) << text;
}

// The constructor itself throws when the number of values does not fit the kind, before any text
// is rendered: one case passes no values, the other passes one.
TEST(FrontendErrors, FieldCountIsChecked) {
    EXPECT_THROW(SyntaxErrorMessage(SyntaxErrorMessage::Kind::MultipleForClauses, {}), InternalError);
    EXPECT_THROW(SyntaxErrorMessage(SyntaxErrorMessage::Kind::AsyncComprehension, {"x"}), InternalError);
}

// Uniqueness is on the pair of prefix and number. Numbers alone repeat across enumerations, since
// two blocks start at 100 and two at 600.
TEST(ErrorCatalogue, EntriesAreUniqueAndFollowTheirEnumeration) {
    std::set<std::tuple<std::string, uint32_t>> codes;
    std::map<std::string, std::string> prefix_of_enum;
    for (const ErrorCodeEntry& e : ErrorCodeRegistry::all()) {
        EXPECT_TRUE(codes.emplace(e.prefix, e.number).second) << "duplicate code " << e.code().text();
        // `emplace` keeps the prefix already stored for the enumeration, so the first row sets it
        // and later rows are compared with that one.
        auto [it, fresh] = prefix_of_enum.emplace(e.enum_name, e.prefix);
        EXPECT_EQ(it->second, e.prefix) << e.enum_name;
        EXPECT_EQ(e.severity, Severity::Error);
        EXPECT_STREQ(e.extra_text, "");
    }
}

// The registered entries of one table: numbers in declaration order from the start
// of the block, titles and templates as the variant records hold them.
template <typename Table>
void expect_registered(uint32_t first, size_t count, std::set<uint32_t> internal) {
    size_t seen = 0;
    for (const ErrorCodeEntry& e : ErrorCodeRegistry::all()) {
        if (std::string_view(e.enum_name) != Table::enum_name) continue;
        const CatalogueVariant* variant = nullptr;
        size_t index = 0;
        // The position found here fixes the expected number: with `first` 600, the variant at
        // index 17 must carry 617. Inserting a variant in the middle of a table therefore
        // renumbers those after it.
        for (; index < count; ++index) {
            if (std::string_view(Table::variants[index].name) == e.variant_name) {
                variant = &Table::variants[index];
                break;
            }
        }
        // Stops before the null pointer is read below. It returns from this helper alone, so the
        // caller still goes on to its next table.
        ASSERT_NE(variant, nullptr) << e.variant_name;
        EXPECT_STREQ(e.prefix, Table::prefix);
        EXPECT_EQ(e.number, first + index) << e.variant_name;
        EXPECT_EQ(e.number, variant->number);
        EXPECT_STREQ(e.message_template, variant->message_template);
        EXPECT_STREQ(e.title, variant->title);
        EXPECT_EQ(e.internal, internal.count(e.number) == 1) << e.variant_name;
        ++seen;
    }
    // The loop visits registered rows only, so a variant that was never registered shows up just
    // in this count.
    EXPECT_EQ(seen, count) << Table::enum_name;
}

// `count` also bounds the search through `variants`, so it has to change together with the table.
// Internal rows are given by number, not by index.
TEST(ErrorCatalogue, PythonLayerEnumerationsAreRegistered) {
    expect_registered<SyntaxErrorTable>(0, 14, {});
    expect_registered<GenerationHintErrorTable>(100, 8, {});
    expect_registered<FrontendInternalErrorTable>(100, 1, {100});
    expect_registered<ArgumentErrorTable>(600, 18, {});
    expect_registered<EvalInputErrorTable>(600, 6, {});
}

}  // namespace
}  // namespace tovelin::python
