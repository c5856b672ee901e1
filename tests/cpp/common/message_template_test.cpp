// The template filler of the error catalogue: named and bare fields, braces, broken templates.
#include "common/message_template.h"

#include <gtest/gtest.h>

#include <string>

#include "common/internal_error.h"

namespace tovelin::message_template_test {
namespace {

TEST(MessageTemplate, FillsFieldsAndBraces) {
    const char* names[] = {"name", "n"};
    std::string values[] = {"x", "3"};
    struct Case {
        const char* tmpl;
        const char* expected;
    };
    // In the last case the braces pair from the left: "{{" gives "{", then "{{" gives "{" and {n}
    // gives 3, and the four closing braces left over give "}}".
    for (const Case& c : {Case{"plain", "plain"}, Case{"`{name}` and {n}", "`x` and 3"},
                          Case{"{name}{name}", "xx"}, Case{"{{\"a\": {{{n}}}}}", "{\"a\": {3}}"}}) {
        EXPECT_EQ(fill_template(c.tmpl, names, values), c.expected) << c.tmpl;
    }
}

// A value whose name is empty feeds the bare fields, and "0" is an ordinary name, not a position.
// In "{shape}{}{0}{}" the two bare fields take "2" and then "4", while {0} finds "zero" by its
// name.
TEST(MessageTemplate, BareFieldsTakeTheUnnamedValuesInOrder) {
    // Named and unnamed fields interleave; each "{}" takes the next unnamed value.
    const char* names[] = {"", "shape", "", "0"};
    std::string values[] = {"2", "3, :", "4", "zero"};
    struct Case {
        const char* tmpl;
        const char* expected;
    };
    for (const Case& c : {Case{"{} of [{shape}], {} given", "2 of [3, :], 4 given"},
                          Case{"{shape}{}{0}{}", "3, :2zero4"}, Case{"{{}}{}", "{}2"}}) {
        EXPECT_EQ(fill_template(c.tmpl, names, values), c.expected) << c.tmpl;
    }
}

TEST(MessageTemplate, BrokenTemplatesAreInternalErrors) {
    const char* names[] = {"name"};
    std::string values[] = {"x"};
    // In turn: a name with no value, a field that is never closed, a lone closing brace, and a
    // bare field when the only value has a name.
    for (const char* tmpl : {"{other}", "{name", "a } b", "{}"}) {
        EXPECT_THROW(fill_template(tmpl, names, values), InternalError) << tmpl;
    }
    // One unnamed value serves the first "{}", so the second has nothing left to take.
    const char* one_bare[] = {""};
    EXPECT_THROW(fill_template("{} and {}", one_bare, values), InternalError);
}

}  // namespace
}  // namespace tovelin::message_template_test
