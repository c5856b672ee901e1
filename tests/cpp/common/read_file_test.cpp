// Reading whole files: every byte, or the operating system's error.
#include "common/read_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace tovelin {
namespace {

TEST(ReadWholeFile, EveryByteOrTheSystemError) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tovelin_read_file_test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "data.bin").string();
    std::string bytes(200000, 'x');  // longer than one read
    bytes[7] = '\0';
    bytes.back() = '\n';
    {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    auto read = read_whole_file(path);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), bytes);

    struct Case {
        std::string path;
        const char* error;
    };
    const Case cases[] = {
        {(dir / "missing.bin").string(), "No such file or directory"},
        {dir.string(), "Is a directory"},
    };
    for (const Case& c : cases) {
        auto r = read_whole_file(c.path);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tovelin
