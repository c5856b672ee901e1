// tests/cpp/support/huge_pages_probe.h - what the kernel says of transparent huge pages.
#pragma once

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tovelin::testing {

//! The kernel's transparent huge page mode ("always", "madvise", "never"), or none.
inline std::optional<std::string> thp_mode() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    const size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    return line.substr(open + 1, close - open - 1);
}

//! Whether the kernel may back the mapping holding `p` with huge pages
//! (its "THPeligible" line in /proc/self/smaps), or none when unknown.
inline std::optional<bool> thp_eligible(const void* p) {
    std::ifstream in("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    bool inside = false;
    std::string line;
    while (std::getline(in, line)) {
        uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
            inside = begin <= at && at < end;
            continue;
        }
        if (inside && line.rfind("THPeligible:", 0) == 0) return line.find('1') != std::string::npos;
    }
    return std::nullopt;
}

}  // namespace tovelin::testing
