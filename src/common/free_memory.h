// common/free_memory.h - handing heap memory back to the system, and readying
// the heap for a burst of allocations.
//
// Building a large instance frees long buffers (the row of a sum of a million
// terms, say) before it writes the instance's bytes. The allocator keeps
// freed blocks of its heap resident for later use, so the bytes would come on
// top of them; release_free_memory gives the free pages back at once (where
// the allocator can, else it does nothing).
//
// A rule engine built from nothing (constraint detection in a fresh process)
// makes hundreds of thousands of small blocks: its heap grows by some 18 MiB,
// and each 4 KiB page of that growth costs a page fault on first touch, a few
// microseconds each on a virtual machine. reserve_heap_growth grows the
// heap's free top by the expected amount at once and advises it for huge
// pages, so that the blocks carved from it fault once per 2 MiB page instead.
#pragma once

#include <cstddef>

namespace tovelin {

void release_free_memory();

//! Makes the next `bytes` of heap growth one free block at the heap's top,
//! advised for huge pages: untouched, so a page is only backed once an
//! allocation reaches it. The block stays with the heap, free, until the heap
//! is trimmed (release_free_memory). Does nothing where the allocator is not
//! glibc's or `bytes` is below kHugePageBytes; where the kernel refuses huge
//! pages the block is ordinary heap memory.
//!
//! glibc maps a block this large on its own; freeing that mapping raises the
//! size above which it maps blocks (and the free top it keeps) past `bytes`,
//! as any program's first free of such a block does, which is how the second
//! block of that size comes from the heap. Keep `bytes` below 32 MiB, glibc's
//! ceiling for that raise.
void reserve_heap_growth(size_t bytes);

}  // namespace tovelin
