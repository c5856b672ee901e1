/*
 * Checks the exact messages that extract and multi-extract give for wrong arguments and for a term
 * that cannot be extracted. Each program runs on its own engine through run_program, which returns
 * the first error as text, so a command that wrongly succeeded would show up as a mismatch. The
 * table holds commands with arguments, whose errors mostly carry a source position. The bare
 * commands are checked apart, by the start and end of the message.
 */
#include "zarnic/experimental/dynamic_cost_extract.h"

#include <gtest/gtest.h>

#include "run_program.h"

namespace tovelin::zarnic::experimental::dynamic_cost_extract_test {
namespace {

using testing::run_program;

struct Case {
    std::string_view program;
    std::string_view error;
};

TEST(DynamicCostExtract, ArgumentErrorsOfExtractAndMultiExtract) {
    // Columns count from 1 and the end is included: in (extract (Num 1) 1 2) the surplus argument
    // 2 is the single column 20, written 20-20.
    const Case cases[] = {
        {"(extract (Num 1) 1 2)", "In 2:20-20: 2\nparse error: extract expects at most two arguments"},
        {"(extract (Num 1) -1)", "In 2:18-19: -1\nparse error: Cannot extract negative number of variants"},
        {"(extract (Num 1) \"x\")", "In 2:18-20: \"x\"\n Expect expression \"x\" to have type i64, but get type String"},
        {"(extract (Nope))", "In 2:10-15: (Nope)\nUnbound function Nope"},
        {"(multi-extract 0 (Num 1))", "In 2:16-16: 0\nparse error: multi-extract requires a positive number of variants"},
        {"(multi-extract -2 (Num 1))", "In 2:16-17: -2\nparse error: Cannot extract negative number of variants"},
        {"(multi-extract 1)",
         "In 2:16-16: 1\nparse error: multi-extract expects at least a variant count and one expression"},
        {"(multi-extract 1.5 (Num 1))",
         "In 2:16-18: 1.5\n Expect expression 1.5 to have type i64, but get type f64"},
        {"(constructor Hidden () Math :unextractable)\n(extract (Hidden))",
         "extraction failure: \"Unable to find any valid extraction (likely due to subsume or delete)\""},
    };
    for (const auto& c : cases) {
        std::string program = "(with-dynamic-cost (datatype Math (Num i64)))\n";
        program += c.program;
        EXPECT_EQ(run_program(program), c.error) << c.program;
    }
    // Without arguments there is no span of the command's own: the message
    // names where the command is implemented.
    for (std::string_view command : {"(extract)", "(multi-extract)"}) {
        const std::string error = run_program(command);
        // Only the two ends of the message are compared, which leaves the source location between
        // them free to change.
        EXPECT_TRUE(error.starts_with("At ")) << error;
        EXPECT_TRUE(error.ends_with(command == "(extract)"
                                        ? "parse error: extract expects an expression and optional variant count"
                                        : "parse error: multi-extract expects at least a variant count and one expression"))
            << error;
    }
}

}  // namespace
}  // namespace tovelin::zarnic::experimental::dynamic_cost_extract_test
