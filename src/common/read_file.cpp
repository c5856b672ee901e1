// common/read_file.cpp - reading a whole file.
#include "common/read_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace tovelin {

namespace {

std::string os_error(int code) { return std::error_code(code, std::generic_category()).message(); }

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Result<std::string, std::string> read_whole_file(const std::string& path) {
    errno = 0;
    std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
    if (!file) return Err(os_error(errno != 0 ? errno : EIO));
    std::string out;
    char buf[1 << 16];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, file.get());
        out.append(buf, n);
        if (n < sizeof buf) break;
    }
    if (std::ferror(file.get())) return Err(os_error(errno != 0 ? errno : EIO));
    return out;
}

}  // namespace tovelin
