// zarnic/relations/column_constraint.h - a filter on one column of a row.
//
// Kept apart from the table interface so that the thread-local pools, which
// hold lists of constraints, can name the type without the tables.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>

#include "common/internal_error.h"
#include "zarnic/relations/ids.h"

namespace tovelin::zarnic {

enum class ConstraintKind : uint8_t { Eq = 0, EqConst = 1, LtConst = 2, GtConst = 3, LeConst = 4, GeConst = 5 };

//! A filter on one row: kind, a column, and a second column (Eq) or a Value.
struct ColumnConstraint {
    ConstraintKind kind = ConstraintKind::Eq;
    ColumnId col;
    uint32_t arg = 0;  //!< the right column of Eq, else the Value

    static ColumnConstraint eq(ColumnId l, ColumnId r) { return {ConstraintKind::Eq, l, r.rep}; }
    static ColumnConstraint eq_const(ColumnId c, Value v) { return {ConstraintKind::EqConst, c, v.rep}; }
    static ColumnConstraint lt_const(ColumnId c, Value v) { return {ConstraintKind::LtConst, c, v.rep}; }
    static ColumnConstraint gt_const(ColumnId c, Value v) { return {ConstraintKind::GtConst, c, v.rep}; }
    static ColumnConstraint le_const(ColumnId c, Value v) { return {ConstraintKind::LeConst, c, v.rep}; }
    static ColumnConstraint ge_const(ColumnId c, Value v) { return {ConstraintKind::GeConst, c, v.rep}; }

    Value val() const { return Value(arg); }
    ColumnId r_col() const { return ColumnId(arg); }

    //! Whether the row satisfies the constraint; a column past the row stops.
    bool holds(std::span<const Value> row) const {
        TOVELIN_ASSERT(col.index() < row.size(), "constraint column past the end of the row");
        uint32_t l = row[col.index()].rep;
        switch (kind) {
            case ConstraintKind::Eq:
                TOVELIN_ASSERT(arg < row.size(), "constraint column past the end of the row");
                return l == row[arg].rep;
            case ConstraintKind::EqConst:
                return l == arg;
            case ConstraintKind::LtConst:
                return l < arg;
            case ConstraintKind::GtConst:
                return l > arg;
            case ConstraintKind::LeConst:
                return l <= arg;
            case ConstraintKind::GeConst:
                return l >= arg;
        }
        return false;
    }

    //! Debug form, e.g. "GeConst { col: Col(1), val: Value(5) }".
    std::string debug() const;

    friend bool operator==(const ColumnConstraint&, const ColumnConstraint&) = default;
    friend auto operator<=>(const ColumnConstraint&, const ColumnConstraint&) = default;
};

}  // namespace tovelin::zarnic
