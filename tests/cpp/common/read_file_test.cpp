// Reading files: every byte or line, or the operating system's error; only regular files.
#include "common/read_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace tovelin::read_file_test {
namespace {

TEST(ReadWholeFile, EveryByteOrTheSystemError) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tovelin_read_file_test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "data.bin").string();
    std::string bytes(200000, 'x');  // longer than one read
    // A zero byte near the start shows that the content is not handled as a C string, which would
    // end after seven bytes.
    bytes[7] = '\0';
    bytes.back() = '\n';
    {
        // The stream lives in its own block so that it is flushed and closed before the file is
        // read back.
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
    const std::string fifo = (dir / "fifo").string();
    // mkfifo fails if the name exists, so a pipe left behind by an interrupted run has to go
    // first.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A plain blocking open of a pipe for reading waits for a writer, and /dev/zero never ends, so
    // these two cases also need the refusal to come before any such wait or read.
    const Case cases[] = {
        {(dir / "missing.bin").string(), "No such file or directory"},
        {dir.string(), "Is a directory"},
        {fifo, "Not a regular file"},
        {"/dev/zero", "Not a regular file"},
    };
    for (const Case& c : cases) {
        auto r = read_whole_file(c.path);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
        if (c.path != (dir / "missing.bin").string()) {  // writing would create it
            // Opening for writing must report the same errors as reading does.
            for (FileAccess access : {FileAccess::Append, FileAccess::Replace}) {
                auto opened = open_regular_file(c.path, access);
                ASSERT_FALSE(opened.ok()) << c.path;
                EXPECT_EQ(opened.error(), c.error) << c.path;
            }
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(OpenRegularFile, ReplacingEmptiesTheFileAndAppendingKeepsIt) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "tovelin_replace_file_test.txt";
    // Starts without the file, so the first Replace has to create it.
    std::filesystem::remove(path);
    // The opened file is released when the lambda returns, which flushes the text before the next
    // open or read. A failed ASSERT leaves only the lambda, and the test goes on.
    auto write = [&](FileAccess access, std::string_view text) {
        auto opened = open_regular_file(path.string(), access);
        ASSERT_TRUE(opened.ok()) << opened.error();
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), opened.value().get()), text.size());
    };
    write(FileAccess::Replace, "first\n");  // created
    write(FileAccess::Append, "second\n");
    EXPECT_EQ(read_whole_file(path.string()).value(), "first\nsecond\n");
    write(FileAccess::Replace, "third\n");
    EXPECT_EQ(read_whole_file(path.string()).value(), "third\n");
    std::filesystem::remove(path);
}

TEST(LineReader, LinesKeepTheirLineFeedAndTheirBytes) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "tovelin_line_reader_test.txt";
    // Covers a carriage return that must stay, an empty line, a very long line, and a last line
    // with no line feed. The explicit length 8 keeps the zero byte and what follows it in the
    // string.
    const std::string text = "a\tb\r\n\n" + std::string(100000, 'x') + "\n" + std::string("nul\0byte", 8);
    {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before it is opened below.
        std::ofstream(path, std::ios::binary) << text;
    }
    auto opened = open_regular_file(path.string(), FileAccess::Read);
    ASSERT_TRUE(opened.ok()) << opened.error();
    // The reader is given the raw handle, so opened has to stay alive while lines are read.
    LineReader reader(opened.value().get());
    std::vector<std::string> lines;
    for (std::string_view line;;) {
        auto got = reader.next(line);
        ASSERT_TRUE(got.ok()) << got.error();
        // The end of the file is a successful result holding false, distinct from an error.
        if (!got.value()) break;
        // Copied into a string, because a view does not own the bytes it shows.
        lines.emplace_back(line);
    }
    const std::vector<std::string> expected{"a\tb\r\n", "\n", std::string(100000, 'x') + "\n",
                                            std::string("nul\0byte", 8)};
    EXPECT_EQ(lines, expected);
    std::filesystem::remove(path);
}

TEST(WithoutUtf8Bom, OnlyALeadingMarkGoes) {
    // The literal is split because a hex escape takes every hex digit after it, and "ab" would be
    // read as part of \xBF.
    EXPECT_EQ(without_utf8_bom("\xEF\xBB\xBF" "ab"), "ab");
    EXPECT_EQ(without_utf8_bom("a\xEF\xBB\xBF"), "a\xEF\xBB\xBF");
    // Two of the mark's three bytes are not a mark, so they stay.
    EXPECT_EQ(without_utf8_bom("\xEF\xBB"), "\xEF\xBB");
}

}  // namespace
}  // namespace tovelin::read_file_test
