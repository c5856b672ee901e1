// zarnic/relations/numeric_id.cpp - the id overflow stop.
#include "zarnic/relations/numeric_id.h"

#include <fmt/format.h>

namespace tovelin::zarnic {

void throw_id_overflow(std::string_view name, size_t index) {
    throw InternalError(fmt::format("overflowing id type {} (represented as u32) with index {}", name, index));
}

}  // namespace tovelin::zarnic
