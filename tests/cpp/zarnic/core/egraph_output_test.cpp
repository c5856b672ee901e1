// Commands that turn values back into terms: their errors, and the files that
// output and print-function write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/program_output.h"
#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::core::egraph_output_test {
namespace {

namespace fs = std::filesystem;

// The concatenated text of every output, or the error's display text.
std::string run(EGraph& eg, const std::string& text) { return zarnic::testing::program_output(eg, text); }

// Runs the text on an e-graph of its own, so nothing carries over between two calls.
std::string run(const std::string& text) {
    EGraph eg = EGraph::create();
    return run(eg, text);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A file that could not be opened inserts no characters, so a missing file reads as an empty
    // string and fails a comparison with expected text.
    s << in.rdbuf();
    return s.str();
}

// Owns a directory for the length of one test and removes it with its contents at scope exit. It
// has to be constructed inside a running test, because the current test's name is part of the
// path.
class TempDir {
public:
    TempDir() {
        m_path = fs::temp_directory_path() /
                 ("zarnic_output_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Output appends to its file, so a file left by an earlier run would add lines to the
        // result.
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }
    // Only builds the path: neither the file nor a missing parent directory is created.
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

const char* const kNoExtraction =
    "extraction failure: \"Unable to find any valid extraction (likely due to subsume or delete)\"";
const char* const kNegative = "extraction failure: \"cannot extract a negative number of variants\"";

// Nothing is escaped, so the path must not contain a quote character.
std::string quoted(const std::string& path) { return "\"" + path + "\""; }

struct ErrorCase {
    const char* name;
    const char* program;
    const char* expected;
};

TEST(EGraphOutput, Errors) {
    // In the first two cases the class of the extracted term has no other row to fall back on: its
    // only one is subsumed or comes from an unextractable constructor. The last case's span,
    // 2:1-24, covers the 24 characters of the command on the second line.
    const ErrorCase cases[] = {
        {"only subsumed rows", "(datatype E (A))\n(A)\n(subsume (A))\n(extract (A))",
         kNoExtraction},
        {"only unextractable rows", "(datatype E (A))\n(constructor B () E :unextractable)\n(extract (B))",
         kNoExtraction},
        {"negative variant count", "(datatype E (A))\n(extract (A) -1)",
         kNegative},
        {"print-function of an unknown name", "(datatype E (A))\n(print-function nothing)",
         "In 2:1-24: (print-function nothing)\nUnbound function nothing"},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(run(c.program), c.expected) << c.name;
}

TEST(EGraphOutput, NegativeCountIsCheckedAfterBothExpressionsAreEvaluated) {
    // Evaluating the expression adds its terms before the count is refused.
    EGraph eg = EGraph::create();
    EXPECT_EQ(run(eg, "(datatype E (A) (B E))\n(extract (B (A)) -2)"), kNegative);
    // The row of (B (A)) is there although the extract that made it failed.
    EXPECT_EQ(run(eg, "(print-size B)"), "1\n");
}

TEST(EGraphOutput, OutputAppendsOneLinePerExpression) {
    // The terms are new: evaluating them adds them before they are extracted.
    TempDir dir;
    const std::string path = dir.file("terms.txt");
    EGraph eg = EGraph::create();
    EXPECT_EQ(run(eg, "(datatype E (Num i64) (Add E E))\n(output " + quoted(path) + " (Add (Num 1) (Num 2)) 7)"), "");
    // The second command adds to the file of the first one. An output without expressions succeeds
    // and writes nothing.
    EXPECT_EQ(run(eg, "(output " + quoted(path) + " \"s\")\n(output " + quoted(path) + ")"), "");
    EXPECT_EQ(read_file(path), "(Add (Num 1) (Num 2))\n7\n\"s\"\n");
}

TEST(EGraphOutput, AFailingExpressionLeavesTheEarlierLines) {
    TempDir dir;
    const std::string path = dir.file("partial.txt");
    // (A) extracts and is written before (B), whose only row is subsumed, fails. The line already
    // written is not taken back.
    EXPECT_EQ(run("(datatype E (A) (B))\n(B)\n(subsume (B))\n(output " + quoted(path) + " (A) (B))"),
              kNoExtraction);
    EXPECT_EQ(read_file(path), "(A)\n");
}

TEST(EGraphOutput, RelativeNamesAreReadUnderTheFactDirectory) {
    TempDir dir;
    EGraph eg = EGraph::create();
    eg.set_fact_directory(dir.path().string());
    EXPECT_EQ(run(eg, "(output \"rel.txt\" 1)"), "");
    EXPECT_EQ(read_file(dir.path() / "rel.txt"), "1\n");
    // An absolute name is used as it stands.
    const std::string absolute = dir.file("abs.txt");
    EXPECT_EQ(run(eg, "(output " + quoted(absolute) + " 2)"), "");
    EXPECT_EQ(read_file(absolute), "2\n");
}

TEST(EGraphOutput, AFileThatCannotBeOpenedIsAnIoError) {
    TempDir dir;
    const std::string path = dir.file("missing/terms.txt");
    // The 13 characters besides the path are the 8 of the command name with its parenthesis and
    // space, the 2 quotes, and the 3 of the closing argument. The missing parent directory is not
    // created.
    EXPECT_EQ(run("(output " + quoted(path) + " 1)"),
              "In 1:1-" + std::to_string(13 + path.size()) + ": (output " + quoted(path) + " 1)\nIO error: " + path +
                  ": No such file or directory");
}

TEST(EGraphOutput, PrintFunctionIntoAFileWritesTheTextAndReturnsNothing) {
    TempDir dir;
    const std::string path = dir.file("table.csv");
    const std::string program = "(datatype E (Num i64))\n(Num 1)\n(Num 2)\n";
    EGraph eg = EGraph::create();
    EXPECT_EQ(run(eg, program + "(print-function Num :file " + quoted(path) + " :mode csv)"), "");
    // The same program without :file, on a new e-graph, gives the reference text, so the file must
    // match what would have been returned.
    EXPECT_EQ(read_file(path), run(program + "(print-function Num :mode csv)"));
    EXPECT_EQ(read_file(path), "Num,1,(Num 1)\nNum,2,(Num 2)\n");
    // A second print replaces the file's contents.
    EXPECT_EQ(run(eg, "(print-function Num 1 :file " + quoted(path) + ")"), "");
    EXPECT_EQ(read_file(path), "(\n   (Num 1) -> (Num 1)\n)\n");
}

}  // namespace
}  // namespace tovelin::zarnic::core::egraph_output_test
