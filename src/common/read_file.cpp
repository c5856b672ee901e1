// common/read_file.cpp - reading, appending to and replacing regular files.
#include "common/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tovelin {

namespace {

std::string os_error(int code) { return std::error_code(code, std::generic_category()).message(); }

// Why a file of this mode is refused; empty for a regular file.
std::string refusal(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return os_error(EISDIR);
    return std::string(kNotRegularFile);
}

}  // namespace

Result<FileHandle, std::string> open_regular_file(const std::string& path, FileAccess access) {
    // A FIFO is refused before it is opened (opening it for writing fails
    // when nobody reads it). O_NONBLOCK keeps an open from waiting for a FIFO
    // put in the file's place meanwhile; the descriptor is checked again
    // before anything is read or written through it.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        std::string refused = refusal(st.st_mode);
        if (!refused.empty()) return Err(std::move(refused));
    }
    // The file is emptied only once it is known to be a regular file: the
    // descriptor is checked first, and truncation follows.
    int flags = O_CLOEXEC | O_NONBLOCK;
    switch (access) {
        case FileAccess::Read: flags |= O_RDONLY; break;
        case FileAccess::Append: flags |= O_WRONLY | O_APPEND | O_CREAT; break;
        case FileAccess::Replace: flags |= O_WRONLY | O_CREAT; break;
    }
    errno = 0;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) return Err(os_error(errno != 0 ? errno : EIO));
    std::string refused = ::fstat(fd, &st) != 0 ? os_error(errno != 0 ? errno : EIO) : refusal(st.st_mode);
    if (refused.empty() && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        refused = os_error(errno != 0 ? errno : EIO);
    }
    if (refused.empty() && access == FileAccess::Replace && ::ftruncate(fd, 0) != 0) {
        refused = os_error(errno != 0 ? errno : EIO);
    }
    if (!refused.empty()) {
        ::close(fd);
        return Err(std::move(refused));
    }
    const char* mode = access == FileAccess::Read ? "rb" : access == FileAccess::Append ? "ab" : "wb";
    FileHandle file(::fdopen(fd, mode));
    if (!file) {
        const int code = errno != 0 ? errno : EIO;
        ::close(fd);
        return Err(os_error(code));
    }
    return file;
}

Result<std::string, std::string> read_whole_file(const std::string& path) {
    auto opened = open_regular_file(path, FileAccess::Read);
    if (!opened) return Err(std::move(opened).error());
    std::FILE* file = opened.value().get();
    std::string out;
    char buf[1 << 16];
    errno = 0;
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, file);
        out.append(buf, n);
        if (n < sizeof buf) break;
    }
    if (std::ferror(file)) return Err(os_error(errno != 0 ? errno : EIO));
    return out;
}

LineReader::~LineReader() { std::free(m_buffer); }

Result<bool, std::string> LineReader::next(std::string_view& line) {
    errno = 0;
    const ssize_t n = ::getline(&m_buffer, &m_capacity, m_file);
    if (n < 0) {
        // The end of the file, or a failed read (an allocation failure included).
        if (std::ferror(m_file) || !std::feof(m_file)) return Err(os_error(errno != 0 ? errno : EIO));
        return false;
    }
    line = std::string_view(m_buffer, static_cast<size_t>(n));
    return true;
}

std::string_view without_utf8_bom(std::string_view text) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return text;
}

}  // namespace tovelin
