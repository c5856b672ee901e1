// zarnic/frontend/symbol_gen.cpp - fresh names for the rule language.
#include "zarnic/frontend/symbol_gen.h"

#include <charconv>
#include <cstring>

namespace tovelin::zarnic {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

FlatHashMap<std::string, SymbolGen::Count>::iterator SymbolGen::emplace_base(std::string_view base) {
    // Only a base that ends in a digit can make the name of another: of a
    // shorter base that it cuts to, or of the base it is without its digits
    // (see taken_in). A base that ends in a letter looks at the others only
    // once such a base of its own stem is met.
    Count count;
    if (!base.empty() && is_digit(base.back())) {
        count.shared = true;
        size_t stem = base.size();
        while (stem > 0 && is_digit(base[stem - 1])) --stem;
        const std::string_view cut = base.substr(0, stem);
        if (m_digit_stems.insert(std::string(cut)).second) {
            auto it = m_counts.find(absl::string_view(cut.data(), cut.size()));
            if (it != m_counts.end()) it->second.shared = true;
        }
    } else {
        count.shared = m_digit_stems.contains(absl::string_view(base.data(), base.size()));
    }
    return m_counts.emplace(std::string(base), count).first;
}

void SymbolGen::skip(std::string_view base, uint64_t count) {
    if (count == 0) return;
    auto it = m_counts.find(absl::string_view(base.data(), base.size()));
    if (it == m_counts.end()) it = emplace_base(base);
    it->second.made += count;
}

bool SymbolGen::taken_by_other_base(std::string_view base, std::string_view digits) const {
    // The name is base + digits. Another base made it if it is a longer or
    // shorter cut of the same text whose rest is the number that base had
    // reached: "foo" + "2" is also the first name of "foo2", and "foo2" + "1"
    // the third name of "foo21"... so every cut before a trailing digit is
    // looked up. Bases that end in a letter, first names among them, need
    // no look-up beyond the whole text.
    char text[128];
    const size_t size = base.size() + digits.size();
    if (size > sizeof text) return taken_in(std::string(base).append(digits), base.size());
    std::memcpy(text, base.data(), base.size());
    std::memcpy(text + base.size(), digits.data(), digits.size());
    return taken_in(std::string_view(text, size), base.size());
}

bool SymbolGen::taken_in(std::string_view text, size_t own_base) const {
    size_t cut = text.size();
    while (true) {
        if (cut != own_base) {
            const std::string_view other = text.substr(0, cut);
            const std::string_view number = text.substr(cut);
            // Only the numbers fresh() writes: none for a first name when
            // first names go without one, no leading zero otherwise.
            bool written = true;
            uint64_t n = 0;
            if (number.empty()) {
                written = m_first_without_number;
            } else if (number[0] == '0' && (number.size() > 1 || m_first_without_number)) {
                written = false;
            } else {
                // A number past uint64_t is none that fresh() could write.
                const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
                written = error == std::errc{} && end == number.data() + number.size();
            }
            if (written) {
                auto it = m_counts.find(absl::string_view(other.data(), other.size()));
                if (it != m_counts.end() && it->second.made > n) return true;
            }
        }
        if (cut == 0 || !is_digit(text[cut - 1])) return false;
        --cut;
    }
}

std::string SymbolGen::fresh(std::string_view base) {
    // Found by the view: only a base met for the first time is copied.
    auto it = m_counts.find(absl::string_view(base.data(), base.size()));
    if (it == m_counts.end()) it = emplace_base(base);
    uint64_t& n = it->second.made;
    const bool shared = it->second.shared;
    char digits[20];
    size_t count = 0;
    // A name another base already made is passed over (its number is not
    // used again), so that two bases never share a name. Only the bases
    // marked shared can share a name with another: the rest look nothing up.
    while (true) {
        count = 0;
        if (n != 0 || !m_first_without_number) count = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, n).ptr - digits);
        if (!shared || !taken_by_other_base(base, std::string_view(digits, count))) break;
        ++n;
    }
    ++n;
    // The name is laid out on the stack and copied into the string at once:
    // rules take several fresh names each, and growing a string part by part
    // costs more than the copy.
    const size_t size = m_prefix.size() + base.size() + count;
    char laid_out[64];
    if (size > sizeof laid_out) {
        std::string name;
        name.reserve(size);
        name.append(m_prefix).append(base).append(digits, count);
        return name;
    }
    char* at = laid_out;
    std::memcpy(at, m_prefix.data(), m_prefix.size());
    at += m_prefix.size();
    std::memcpy(at, base.data(), base.size());
    at += base.size();
    std::memcpy(at, digits, count);
    return std::string(laid_out, size);
}

}  // namespace tovelin::zarnic
