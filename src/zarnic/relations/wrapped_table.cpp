// zarnic/relations/wrapped_table.cpp - finding the concrete type of a table.
#include "zarnic/relations/wrapped_table.h"

namespace tovelin::zarnic {

TableView TableView::of(const Table& t) {
    if (auto* s = dynamic_cast<const SortedTable*>(&t)) return TableView(*s);
    if (auto* d = dynamic_cast<const DisplacedTable*>(&t)) return TableView(*d);
    throw InternalError("internal error: a table of no known concrete type");
}

}  // namespace tovelin::zarnic
