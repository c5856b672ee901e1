// Every row of every error catalogue linked into the module renders through the one template filler.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/error_code.h"

namespace tovelin::catalogue_rows_test {
namespace {

// A message template read on its own, apart from the filler: the names of its
// placeholders, the number of its bare "{}", whether its braces pair up, and the
// text it should render to when each field is given the sample value that
// `sample_value` makes.
struct TemplateReading {
    std::set<std::string> names;
    size_t bare = 0;
    bool braces_pair_up = true;
    std::string rendered;
};

std::string sample_value(std::string_view name, size_t bare_index) {
    return name.empty() ? fmt::format("<#{}>", bare_index) : fmt::format("<{}>", name);
}

TemplateReading read_template(std::string_view t) {
    TemplateReading r;
    for (size_t i = 0; i < t.size();) {
        const bool doubled = i + 1 < t.size() && t[i + 1] == t[i];
        if (t[i] == '}') {
            if (!doubled) r.braces_pair_up = false;
            r.rendered += '}';
            i += doubled ? 2 : 1;
        } else if (t[i] == '{' && doubled) {
            r.rendered += '{';
            i += 2;
        } else if (t[i] == '{') {
            const size_t close = t.find('}', i + 1);
            const std::string_view name = t.substr(i + 1, close == std::string_view::npos ? 0 : close - i - 1);
            if (close == std::string_view::npos || name.find('{') != std::string_view::npos) {
                r.braces_pair_up = false;
                return r;
            }
            if (name.empty()) {
                r.rendered += sample_value(name, r.bare++);
            } else {
                r.names.emplace(name);
                r.rendered += sample_value(name, 0);
            }
            i = close + 1;
        } else {
            r.rendered += t[i++];
        }
    }
    return r;
}

TEST(ErrorCatalogue, EveryRowRendersWithAllItsFieldsAndItsCode) {
    const std::regex placeholder(R"(\{[A-Za-z0-9_]*\})");
    const std::regex code_form("E-[A-Z]{2}[0-9]{4}");
    std::set<std::string> enumerations;
    for (const ErrorCodeEntry& row : ErrorCodeRegistry::all()) {
        const std::string where = fmt::format("{}::{}", row.enum_name, row.variant_name);
        enumerations.insert(row.enum_name);
        EXPECT_NE(std::string_view(row.variant_name), "") << where;
        EXPECT_NE(std::string_view(row.title), "") << where;

        // The row's fields are the template's placeholders: each name once, and one
        // unnamed field per bare "{}".
        const TemplateReading reading = read_template(row.message_template);
        ASSERT_TRUE(reading.braces_pair_up) << where << ": " << row.message_template;
        std::set<std::string> named;
        size_t bare = 0;
        std::vector<std::string> values;
        for (size_t i = 0; i < row.field_count(); ++i) {
            const std::string_view name = row.fields[i];
            if (!name.empty()) {
                EXPECT_TRUE(named.emplace(name).second) << where << " repeats the field " << name;
            }
            values.push_back(sample_value(name, name.empty() ? bare++ : 0));
        }
        for (size_t i = row.field_count(); i < row.fields.size(); ++i) EXPECT_EQ(row.fields[i], nullptr) << where;
        EXPECT_EQ(named, reading.names) << where;
        EXPECT_EQ(bare, reading.bare) << where;

        std::string text;
        ASSERT_NO_THROW(text = row.render(values)) << where;
        EXPECT_EQ(text, reading.rendered) << where;
        EXPECT_FALSE(std::regex_search(text, placeholder)) << where << ": " << text;
        for (const std::string& v : values) EXPECT_NE(text.find(v), std::string::npos) << where << " drops " << v;

        const std::string code = row.code().text();
        EXPECT_TRUE(std::regex_match(code, code_form)) << where << ": " << code;
        EXPECT_EQ(code, fmt::format("E-{}{:04}", row.prefix, row.number)) << where;
    }
    // The catalogues of every area below the module are linked in.
    for (const char* e : {"TypeErrorMessage", "ConversionError", "ModelErrorMessage", "NamespaceErrorMessage",
                          "DelayedArrayError", "JaggedArrayError", "SyntaxErrorMessage", "GenerationHintErrorMessage",
                          "FrontendInternalErrorMessage", "ArgumentErrorMessage", "EvalInputErrorMessage",
                          "ZarnicConversionError"}) {
        EXPECT_TRUE(enumerations.count(e)) << e;
    }
}

// The reading above is what the test stands on: pin it on the shapes templates take.
TEST(ErrorCatalogue, TemplateReadingFindsPlaceholdersAndLiteralBraces) {
    struct Case {
        const char* tmpl;
        std::set<std::string> names;
        size_t bare;
        bool pair_up;
        const char* rendered;
    };
    const Case cases[] = {
        {"No `{name}` in {0}, twice `{name}`", {"name", "0"}, 0, true, "No `<name>` in <0>, twice `<name>`"},
        {"got `{}` and `{}`", {}, 2, true, "got `<#0>` and `<#1>`"},
        {"such as `{{\"value\": {{}}}}` for {kind}", {"kind"}, 0, true, "such as `{\"value\": {}}` for <kind>"},
        {"open {name", {}, 0, false, ""},
        {"stray } here", {}, 0, false, ""},
        {"nested {a{b}}", {}, 0, false, ""},
    };
    for (const Case& c : cases) {
        const TemplateReading r = read_template(c.tmpl);
        EXPECT_EQ(r.braces_pair_up, c.pair_up) << c.tmpl;
        if (!c.pair_up) continue;
        EXPECT_EQ(r.names, c.names) << c.tmpl;
        EXPECT_EQ(r.bare, c.bare) << c.tmpl;
        EXPECT_EQ(r.rendered, c.rendered) << c.tmpl;
    }
}

}  // namespace
}  // namespace tovelin::catalogue_rows_test
