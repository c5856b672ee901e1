// Error catalogue of the Python layer: templates, codes and registered entries.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>

#include "common/error_code.h"
#include "common/internal_error.h"
#include "python/reporting/frontend_errors.h"

namespace tovelin::python::frontend_errors_test {
namespace {

// Checks the Python layer's error messages from two sides: single messages are built and read
// back, and the registry of all entries is walked and compared with the tables. A message comes
// from a Kind plus a list of field values, either through its constructor or by looking up a
// variant name in one family. The catalogue tests rely on each other: one checks the codes for
// uniqueness over the whole registry, the other matches each family's entries with its rows by
// name and position.
TEST(FrontendErrors, CodesTextsAndClasses) {
    SyntaxErrorMessage se(SyntaxErrorMessage::Kind::InvalidDecoratedFunction, {"f"});
    EXPECT_EQ(se.code().text(), "E-SE0005");
    EXPECT_EQ(se.exception_kind(), ExceptionKind::BuiltinValueError);
    EXPECT_FALSE(se.is_internal());
    EXPECT_EQ(se.message().substr(0, 77),
              "Invalid decorated function: did you reference the function's own name `f`, or");

    ArgumentErrorMessage te(ArgumentErrorMessage::Kind::UnsupportedIsubOperand, {"int"});
    // The TE block starts at 600 and has 18 rows, so 617 is index 17, the last one; a variant
    // inserted before it would move this code.
    EXPECT_EQ(te.code().text(), "E-TE0617");
    EXPECT_EQ(te.exception_kind(), ExceptionKind::BuiltinTypeError);

    FrontendInternalErrorMessage ie = frontend_internal_error("lost the frame");
    EXPECT_EQ(ie.code().text(), "E-IE0100");
    EXPECT_TRUE(ie.is_internal());
    EXPECT_EQ(ie.exception_kind(), ExceptionKind::BuiltinRuntimeError);
    // The argument had neither the prefix nor the full stop, so both must come from the template
    // around the field.
    EXPECT_EQ(ie.message(), "Internal error: lost the frame.");

    EvalInputErrorMessage unknown(EvalInputErrorMessage::Kind::UnknownConstraintHintName, {"two_hot"});
    EXPECT_EQ(unknown.code().text(), "E-CE0603");
    EXPECT_EQ(unknown.exception_kind(), ExceptionKind::BuiltinValueError);

    SyntaxErrorMessage stop(SyntaxErrorMessage::Kind::CategoryLabelNotIterable, {"colour"});
    EXPECT_EQ(stop.code().text(), "E-SE0011");
    // The exception kind belongs to the variant, not to the family: E-SE0005 above gives a
    // ValueError, this one a StopIteration.
    EXPECT_EQ(stop.exception_kind(), ExceptionKind::BuiltinStopIteration);
}

TEST(FrontendErrors, DoubledBracesBecomeSingleInMessages) {
    GenerationHintErrorMessage hint(GenerationHintErrorMessage::Kind::InvalidInstanceDataHint, {"list"});
    const std::string text = hint.message();
    EXPECT_EQ(text.substr(0, 62), "Unsupported value of type `list` for a data generation hint.\n\n");
    // Filling in the field without also reducing the doubled braces would leave the text ending in
    // `}}` and fail here.
    EXPECT_TRUE(text.ends_with("such as `{\"value\": (0.0, 1.0)}`.")) << text;
}

TEST(FrontendErrors, VariantsAreFoundByNameWithinTheirFamily) {
    std::optional<ArgumentErrorMessage> e = ArgumentErrorMessage::named("NotACallable", {"int"});
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind(), ArgumentErrorMessage::Kind::NotACallable);
    EXPECT_EQ(e->variant_name(), "NotACallable");
    EXPECT_EQ(e->title(), "Non-callable passed where a callable is expected");
    EXPECT_TRUE(e->message().starts_with("Expected a callable object, but got `int`.\n\n")) << e->message();
    // The name does exist, but among the syntax errors, so a lookup must not reach into another
    // family.
    EXPECT_FALSE(ArgumentErrorMessage::named("MultipleForClauses", {"for"}).has_value());
    EXPECT_FALSE(SyntaxErrorMessage::named("", {}).has_value());
}

TEST(FrontendErrors, FieldCountIsChecked) {
    // One message gets too few values and the next too many, so a check for only a minimum or only
    // a maximum would fail one of them.
    EXPECT_THROW(SyntaxErrorMessage(SyntaxErrorMessage::Kind::MultipleForClauses, {}), InternalError);
    EXPECT_THROW(SyntaxErrorMessage(SyntaxErrorMessage::Kind::AsyncComprehension, {"x"}), InternalError);
}

TEST(ErrorCatalogue, EntriesAreUniqueAndFollowTheirEnumeration) {
    std::set<std::tuple<std::string, uint32_t>> codes;
    std::map<std::string, std::string> prefix_of_enum;
    for (const ErrorCodeEntry& e : ErrorCodeRegistry::all()) {
        // Prefix and number together form the key, because numbers repeat between families: 100
        // starts both IG and IE, and 600 both TE and CE.
        EXPECT_TRUE(codes.emplace(e.prefix, e.number).second) << "duplicate code " << e.code().text();
        // For an enumeration already in the map, emplace keeps the first prefix, and the next line
        // compares every later entry with it.
        auto [it, fresh] = prefix_of_enum.emplace(e.enum_name, e.prefix);
        EXPECT_EQ(it->second, e.prefix) << e.enum_name;
        EXPECT_EQ(e.severity, Severity::Error);
        EXPECT_STREQ(e.extra_text, "");
    }
}

// The registered entries of one table, under its enumeration's name and prefix:
// numbers in declaration order from the start of the block, titles and templates
// as the table's rows hold them.
template <typename Table>
void expect_registered(const char* prefix, const char* enum_name, uint32_t first, size_t count,
                       std::set<uint32_t> internal) {
    const std::span<const ErrorCodeEntry> rows = Table::rows();
    // This has to stop the helper, since the search below indexes rows up to count and would run
    // past a shorter table.
    ASSERT_EQ(rows.size(), count) << enum_name;
    size_t seen = 0;
    for (const ErrorCodeEntry& e : ErrorCodeRegistry::all()) {
        if (std::string_view(e.enum_name) != enum_name) continue;
        const ErrorCodeEntry* variant = nullptr;
        size_t index = 0;
        // The index is declared outside the loop because the position found gives the expected
        // number: row 17 of a block starting at 600 must carry 617.
        for (; index < count; ++index) {
            if (std::string_view(rows[index].variant_name) == e.variant_name) {
                variant = &rows[index];
                break;
            }
        }
        ASSERT_NE(variant, nullptr) << e.variant_name;
        EXPECT_STREQ(e.prefix, prefix);
        EXPECT_EQ(e.number, first + index) << e.variant_name;
        EXPECT_EQ(e.number, variant->number);
        EXPECT_STREQ(e.message_template, variant->message_template);
        EXPECT_STREQ(e.title, variant->title);
        EXPECT_EQ(e.internal, internal.count(e.number) == 1) << e.variant_name;
        ++seen;
    }
    // Catches rows that were never registered, which the loop alone would pass over in silence.
    // One row registered twice in place of another shows up as a duplicate code in the uniqueness
    // test.
    EXPECT_EQ(seen, count) << enum_name;
}

TEST(ErrorCatalogue, PythonLayerEnumerationsAreRegistered) {
    expect_registered<SyntaxErrorTable>("SE", "SyntaxErrorMessage", 0, 14, {});
    expect_registered<GenerationHintErrorTable>("IG", "GenerationHintErrorMessage", 100, 8, {});
    expect_registered<FrontendInternalErrorTable>("IE", "FrontendInternalErrorMessage", 100, 1, {100});
    expect_registered<ArgumentErrorTable>("TE", "ArgumentErrorMessage", 600, 18, {});
    expect_registered<EvalInputErrorTable>("CE", "EvalInputErrorMessage", 600, 8, {});
}

}  // namespace
}  // namespace tovelin::python::frontend_errors_test
