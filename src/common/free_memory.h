// common/free_memory.h - handing memory freed on the heap back to the system.
//
// Building a large instance frees long buffers (the row of a sum of a million
// terms, say) before it writes the instance's bytes. The allocator keeps
// freed blocks of its heap resident for later use, so the bytes would come on
// top of them; release_free_memory gives the free pages back at once (where
// the allocator can, else it does nothing).
#pragma once

namespace tovelin {

void release_free_memory();

}  // namespace tovelin
