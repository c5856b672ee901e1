// compiler/values/condition_scope.cpp - restoring environment entries when a condition's scope closes.
#include "compiler/values/condition_scope.h"

namespace tovelin::compiler {

void set_scope_entry(FlatHashMap<Symbol, TType>& env, Symbol id, std::optional<TType> entry) {
    if (entry) {
        env.insert_or_assign(id, std::move(*entry));
        return;
    }
    env.erase(id);
}

}  // namespace tovelin::compiler
