// zarnic/core/type_info.h - the engine's type information.
//
// Sorts, function signatures, the sorts of globals and the primitives registered
// under each name. The typing code receives it by reference; its tables are
// added together with the code that reads them.
#pragma once

namespace tovelin::zarnic::core {

class TypeInfo {};

}  // namespace tovelin::zarnic::core
