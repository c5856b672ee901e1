// Every row of every error catalogue linked into the module renders through the one template filler.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/error_code.h"

namespace tovelin {
namespace {

TEST(ErrorCatalogue, EveryRowRendersWithAllItsFieldsAndItsCode) {
    const std::regex placeholder(R"(\{[A-Za-z0-9_]*\})");
    std::set<std::string> enumerations;
    for (const ErrorCodeEntry& row : ErrorCodeRegistry::all()) {
        const std::string where = fmt::format("{}::{}", row.enum_name, row.variant_name);
        enumerations.insert(row.enum_name);
        std::vector<std::string> values;
        for (size_t i = 0; i < row.field_count(); ++i) values.push_back(fmt::format("<value {}>", i));
        std::string text;
        ASSERT_NO_THROW(text = row.render(values)) << where;
        EXPECT_FALSE(std::regex_search(text, placeholder)) << where << ": " << text;
        for (const std::string& v : values) EXPECT_NE(text.find(v), std::string::npos) << where << " drops " << v;
        EXPECT_EQ(row.code().text(), fmt::format("E-{}{:04}", row.prefix, row.number)) << where;
    }
    // The catalogues of every area below the module are linked in.
    for (const char* e : {"TypeErrorMessage", "ConversionError", "ModelErrorMessage", "NamespaceErrorMessage",
                          "DelayedArrayError", "JaggedArrayError", "SyntaxErrorMessage", "GenerationHintErrorMessage",
                          "FrontendInternalErrorMessage", "ArgumentErrorMessage", "EvalInputErrorMessage"}) {
        EXPECT_TRUE(enumerations.count(e)) << e;
    }
}

}  // namespace
}  // namespace tovelin
