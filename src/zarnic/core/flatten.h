// zarnic/core/flatten.h - flattening facts and actions into constraint problems.
//
// Sorts are not inferred on nested expressions directly: every call becomes an
// atom (a flat action in actions) over plain terms whose last term is a fresh
// variable for the call's result. The solver infers the terms' sorts; the
// expressions are then resolved with them, each call finding its variable in
// its atom or flat action, which come in the order of the calls' post-order.
// Fresh names come from the engine's generator (@f, @f1, ...): a query call
// takes its name before its arguments, an action call after them.
#pragma once

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/flat_hash.h"
#include "common/hash.h"

#include "common/result.h"
#include "zarnic/core/call_constraints.h"
#include "zarnic/frontend/symbol_gen.h"
#include "zarnic/frontend/tree.h"

namespace tovelin::zarnic::core {

using FlatQuery = std::vector<Atom>;

//! One action over plain terms.
struct FlatAction {
    enum class Kind : uint8_t { Call, Bind, Set, Change, Union, Panic };
    Kind kind = Kind::Panic;
    RuleSpan span;
    std::string var;             //!< Call, Bind: the variable bound
    std::string head;            //!< Call, Set, Change: the called name
    std::vector<AtomArg> terms;  //!< Call, Set, Change: arguments; Bind: the value; Union: both sides
    std::vector<AtomArg> value;  //!< Set: the written value (one term)
    ChangeKind change = ChangeKind::Delete;
    std::string message;  //!< Panic
};

//! A set of names. A name that outlives the set (a flattened query's, an
//! environment's) is kept by its view; any other is copied once, where its
//! view stays put.
class BoundNames {
public:
    BoundNames() = default;
    // A copy's keys would point at the names this set owns: moves only (a
    // moved deque keeps its strings where they are).
    BoundNames(const BoundNames&) = delete;
    BoundNames& operator=(const BoundNames&) = delete;
    BoundNames(BoundNames&&) = default;
    BoundNames& operator=(BoundNames&&) = default;

    bool contains(std::string_view name) const { return m_set.contains(name); }
    //! `name` must outlive the set.
    void insert_view(std::string_view name) { m_set.insert(name); }
    void insert(const std::string& name) {
        if (!contains(name)) m_set.insert(std::string_view(m_owned.emplace_back(name)));
    }
    void reserve(size_t n) { m_set.reserve(n); }

private:
    FlatHashSet<std::string_view, FxHash> m_set;
    std::deque<std::string> m_owned;  //!< copied names, whose addresses stay put as it grows
};

struct FlattenContext {
    const TypeInfo& type_info;
    BoundNames& bound;
    SymbolGen& symbols;
};

//! The atoms of the facts (post-order; an equality's atom after both sides').
FlatQuery flatten_facts(const std::vector<Fact>& facts, const TypeInfo& type_info, SymbolGen& symbols);

//! The flat actions of the actions (a call's after its arguments'); Unbound
//! for a name that is neither bound nor a global, AlreadyDefined for a let of
//! a bound name.
Result<std::vector<FlatAction>, TypeError> flatten_actions(std::span<const Action> actions, FlattenContext& ctx);

//! The names of the query's variables (fresh result variables included), kept
//! by their views: the query must outlive the set.
BoundNames query_var_names(const FlatQuery& query);

//! The query's constraints; every argument term becomes required. The
//! query's terms are numbered where they lie: the query must outlive the problem.
Result<void, TypeError> add_query(SortInference& inference, const FlatQuery& query, const TypeInfo& type_info,
                                  PrimitiveContext ctx);

//! The constraints of the flat actions; the variables they bind become
//! required. The actions' terms are numbered where they lie: the actions
//! must outlive the problem. The number of each call's variable goes to
//! `inference.call_numbers`, in order.
Result<void, TypeError> add_flat_actions(SortInference& inference, const std::vector<FlatAction>& actions,
                                         const TypeInfo& type_info, SymbolGen& symbols, PrimitiveContext ctx);

//! The variable has this sort and must have a value.
void bind_local_var(SortInference& inference, const std::string& name, const RuleSpan& span, SortRef sort);

//! The constraints of one flat action: its literals' and globals' first. The
//! action's terms are numbered where they lie, and the terms it adds (the
//! variable bound, a change's result) in `terms`.
Result<SortConstraints, TypeError> flat_action_constraints(const FlatAction& action, SortTerms& terms,
                                                           const TypeInfo& type_info, SymbolGen& symbols,
                                                           PrimitiveContext ctx);

}  // namespace tovelin::zarnic::core
