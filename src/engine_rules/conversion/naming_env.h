// engine_rules/conversion/naming_env.h - the environment that names bound
// variables on the way from model expressions to engine terms.
//
// Model expressions number their bound variables (binder index, offset); engine
// terms name them: a `Var` is (name, suffix, nonce). Every conversion carries a
// NamingEnv down the tree and gives each child its own copy, so a binder
// entered in one subtree is never seen by a sibling. The environment is
// persistent: a copy is five reference-count increments, an update copies only
// the path it changes and leaves every other copy as it was.
//
// Minting a variable of name n takes the environment's count of n as suffix
// (0 for a name not met yet), raises that count, and draws the nonce from a
// xoshiro256** generator that all copies made from one root share. Nested
// binders of one name thus get suffixes 0, 1, 2 ... from the outside in;
// siblings get equal suffixes and distinct nonces.
//
// An environment and its copies live on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/persistent_map.h"
#include "common/symbol.h"
#include "common/xoshiro.h"
#include "engine_rules/terms/tv_expr.h"

namespace tovelin::ast {
template <typename P>
class Pattern;
}  // namespace tovelin::ast

namespace tovelin::engine {

class NamingEnv {
public:
    //! A root: no scopes, no names minted, a generator seeded from 32 bytes of
    //! the operating system's entropy (a failing source throws InternalError),
    //! and the creator's context, which only its own conversions read.
    static NamingEnv create(std::shared_ptr<const void> context = nullptr);
    //! A root drawing its nonces from `generator` (reproducible runs and tests).
    static NamingEnv with_generator(Xoshiro256 generator, std::shared_ptr<const void> context = nullptr);

    //! A copy with one more innermost scope holding a fresh variable per name, in order.
    [[nodiscard]] NamingEnv push_scope(const std::vector<Symbol>& names) const;
    //! Mints a variable for `name` and pushes it as a one-entry scope.
    void push_name(Symbol name);
    //! push_name applied to a copy.
    [[nodiscard]] NamingEnv with_name(Symbol name) const;
    //! Mints a variable for `name` without pushing a scope: later binders of
    //! that name converted with this environment are numbered past it.
    Var fresh_var(Symbol name);

    //! The variable of bound variable {binder_index, var_offset}; none when no
    //! scope lies that far out. An offset past the end of its scope is a broken
    //! invariant and throws InternalError.
    std::optional<Var> lookup_bound_var(uint64_t binder_index, uint64_t var_offset) const;

    size_t scope_count() const;
    //! The scope at `position`, 0 being the outermost.
    const std::vector<Var>& scope_at(size_t position) const;
    //! The suffix the next variable of `name` gets.
    uint64_t next_suffix(Symbol name) const;

    //! The creator's context, as the type the creator gave it.
    template <typename T>
    const T* context() const {
        return static_cast<const T*>(m_context.get());
    }

private:
    struct Scope;
    NamingEnv() = default;
    Var mint(Symbol name);
    const Scope* scope_from_inside(uint64_t binder_index) const;

    std::shared_ptr<Xoshiro256> m_generator;
    std::shared_ptr<const void> m_context;
    std::shared_ptr<const Scope> m_scopes;
    PersistentMap<uint32_t, uint64_t> m_suffix_counts;
    PersistentMap<std::pair<uint32_t, uint64_t>, int64_t> m_renamings;
};

//! A copy of `env` with one innermost scope naming the pattern's variable
//! slots (ast/binder_slot_names.h), a fresh variable per slot.
template <typename P>
NamingEnv env_push_pattern_scope(const NamingEnv& env, const ast::Pattern<P>& pattern);

}  // namespace tovelin::engine
