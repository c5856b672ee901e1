// Where the input command looks for its file: below the fact directory when
// one is set, unless the program names an absolute path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::core {
namespace {

TEST(InputCommand, RelativeNamesAreReadBelowTheFactDirectory) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tovelin_input_test";
    std::filesystem::create_directories(dir / "sub");
    {
        std::ofstream(dir / "sub" / "edges.tsv") << "1\t2\n";
    }
    const std::string absolute = (dir / "sub" / "edges.tsv").string();
    struct Case {
        std::optional<std::string> fact_directory;
        std::string file;
    };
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

}  // namespace
}  // namespace tovelin::zarnic::core
