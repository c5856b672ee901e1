// zarnic/core/table_lookup.cpp - finding a function's table by the function's name.
#include "zarnic/core/table_lookup.h"

namespace tovelin::zarnic::core {

Result<const FunctionRecord*, EngineError> lookup_table_by_name(const OrderedMap<std::string, FunctionRecord>& functions,
                                                                std::string_view name) {
    auto it = functions.find(std::string(name));
    if (it == functions.end())
        return Err(EngineError(ApiError::missing_table(name)));
    return &it->second;
}

}  // namespace tovelin::zarnic::core
