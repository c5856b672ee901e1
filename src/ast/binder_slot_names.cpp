// ast/binder_slot_names.cpp - the names of the variables a binding pattern introduces.
#include "ast/binder_slot_names.h"

namespace tovelin::ast {

void binder_slot_names(std::vector<BinderSlot> slots, std::vector<Symbol>& out) {
    static const Symbol kUnnamed("x");
    for (const BinderSlot& slot : slots) out.push_back(slot ? slot->inner.name : kUnnamed);
}

}  // namespace tovelin::ast
