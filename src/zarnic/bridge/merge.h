// zarnic/bridge/merge.h - default values and merge functions of function tables.
//
// A function table holds at most one row per key. A lookup of a missing key is
// answered by the function's DefaultValue; a write that brings a new output for
// a stored key is resolved by its merge function, a small expression over the
// stored output (old) and the written one (new). The expression is compiled once
// against the backend into a ResolvedMerge (panic functions and table handles
// looked up in advance) and evaluated by the table's merge callback. Failures
// inside a merge never abort it: they record a message through a panic function
// and the merge keeps the old value.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zarnic/bridge/table_action.h"
#include "zarnic/relations/sorted_table.h"

namespace tovelin::zarnic::bridge {

struct DefaultValue {
    enum class Tag : uint8_t { NewId, NoDefault, Constant };
    Tag tag = Tag::NoDefault;
    Value value;  //!< Constant

    static DefaultValue new_id() { return {Tag::NewId, Value(0)}; }
    static DefaultValue none() { return {Tag::NoDefault, Value(0)}; }
    static DefaultValue constant(Value v) { return {Tag::Constant, v}; }
};

//! A merge function as the engine hands it over. Dropping one takes no stack
//! in proportion to its depth; `BackendEGraph::add_table` refuses merges nested
//! deeper than kMaxMergeDepth.
struct MergeExpr {
    enum class Kind : uint8_t { Illegal, UnionIds, CallPrimitive, LookupFunction, OldValue, NewValue, Constant };
    Kind kind = Kind::Illegal;
    ExternalFunctionId primitive;  //!< CallPrimitive
    //! CallPrimitive of two arguments whose value comes from their Values
    //! alone: the function that gives it, called without the primitive's
    //! external function (null for any other call).
    using PairFn = std::optional<Value> (*)(Value, Value);
    PairFn pair = nullptr;
    FunctionId function;           //!< LookupFunction
    Value value;                   //!< Constant
    std::vector<MergeExpr> args;   //!< CallPrimitive, LookupFunction

    MergeExpr() = default;
    MergeExpr(const MergeExpr&) = default;
    MergeExpr(MergeExpr&&) noexcept = default;
    MergeExpr& operator=(const MergeExpr&) = default;
    MergeExpr& operator=(MergeExpr&&) noexcept = default;
    ~MergeExpr();

    static MergeExpr of_kind(Kind k) {
        MergeExpr e;
        e.kind = k;
        return e;
    }
    static MergeExpr illegal() { return of_kind(Kind::Illegal); }
    static MergeExpr union_ids() { return of_kind(Kind::UnionIds); }
    static MergeExpr old_value() { return of_kind(Kind::OldValue); }
    static MergeExpr new_value() { return of_kind(Kind::NewValue); }
    static MergeExpr constant(Value v) {
        MergeExpr e = of_kind(Kind::Constant);
        e.value = v;
        return e;
    }
    static MergeExpr call(ExternalFunctionId f, std::vector<MergeExpr> args) {
        MergeExpr e = of_kind(Kind::CallPrimitive);
        e.primitive = f;
        e.args = std::move(args);
        return e;
    }
    static MergeExpr lookup(FunctionId f, std::vector<MergeExpr> args) {
        MergeExpr e = of_kind(Kind::LookupFunction);
        e.function = f;
        e.args = std::move(args);
        return e;
    }
};

//! The deepest nesting of merge expressions a function may have.
inline constexpr size_t kMaxMergeDepth = 1000;
//! Nodes on the longest path from the root to a leaf (1 for a leaf).
size_t merge_depth(const MergeExpr& e);

//! A merge expression compiled against the backend.
struct ResolvedMerge {
    MergeExpr::Kind kind = MergeExpr::Kind::Illegal;
    Value value;                      //!< Constant
    ExternalFunctionId func;          //!< CallPrimitive: the primitive
    MergeExpr::PairFn pair = nullptr; //!< CallPrimitive: see MergeExpr::pair
    ExternalFunctionId panic;         //!< Illegal, CallPrimitive, LookupFunction
    TableId uf_table;                 //!< UnionIds
    TableAction action;               //!< LookupFunction
    std::vector<ResolvedMerge> args;  //!< CallPrimitive, LookupFunction
};

//! The merged output of a conflict between `old_v` (stored) and `new_v` (written at `ts`).
Value eval_merge(const ResolvedMerge& node, ExecutionState& state, Value old_v, Value new_v, Value ts);

//! The merge callback of one function table.
struct MergeClosure {
    std::shared_ptr<const ResolvedMerge> root;
    size_t n = 0;  //!< schema length: output at n-1, timestamp at n
    bool can_subsume = false;
    //! Takes (keys..., old, new, merged) for every merge that changes the
    //! output (see FunctionSpec::merge_trail).
    std::optional<TableId> trail{};

    //! Appends the row that replaces `stored` to `out` and returns true, or
    //! returns false to keep `stored` as it is (same output, no new subsume flag).
    bool merge_rows(ExecutionState& state, std::span<const Value> stored, std::span<const Value> written,
                    std::vector<Value>& out) const;
    //! The rows merge_rows keeps as they are, where the table can tell them
    //! by itself: a merge that keeps the old value or takes the new one, an
    //! ordering of the two, or a union, a lookup or an illegal merge of two
    //! equal values (none for any other merge).
    MergeFn::Keeps keeps() const;
};

}  // namespace tovelin::zarnic::bridge
