// zarnic/experimental/get_size.h - the primitive `get-size!`.
//
// (get-size! NAME...) is the number of rows of the named functions, summed in
// argument order (a name given twice counts twice, an unknown name adds 0);
// without arguments, of every function whose name does not begin with the
// reserved prefix "@". It reads tables, so it may be called only where reads
// are allowed (contexts Read and Full).
#pragma once

#include "zarnic/core/egraph.h"

namespace tovelin::zarnic::experimental {

void register_get_size(core::EGraph& egraph);

}  // namespace tovelin::zarnic::experimental
