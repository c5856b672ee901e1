// typing/typing_env.cpp - fresh binder names and the binder entries of the environment.
#include "typing/typing_env.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace tovelin::typing {

namespace {

// xoshiro256**, seeded from the operating system's random source.
class Xoshiro256 {
public:
    Xoshiro256() {
        std::array<uint8_t, 32> bytes{};
        size_t got = 0;
        while (got < bytes.size()) {
            ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        std::memcpy(m_s.data(), bytes.data(), bytes.size());
        if ((m_s[0] | m_s[1] | m_s[2] | m_s[3]) == 0) m_s = {0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull,
                                                              0x94D049BB133111EBull, 0x2545F4914F6CDD1Dull};
    }
    uint64_t next() {
        uint64_t result = rotl(m_s[1] * 5, 7) * 9;
        uint64_t t = m_s[1] << 17;
        m_s[2] ^= m_s[0];
        m_s[3] ^= m_s[1];
        m_s[1] ^= m_s[2];
        m_s[0] ^= m_s[3];
        m_s[2] ^= t;
        m_s[3] = rotl(m_s[3], 45);
        return result;
    }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<uint64_t, 4> m_s{};
};

}  // namespace

std::vector<Type> context_types(const TypingContext& context) {
    std::vector<Type> out;
    out.reserve(context.size());
    for (const Type& t : context) out.push_back(t);
    return out;
}

Symbol fresh_name(const absl::flat_hash_map<Symbol, Type>& types, std::string_view base) {
    Xoshiro256 rng;
    for (;;) {
        auto n = static_cast<uint32_t>(rng.next() >> 32);
        Symbol name(fmt::format("{}_{}", base, n));
        if (types.empty() || !types.contains(name)) return name;
    }
}

FreshVariables::FreshVariables(TypingEnv& env, const std::vector<std::pair<std::optional<Symbol>, Type>>& slots) {
    m_names.reserve(slots.size());
    m_replaced.reserve(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        const auto& [hint, type] = slots[i];
        std::string base = hint ? std::string(hint->str()) : fmt::format("x{}", i);
        Symbol name = fresh_name(env.types, base);
        auto [it, inserted] = env.types.try_emplace(name, type);
        if (inserted) {
            m_replaced.emplace_back();
        } else {
            m_replaced.emplace_back(std::move(it->second));
            it->second = type;
        }
        m_names.push_back(name);
    }
}

void FreshVariables::restore(TypingEnv& env) {
    for (size_t i = 0; i < m_names.size(); ++i) {
        if (m_replaced[i]) {
            env.types.insert_or_assign(m_names[i], std::move(*m_replaced[i]));
        } else {
            env.types.erase(m_names[i]);
        }
    }
}

}  // namespace tovelin::typing
