// typing/typing_env.cpp - fresh binder names and the binder entries of the environment.
#include "typing/typing_env.h"

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "common/xoshiro.h"

namespace tovelin::typing {

// Keeps the type environment in step with the binders being opened and closed. FreshVariables
// draws a name for each slot through fresh_name, enters it in `env.types` and gives the
// environment a new scope number; restore undoes both. No destructor does this, so the code that
// opens a binder must call restore, innermost binder first.
std::vector<TType> context_types(const TypingContext& context) {
    std::vector<TType> out;
    out.reserve(context.size());
    for (const TType& t : context) out.push_back(t);
    return out;
}

Symbol fresh_name(const FlatHashMap<Symbol, TType>& types, std::string_view base) {
    // Without the system's randomness the names are still distinct from the taken ones.
    Xoshiro256 rng = Xoshiro256::from_os_random().value_or(Xoshiro256({}));
    // Each redraw takes the upper 32 bits of the next output, and the loop ends at the first name
    // that is not a key.
    for (;;) {
        auto n = static_cast<uint32_t>(rng.next() >> 32);
        Symbol name(fmt::format("{}_{}", base, n));
        if (types.empty() || !types.contains(name)) return name;
    }
}

FreshVariables::FreshVariables(TypingEnv& env, const std::vector<std::pair<std::optional<Symbol>, TType>>& slots)
    : m_outer_scope(env.scope) {
    // Scope numbers come from a counter that restore leaves alone: opening, restoring and opening
    // again from scope 0 gives 1, 0, 2, not 1 twice.
    env.scope = ++env.scopes_opened;
    m_names.reserve(slots.size());
    m_replaced.reserve(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        const auto& [hint, type] = slots[i];
        // `i` counts hinted slots too, so an unhinted second slot has base "x1".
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
    env.scope = m_outer_scope;
    for (size_t i = 0; i < m_names.size(); ++i) {
        if (m_replaced[i]) {
            // The saved type is moved out, so restore is meant to run once per object.
            env.types.insert_or_assign(m_names[i], std::move(*m_replaced[i]));
        } else {
            env.types.erase(m_names[i]);
        }
    }
}

}  // namespace tovelin::typing
