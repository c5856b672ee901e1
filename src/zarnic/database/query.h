// zarnic/database/query.h - a rule's conjunctive query as the planner sees it.
//
// A query is a list of atoms over declared tables, each with a two-way map
// between its columns and the query's variables and the constraints that
// pushdown left for the join (`slow`) or already applied to a start subset
// (`fast`). Every variable records the atoms and columns it occurs in, and
// whether the actions read or define it. Key dependencies say which variables
// follow from others through a table's key.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "zarnic/relations/atom_arg.h"
#include "zarnic/relations/table_spec.h"

namespace tovelin::zarnic {

//! The table id of atoms that read no table (the planner's placeholders).
inline constexpr TableId NO_TABLE{0xFFFFFFFFu};

//! The columns of one atom that hold one variable, in column order.
struct SubAtom {
    AtomId atom;
    absl::InlinedVector<ColumnId, 2> vars;
    friend bool operator==(const SubAtom&, const SubAtom&) = default;
};

struct VarInfo {
    //! A variable of a rule sits in an atom or two: those stay inline.
    absl::InlinedVector<SubAtom, 2> occurrences;
    std::shared_ptr<const std::string> name;
    bool used_in_rhs = false;
    bool defined_in_rhs = false;
};

struct ProcessedConstraints {
    ConstraintVec fast;  //!< already applied to `subset`
    ConstraintVec slow;  //!< checked by the join on each row
    Subset subset;
};

//! The column of each variable of one atom. An atom holds at most one
//! variable a column, so the pairs sit in place and are found by a look along
//! them: a map addressed by variable would hold a slot for every variable of
//! the query in every atom, and a query of many nested calls would take memory
//! in the square of its atoms.
class AtomVarColumns {
public:
    //! Stores `column` for `var`; returns the column held before.
    std::optional<ColumnId> insert(Variable var, ColumnId column) {
        for (auto& [v, c] : m_pairs)
            if (v == var) return std::exchange(c, column);
        m_pairs.emplace_back(var, column);
        return std::nullopt;
    }
    const ColumnId* get(Variable var) const {
        for (const auto& [v, c] : m_pairs)
            if (v == var) return &c;
        return nullptr;
    }
    void reserve(size_t n) { m_pairs.reserve(n); }

private:
    absl::InlinedVector<std::pair<Variable, ColumnId>, 4> m_pairs;
};

struct Atom {
    AtomVarColumns var_to_column;
    DenseIdMap<ColumnId, Variable> column_to_var;
    ProcessedConstraints constraints;
    TableId table = NO_TABLE;

    bool has_table() const { return table != NO_TABLE; }
    //! Records column <-> var; returns the column held before for the variable.
    std::optional<ColumnId> insert_var_column(Variable var, ColumnId column);
    //! The variables of the atom's columns, in column order.
    template <typename F>
    void for_each_var(F&& f) const {
        column_to_var.for_each([&](ColumnId c, Variable v) { f(c, v); });
    }
};

//! The variables of a key dependency: a table has a few key and value
//! columns, so they are held in place.
using DependencyVars = absl::InlinedVector<Variable, 4>;

struct KeyDependency {
    DependencyVars key_vars;
    DependencyVars value_vars;
};

struct Query {
    DenseIdMap<Variable, VarInfo> var_info;
    std::vector<std::optional<Atom>> atoms;  //!< by AtomId
    std::vector<KeyDependency> key_dependencies;
    ActionId action{0xFFFFFFFFu};
    bool no_decomposition = false;
    std::optional<bool> strategy;

    Variable push_var(VarInfo info) { return var_info.push(std::move(info)); }
    AtomId push_atom(Atom atom) {
        AtomId id = AtomId::from_index(atoms.size());
        atoms.emplace_back(std::move(atom));
        return id;
    }
};

}  // namespace tovelin::zarnic
