// common/read_file.h - reading, appending to and replacing regular files.
//
// Program and fact files are regular files: a directory, a FIFO, a device or a
// socket is refused before anything reads from it or writes to it, so a
// program never blocks on a pipe nobody writes to or reads a device forever.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tovelin {

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
//! An open file, closed when dropped.
using FileHandle = std::unique_ptr<std::FILE, CloseFile>;

enum class FileAccess : uint8_t {
    Read,
    //! Writes go to the end; the file is created when absent.
    Append,
    //! Writes replace what the file held; the file is created when absent.
    Replace,
};

//! The error text for a path that names something other than a regular file
//! or a directory.
inline constexpr std::string_view kNotRegularFile = "Not a regular file";

//! Opens a regular file. A directory gives "Is a directory", anything else that
//! is not a regular file `kNotRegularFile` (without waiting for a FIFO's other
//! end); other failures the operating system's error text.
Result<FileHandle, std::string> open_regular_file(const std::string& path, FileAccess access);

//! The bytes of a regular file, or the error text of `open_regular_file` or
//! of the failed read. A file that opens but cannot be read is an error, not
//! an empty text.
Result<std::string, std::string> read_whole_file(const std::string& path);

//! Reads a file line by line without holding more than one line.
class LineReader {
public:
    explicit LineReader(std::FILE* file) : m_file(file) {}
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    //! The next line with its "\n" when it has one (only the last line may
    //! lack it): true and the line in `line`; false at the end of the file; the
    //! operating system's error text when reading fails.
    Result<bool, std::string> next(std::string_view& line);

private:
    std::FILE* m_file;
    char* m_buffer = nullptr;
    size_t m_capacity = 0;
};

//! `text` without a leading UTF-8 byte-order mark.
std::string_view without_utf8_bom(std::string_view text);

}  // namespace tovelin
