// common/symbol.h - interned names.
//
// A Symbol is a 32-bit handle to a string held by a process-wide, thread-safe
// interner. Ids start at 1; the id 0 is reserved for "no symbol" so that an
// optional symbol fits in 32 bits. Interned strings live for the whole process.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace tovelin {

class Symbol {
public:
    //! The empty handle (id 0); valid() is false.
    constexpr Symbol() = default;
    //! Interns `text` (thread-safe) and returns its symbol.
    explicit Symbol(std::string_view text) : m_id(intern(text)) {}

    static Symbol from_id(uint32_t id) {
        Symbol s;
        s.m_id = id;
        return s;
    }

    uint32_t id() const { return m_id; }
    bool valid() const { return m_id != 0; }
    //! The interned text; stable for the life of the process.
    std::string_view str() const;

    friend bool operator==(Symbol a, Symbol b) { return a.m_id == b.m_id; }
    friend auto operator<=>(Symbol a, Symbol b) { return a.m_id <=> b.m_id; }

    template <typename H>
    friend H AbslHashValue(H h, Symbol s) {
        return H::combine(std::move(h), s.m_id);
    }

private:
    static uint32_t intern(std::string_view text);
    uint32_t m_id = 0;
};

std::ostream& operator<<(std::ostream& os, Symbol s);

}  // namespace tovelin

template <>
struct std::hash<tovelin::Symbol> {
    size_t operator()(tovelin::Symbol s) const noexcept { return s.id() * 0x9E3779B97F4A7C15ull; }
};
