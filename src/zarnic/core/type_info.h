// zarnic/core/type_info.h - the engine's type information.
//
// The registry the type checker consults to resolve names: the sorts (by name),
// the presorts from which container sorts are declared, the primitives under
// each name (one entry per implementation, so a name can be overloaded), the
// type of every declared function, the sort of every global variable, and the
// sorts whose values may not be unioned. Nothing is ever removed; push keeps a
// whole copy, which pop restores.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "common/flat_hash.h"

#include "common/result.h"
#include "zarnic/core/primitive.h"
#include "zarnic/core/sort.h"
#include "zarnic/core/type_error.h"
#include "zarnic/frontend/command.h"

namespace tovelin::zarnic::core {

//! The signature of a declared function or constructor.
struct FuncType {
    std::string name;
    FunctionSubtype subtype = FunctionSubtype::Custom;
    std::vector<SortRef> input;
    SortRef output;
};
using FuncTypeRef = std::shared_ptr<const FuncType>;

class TypeInfo;

//! Builds a container sort named `name` from the arguments of its declaration,
//! e.g. the element sort of (Vec i64).
using PresortConstructor = Result<SortRef, TypeError> (*)(const TypeInfo& type_info, const std::string& name,
                                                          const std::vector<Expr>& args, const RuleSpan& span);

//! Registers one external function through which rules call `primitive` in
//! `ctx`, and returns its id (the engine's database does the registering).
using PrimitiveRegistrar = std::function<ExternalFunctionId(const PrimitiveRef& primitive, PrimitiveContext ctx)>;

//! A presort of the engine and the primitive names that its sorts use; the
//! names count as primitives from the moment the presort is registered.
struct PresortNames {
    std::string_view name;
    std::span<const std::string_view> reserved_primitives;
};

//! The six presorts of a new engine, in registration order: Map, Set, Vec,
//! UnstableFn, MultiSet, Pair.
std::span<const PresortNames> builtin_presorts();

class TypeInfo {
public:
    // -- sorts -------------------------------------------------------------

    //! Enters a sort under its name; SortAlreadyBound (and no change) when the
    //! name is taken. The engine calls it between the sort's type and primitive
    //! registrations.
    Result<void, TypeError> add_sort(SortRef sort, const RuleSpan& span);
    //! The sort of that name, or null.
    const SortRef* sort(std::string_view name) const;
    //! The one registered sort whose values have type `type`; an internal error
    //! ("Expected exactly one sort for type `<type_name>`") otherwise.
    SortRef get_sort_by_type(std::type_index type, std::string_view type_name) const;
    //! The one registered sort satisfying `predicate`; an internal error otherwise.
    SortRef get_sort_by(const std::function<bool(const SortRef&)>& predicate) const;
    //! Every registered sort whose concrete class is S, in the order they were added.
    template <typename S>
    std::vector<std::shared_ptr<S>> get_sorts() const {
        std::vector<std::shared_ptr<S>> out;
        for_each_sort([&out](const SortRef& s) {
            if (auto typed = std::dynamic_pointer_cast<S>(s)) out.push_back(std::move(typed));
        });
        return out;
    }
    //! Every sort, in the order they were added.
    void for_each_sort(const std::function<void(const SortRef&)>& visit) const;
    size_t sort_count() const { return m_sorts.size(); }

    // -- presorts ----------------------------------------------------------

    //! Registers a presort and reserves its primitive names; SortAlreadyBound
    //! (and no change) when the presort name is taken.
    Result<void, TypeError> add_presort(std::string_view name, std::span<const std::string_view> reserved,
                                        PresortConstructor constructor, const RuleSpan& span);
    //! The constructor of a presort, or null.
    PresortConstructor presort(std::string_view name) const;
    size_t presort_count() const { return m_presorts.size(); }

    // -- primitives --------------------------------------------------------

    //! Registers one implementation under its name, with one external function
    //! per context of `allowed` (each context once, in the order Pure, Write,
    //! Read, Full). Never fails; a repeated name adds an overload.
    void add_primitive(PrimitiveRef primitive, ValidatorRef validator, std::span<const PrimitiveContext> allowed,
                       const PrimitiveRegistrar& registrar);
    //! The implementations under a name in registration order (empty when none).
    std::span<const PrimitiveWithId> primitives(std::string_view name) const;
    //! Whether primitives are registered under the name or a presort reserves it.
    bool is_primitive(std::string_view name) const;

    // -- functions, globals, unionability ----------------------------------

    //! The signature of a declared function, or null.
    const FuncTypeRef* func_type(std::string_view name) const;
    //! Enters a signature, replacing one of the same name; false when it replaced one.
    bool insert_func_type(FuncTypeRef type);
    //! The declared sort of a global variable, or null.
    const SortRef* global_sort(std::string_view name) const;
    bool is_global(std::string_view name) const { return global_sort(name) != nullptr; }
    void set_global_sort(std::string name, SortRef sort);
    //! Whether values of the sort may not be unioned (relations' outputs).
    bool is_non_unionable(std::string_view sort_name) const;
    void add_non_unionable(std::string sort_name);

    // -- resolved primitive calls ------------------------------------------

    //! The position among `primitives(name)` of the one implementation that a
    //! call of `name` in `ctx` with these sorts (inputs, then the result) was
    //! last resolved to, or none. Every change to the type information forgets
    //! them all, since a new sort, primitive or signature may change the choice.
    std::optional<size_t> resolved_primitive(std::string_view name, PrimitiveContext ctx,
                                             std::span<const SortRef> sorts) const;
    //! Records the resolution of such a call to the implementation at `index`.
    void remember_resolved_primitive(std::string_view name, PrimitiveContext ctx, std::span<const SortRef> sorts,
                                     size_t index) const;

private:
    //! The key of a resolved call: the name, the context and the sort names.
    static void resolved_call_key(std::string& key, std::string_view name, PrimitiveContext ctx,
                                  std::span<const SortRef> sorts);
    void forget_resolved_primitives() { m_resolved_primitives.clear(); }

    FlatHashMap<std::string, PresortConstructor> m_presorts;
    FlatHashSet<std::string> m_reserved_primitives;
    FlatHashMap<std::string, SortRef> m_sorts;
    //! The sorts in the order they were added, which for_each_sort follows:
    //! the primitives that sorts register for one another (and so the order of a
    //! name's alternatives, and the messages when none fits) go by it, not by
    //! where m_sorts's table happens to sit in memory.
    std::vector<SortRef> m_sort_order;
    FlatHashMap<std::string, std::vector<PrimitiveWithId>> m_primitives;
    FlatHashMap<std::string, FuncTypeRef> m_func_types;
    FlatHashMap<std::string, SortRef> m_global_sorts;
    FlatHashSet<std::string> m_non_unionable_sorts;
    //! Type checking reads the type information as const; the resolutions it
    //! records depend only on what the other members hold.
    mutable FlatHashMap<std::string, size_t> m_resolved_primitives;
    mutable std::string m_key;  //!< the key of the last lookup, reused
};

}  // namespace tovelin::zarnic::core
