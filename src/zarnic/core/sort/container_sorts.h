// zarnic/core/sort/container_sorts.h - what the container sorts share.
//
// A program declares a container sort by applying a presort (Vec, Set, Map,
// MultiSet, Pair) to element sorts. Its values are container Values interned
// in the database's container store: equal contents give one Value whatever
// sort of the kind built them, and type checking alone knows a Value's sort.
// Adding a sort registers its contents type with the store, enters the sort,
// then registers its primitives, one entry per sort under each name.
//
// A primitive copies the contents of each container argument out of the store,
// computes on the copy and interns a container result. No result (an index out
// of range, a failed membership test) is an ordinary outcome; filters into Unit
// give the unit Value 0 when they hold.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zarnic/core/primitive.h"
#include "zarnic/core/sort.h"
#include "zarnic/core/type_info.h"

namespace tovelin::zarnic {
struct SetContents;
}

namespace tovelin::zarnic::core {

//! Whether Values of `sort` are, or hold, e-class ids: the rebuild flag of
//! the positions that hold them.
bool holds_ids(const Sort& sort);

//! The part every container sort shares: its name and the answers of a container.
class ContainerSort : public Sort {
public:
    explicit ContainerSort(std::string name) : m_name(std::move(name)) {}
    std::string_view name() const override { return m_name; }
    bool is_container_sort() const override { return true; }
    //! Whether an element sort is an eq sort or an eq container sort.
    bool is_eq_container_sort() const override;
    //! "ContainerSortImpl(<record>)".
    std::string debug() const override = 0;

private:
    std::string m_name;
};

//! A container primitive: its name, its signature's sorts (arguments, then the
//! result) and its body. Fixed primitives take exactly their arguments; uniform
//! ones any number of arguments of the first sort; map-of key/value pairs.
class ContainerPrimitive final : public Primitive {
public:
    enum class Typing : uint8_t { Fixed, Uniform, MapOf };
    using Body = std::optional<Value> (*)(const ContainerPrimitive& self, ExecutionState& state, PrimitiveContext ctx,
                                         std::span<const Value> args);

    ContainerPrimitive(std::string_view name, Typing typing, std::vector<SortRef> sorts, Body body,
                       std::array<bool, 2> flags = {false, false}, std::array<uint32_t, 2> ids = {0, 0})
        : m_name(name), m_typing(typing), m_sorts(std::move(sorts)), m_body(body), m_flags(flags), m_ids(ids) {}

    std::string_view name() const override { return m_name; }
    std::unique_ptr<AtomTyping> type_constraints(const RuleSpan& span) const override;
    std::optional<Value> apply(ExecutionState& state, PrimitiveContext ctx, std::span<const Value> args) const override;

    const std::vector<SortRef>& sorts() const { return m_sorts; }
    //! The rebuild flags that constructors give the containers they build.
    bool flag(size_t i) const { return m_flags[i]; }
    //! Database ids a body needs (primitives that stage unions: the union-find
    //! table, then the timestamp counter).
    uint32_t id(size_t i) const { return m_ids[i]; }

private:
    std::string_view m_name;
    Typing m_typing;
    std::vector<SortRef> m_sorts;
    Body m_body;
    std::array<bool, 2> m_flags;
    std::array<uint32_t, 2> m_ids;
};

//! Registers a container primitive for the given contexts (all four by default).
void add_container_primitive(EGraph& egraph, std::string_view name, ContainerPrimitive::Typing typing,
                             std::vector<SortRef> sorts, ContainerPrimitive::Body body,
                             std::array<bool, 2> flags = {false, false},
                             std::span<const PrimitiveContext> contexts = all_primitive_contexts,
                             std::array<uint32_t, 2> ids = {0, 0});

//! The ids a primitive that stages unions keeps: the union-find table and the timestamp counter.
std::array<uint32_t, 2> union_ids(const EGraph& egraph);
//! Stages the union of two e-class ids (nothing when they are equal).
void stage_union(const ContainerPrimitive& self, ExecutionState& state, Value a, Value b);
//! The contexts of primitives that write: Write and Full.
inline constexpr std::array<PrimitiveContext, 2> writing_contexts = {PrimitiveContext::Write, PrimitiveContext::Full};

//! The constructor of a container presort, or null for presorts without one.
PresortConstructor container_presort_constructor(std::string_view presort);

// Presort constructors of each kind.
Result<SortRef, TypeError> make_vec_sort(const TypeInfo& info, const std::string& name, const std::vector<Expr>& args,
                                         const RuleSpan& span);
Result<SortRef, TypeError> make_set_sort(const TypeInfo& info, const std::string& name, const std::vector<Expr>& args,
                                         const RuleSpan& span);
Result<SortRef, TypeError> make_map_sort(const TypeInfo& info, const std::string& name, const std::vector<Expr>& args,
                                         const RuleSpan& span);
Result<SortRef, TypeError> make_pair_sort(const TypeInfo& info, const std::string& name,
                                          const std::vector<Expr>& args, const RuleSpan& span);
Result<SortRef, TypeError> make_multiset_sort(const TypeInfo& info, const std::string& name,
                                              const std::vector<Expr>& args, const RuleSpan& span);

//! The element sorts named by a presort's arguments: exactly `count` bare
//! sort names, each declared; BadPresortArguments naming `presort`, or
//! UndefinedSort at the first unknown name.
Result<std::vector<SortRef>, TypeError> presort_element_sorts(const TypeInfo& info, std::string_view presort,
                                                              const std::vector<Expr>& args, const RuleSpan& span,
                                                              size_t count);

// -- helpers of the primitive bodies ------------------------------------------

//! The contents of a container argument; a Value the store does not hold stops.
template <typename T>
T contents_of(const ExecutionState& state, Value v);
//! Interns contents and returns their Value.
template <typename T>
Value intern_contents(ExecutionState& state, const T& contents);
//! Interns a set built for the call, moving it into the store when it is new.
Value intern_contents(ExecutionState& state, SetContents&& contents);
int64_t i64_of(const ExecutionState& state, Value v);
Value i64_value(const ExecutionState& state, int64_t x);
inline std::optional<Value> filter(bool holds) { return holds ? std::optional<Value>(Value(0)) : std::nullopt; }

//! The term of a sequence-like container: `head` over the element terms,
//! sorted by term order when `sorted` (repeats dropped when `unique`).
TermId container_term(TermDag& dag, std::string_view head, std::span<const TermId> elements, bool sorted,
                      bool unique);

}  // namespace tovelin::zarnic::core
