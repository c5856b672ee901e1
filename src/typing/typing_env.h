// typing/typing_env.h - the environments that every expression is typed in.
//
// TypingEnv holds the declared names of a namespace with their types and the
// category-label names; lambda typing enters its binder's fresh variables while
// it types a body. TypingContext lists the types of the arguments that the
// expression being inferred will be applied to, the first argument at the head.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/flat_hash.h"

#include "common/persistent_list.h"
#include "typing/typed.h"

namespace tovelin::typing {

struct TypingMemo;

struct TypingEnv {
    FlatHashMap<Symbol, TType> types;
    FlatHashSet<Symbol> category_labels;
    //! The annotation inferred for the uses of a name of `types` (fvar_type_box):
    //! one box for every use met while the name's type stays equal.
    FlatHashMap<Symbol, Rc<TType>> fvar_types;
    //! The results of the walk under way, by node; set by its outermost entry point.
    TypingMemo* memo = nullptr;
    //! Which set of binder variables is in force: each opened binder takes a new
    //! number, so that a node typed under one binder is never reused under another.
    uint32_t scope = 0;
    uint32_t scopes_opened = 0;
};

//! The pending argument types, head first; persistent, so pushing never changes a list in use.
using TypingContext = PersistentList<TType>;

//! The context's types from head to end.
std::vector<TType> context_types(const TypingContext& context);

//! "{base}_{n}" with n a random unsigned 32-bit number, drawn again while the
//! name is a key of `types`.
Symbol fresh_name(const FlatHashMap<Symbol, TType>& types, std::string_view base);

//! The variables of an opened binder: their fresh names and what they replaced.
class FreshVariables {
public:
    //! Enters one fresh variable per slot (its hint, or "x{i}", as base name).
    FreshVariables(TypingEnv& env, const std::vector<std::pair<std::optional<Symbol>, TType>>& slots);
    const std::vector<Symbol>& names() const { return m_names; }
    //! Removes the fresh entries again, putting back what they replaced.
    void restore(TypingEnv& env);

private:
    uint32_t m_outer_scope = 0;
    std::vector<Symbol> m_names;
    std::vector<std::optional<TType>> m_replaced;
};

}  // namespace tovelin::typing
