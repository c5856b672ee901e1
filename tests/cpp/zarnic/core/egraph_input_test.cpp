// Where the input command looks for its file: below the fact directory when
// one is set, unless the program names an absolute path; which line a format
// error names; files that are not regular files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::core::egraph_input_test {
namespace {

// Writes small fact files or a FIFO below the temporary directory, runs programs that name them,
// and checks the rows or the exact error text. The cases run on new e-graphs, so a relation
// declared for one does not clash with the next. Each test clears its directory at its end.
TEST(InputCommand, RelativeNamesAreReadBelowTheFactDirectory) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tovelin_input_test";
    std::filesystem::create_directories(dir / "sub");
    {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before any program reads it.
        std::ofstream(dir / "sub" / "edges.tsv") << "1\t2\n";
    }
    const std::string absolute = (dir / "sub" / "edges.tsv").string();
    struct Case {
        std::optional<std::string> fact_directory;
        std::string file;
    };
    // The first three cases split the same path differently between directory and name, one with a
    // trailing slash. With /nowhere the absolute name can be found only if the fact directory is
    // left out of it.
    const Case cases[] = {
        {dir.string(), "sub/edges.tsv"},
        {dir.string() + "/", "sub/edges.tsv"},
        {(dir / "sub").string(), "edges.tsv"},
        {std::string("/nowhere"), absolute},
        {std::nullopt, absolute},
    };
    for (const Case& c : cases) {
        EGraph eg = EGraph::create();
        eg.set_fact_directory(c.fact_directory);
        auto run = eg.parse_and_run_program(
            std::nullopt, "(relation edge (i64 i64))\n(input edge \"" + c.file + "\")\n(check (edge 1 2))");
        EXPECT_TRUE(run.ok()) << c.file << ": " << run.error().display();
    }
    // The error names the path that was tried.
    EGraph eg = EGraph::create();
    eg.set_fact_directory(dir.string());
    auto missing = eg.parse_and_run_program(std::nullopt, "(relation edge (i64 i64))\n(input edge \"none.tsv\")");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().display().find("IO error: " + (dir / "none.tsv").string() + ": No such file or directory"),
              std::string::npos)
        << missing.error().display();
    std::filesystem::remove_all(dir);
}

TEST(InputCommand, AFormatErrorNamesTheFirstLineThatDoesNotRead) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tovelin_input_line_test";
    std::filesystem::create_directories(dir);
    struct Case {
        std::string text;
        size_t line;
    };
    const Case cases[] = {
        {"x\t2\n", 1},
        {"1\t2\r\n3\t4\r\n5\n", 3},
        {"1\t2\n\n3\t4\n", 2},
        {"\xEF\xBB\xBF" "1\t2\n3\t4\t5", 2},
        {"1\t2\n3\t4\n5\t6\n7\t-\n", 4},
    };
    for (const Case& c : cases) {
        {
            // Binary mode keeps the line endings as given, and opening truncates the file, so
            // nothing of the previous case remains.
            std::ofstream(dir / "facts.tsv", std::ios::binary) << c.text;
        }
        EGraph eg = EGraph::create();
        eg.set_fact_directory(dir.string());
        auto run = eg.parse_and_run_program(
            std::nullopt, "(relation edge (i64 i64))\n(input edge \"facts.tsv\")\n");
        ASSERT_FALSE(run.ok()) << c.text;
        // This error names the file as the program wrote it, while the error for a missing file
        // names the joined path.
        EXPECT_EQ(run.error().display(),
                  "Incorrect format in file 'facts.tsv'. Line " + std::to_string(c.line) + ".")
            << c.text;
        // Nothing of a file with a bad line reaches the table.
        EXPECT_EQ(eg.print_size(std::string("edge")).value().size, 0u) << c.text;
    }
    std::filesystem::remove_all(dir);
}

TEST(InputCommand, FilesThatAreNotRegularFilesAreRefusedWithoutWaiting) {
    // A FIFO nobody writes to or reads from would block an open for good.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tovelin_input_fifo_test";
    // A FIFO left by an interrupted run would make mkfifo fail, since it does not replace an
    // existing path.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Both directions are covered: input and include read the file, while output, print-function
    // and print-stats write to it.
    const std::string commands[] = {
        "(input edge \"" + fifo + "\")",
        "(output \"" + fifo + "\" 1)",
        "(include \"" + fifo + "\")",
        "(print-function edge :file \"" + fifo + "\")",
        "(print-stats :file \"" + fifo + "\")",
    };
    for (const std::string& command : commands) {
        EGraph eg = EGraph::create();
        auto run = eg.parse_and_run_program(std::nullopt, "(relation edge (i64 i64))\n" + command);
        ASSERT_FALSE(run.ok()) << command;
        const std::string shown = run.error().display();
        // Only the ending is compared, because the text before it differs with the command.
        EXPECT_TRUE(shown.ends_with("\nIO error: " + fifo + ": Not a regular file")) << shown;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovelin::zarnic::core::egraph_input_test
