// zarnic/database/query.cpp - column maps of atoms.
#include "zarnic/database/query.h"

namespace tovelin::zarnic {

std::optional<ColumnId> Atom::insert_var_column(Variable var, ColumnId column) {
    column_to_var.insert(column, var);
    std::optional<ColumnId> old = var_to_column.insert(var, column);
    return old;
}

}  // namespace tovelin::zarnic
