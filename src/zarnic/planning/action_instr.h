// zarnic/planning/action_instr.h - the compiled action instructions of a rule.
//
// The right-hand side of a rule is a short list of instructions run in order
// over each batch of matches: lookups that bind new variables, staged inserts
// and removals, calls of external functions, equality filters and counter
// reads. One flat record per instruction; `kind` says which fields it uses.
//
// A lookup-or-insert marked `on_demand` does not run in order: it runs for the
// matches an InsertMissing asks it for, the matches whose key the insert finds
// without a stored row, so that a value written into a table that keeps a
// stored row's value is built only where the write can change the table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarnic/relations/atom_arg.h"
#include "zarnic/relations/ids.h"
#include "zarnic/relations/pool.h"

namespace tovelin::zarnic {

//! One value column of the default row of a lookup-or-insert.
struct DefaultVal {
    enum class Tag : uint32_t { Arg = 0, Counter = 1, CopyColumn = 2 };
    Tag tag = Tag::Arg;
    AtomArg arg;          //!< Arg
    CounterId counter;    //!< Counter
    size_t column = 0;    //!< CopyColumn: an earlier column of the row being built

    static DefaultVal of_arg(AtomArg a) { return {Tag::Arg, a, {}, 0}; }
    static DefaultVal of_counter(CounterId c) { return {Tag::Counter, {}, c, 0}; }
    static DefaultVal copy_column(size_t j) { return {Tag::CopyColumn, {}, {}, j}; }
};

enum class ActionKind : uint32_t {
    LookupOrInsertDefault = 0,
    LookupWithDefault = 1,
    Lookup = 2,
    LookupOrCallExternal = 3,
    Insert = 4,
    InsertIfEq = 5,
    Remove = 6,
    CallExternal = 7,
    CallExternalWithFallback = 8,
    AssertEq = 9,
    AssertNe = 10,
    AssertAnyNe = 11,
    ReadCounter = 12,
    //! Insert for the matches whose key (the first `split` operands) has no
    //! stored row; the on-demand instructions `needs` run first, for those.
    InsertMissing = 13,
};

struct ActionInstr {
    ActionKind kind = ActionKind::Insert;
    TableId table;
    //! The key (lookups, Remove), the row (Insert, InsertIfEq), the call's
    //! arguments (CallExternal*) or both groups (AssertAnyNe).
    std::vector<AtomArg> args;
    std::vector<AtomArg> call_args;      //!< LookupOrCallExternal: the function's arguments
    std::vector<AtomArg> fallback_args;  //!< CallExternalWithFallback
    std::vector<DefaultVal> defaults;    //!< LookupOrInsertDefault
    AtomArg l, r;                        //!< InsertIfEq, AssertEq, AssertNe
    AtomArg default_arg;                 //!< LookupWithDefault
    ColumnId col;
    ExternalFunctionId func, fallback;
    CounterId counter;
    size_t split = 0;  //!< AssertAnyNe; InsertMissing: the key's length
    Variable dst_var;
    //! LookupOrInsertDefault: runs only where an InsertMissing needs it.
    bool on_demand = false;
    //! InsertMissing: the positions in the program of the on-demand
    //! instructions its operands are made from, increasing.
    std::vector<uint32_t> needs;
};

//! The kind of the instr_vecs pool for PooledVec (the pool lives in the
//! thread's set, made by this layer on first use).
struct InstrVecKind {
    static constexpr size_t kKeepAbove = 256;
    static std::vector<ActionInstr> take();
    static void release(std::vector<ActionInstr>&& v);
};
//! A rule's instruction list: rule compilation makes one per rule.
using InstrVec = PooledVec<ActionInstr, InstrVecKind>;
//! The calling thread's instr_vecs pool, made on first use; null while the thread is torn down.
VecPool<ActionInstr>* instr_vec_pool();

}  // namespace tovelin::zarnic
