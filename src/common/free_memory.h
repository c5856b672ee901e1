// common/free_memory.h - handing heap memory back to the system, and readying
// the heap for a burst of allocations.
//
// Building a large instance frees long buffers (the row of a sum of a million
// terms, say) before it writes the instance's bytes. The allocator keeps
// freed blocks of its heap resident for later use, so the bytes would come on
// top of them; release_free_memory gives the free pages back at once (where
// the allocator can, else it does nothing) once they are more than a few
// dozen MiB: less than that is kept for the next run to reuse. Finding out
// how much is free walks the heap's free blocks, tens of microseconds where
// a detection engine's many small ones are kept: a compile tells
// release_freed_memory about what it went through, and the heap is looked
// at only once that adds up to enough to matter.
//
// A rule engine built from nothing (constraint detection in a fresh process)
// makes hundreds of thousands of small blocks: its heap grows by some 18 MiB,
// and each 4 KiB page of that growth costs a page fault on first touch, a few
// microseconds each on a virtual machine. reserve_heap_growth grows the
// heap's free top by the expected amount at once and advises it for huge
// pages, so that the blocks carved from it fault once per 2 MiB page instead;
// populate_heap_block backs the whole block at once, for a second thread to
// call while the first allocates.
#pragma once

#include <atomic>
#include <cstddef>

namespace tovelin {

//! Gives the heap's free pages back to the system if it holds more than a
//! few dozen MiB free (finding out walks its free blocks).
void release_free_memory();

//! The bytes release_freed_memory sums before it looks at the heap.
inline constexpr size_t kLookBytes = size_t{4} << 20;

//! Counts what callers say they built and let go, and tells when the heap
//! is worth looking at: once the bytes added since it last said so reach
//! `look_bytes`. Safe to share between threads.
class FreedBytes {
public:
    explicit constexpr FreedBytes(size_t look_bytes) : m_look_bytes(look_bytes) {}

    //! Adds `bytes`; true when the sum since the last true reaches
    //! look_bytes, which starts the next sum at zero.
    bool add(size_t bytes) noexcept;

private:
    size_t m_look_bytes;
    std::atomic<size_t> m_pending{0};
};

//! As release_free_memory, once the bytes callers passed here add up to
//! kLookBytes since the heap was last looked at; until then nothing is done.
//! `freed_bytes` is about what the caller built and let go since its last
//! call (a compile passes the bytes of the rows it wrote): work of less
//! than that leaves little to give back.
void release_freed_memory(size_t freed_bytes);

//! The free block that reserve_heap_growth left at the heap's top (none
//! where it did nothing), and the block it keeps in front of it, if any.
struct HeapBlock {
    void* data = nullptr;
    size_t bytes = 0;
    void* padding = nullptr;
};

//! Makes the next `bytes` of heap growth one free block at the heap's top,
//! advised for huge pages: untouched, so a page is only backed once an
//! allocation reaches it. The block starts on a huge page boundary where it
//! can: the bytes between the top's old start and the boundary are then kept
//! as an allocated block (`padding`, never touched but for its header) until
//! release_heap_padding, so that the blocks carved next come from the
//! reserve's first huge page. The block stays with the heap, free, until the
//! heap is trimmed (release_free_memory). Does nothing where the allocator is
//! not glibc's or `bytes` is below kHugePageBytes; where the kernel refuses
//! huge pages the block is ordinary heap memory. Returns the block (none
//! under the sanitizers, whose allocator serves malloc).
//!
//! glibc maps a block this large on its own; freeing that mapping raises the
//! size above which it maps blocks (and the free top it keeps) past `bytes`,
//! as any program's first free of such a block does, which is how the second
//! block of that size comes from the heap. Keep `bytes` below 30 MiB: the heap
//! grows by a huge page more than `bytes`, and 32 MiB is glibc's ceiling for
//! that raise.
HeapBlock reserve_heap_growth(size_t bytes);

//! Frees the padding that reserve_heap_growth kept in front of `block` (once
//! the burst of allocations it was made for is over) and clears it.
void release_heap_padding(HeapBlock& block) noexcept;

//! Backs every page of `block` (from reserve_heap_growth) with memory now,
//! as a first write to each would, but without writing: what the heap has
//! handed out of the block meanwhile keeps its contents, and a page already
//! backed is left as it is. Zeroing the block's pages is most of what the
//! first touch costs (on a virtual machine, some 2.5 ms for 24 MiB), so a
//! thread of its own can pay it while another allocates from the block. Only
//! the kernel reads or changes anything: the call shares no memory with the
//! allocating thread. Whether the kernel backed them (false before Linux
//! 5.14, where nothing is done, and for an empty block).
bool populate_heap_block(HeapBlock block) noexcept;

//! Keeps a long run's heap growth on huge pages past the block readied for
//! it (reserve_heap_growth): while one lives on a thread, keep_heap_ahead
//! there readies another block of `bytes` once the thread has faulted in
//! small pages since the last one (the heap then grows past what was
//! readied), so that a run ten times the size of its first block faults once
//! per 2 MiB page rather than per 4 KiB page. The padding of each block is
//! kept until the next one is readied or this is dropped. One per thread at
//! a time; where reserve_heap_growth does nothing, neither does this.
class HeapAhead {
public:
    explicit HeapAhead(size_t bytes);
    ~HeapAhead();
    HeapAhead(const HeapAhead&) = delete;
    HeapAhead& operator=(const HeapAhead&) = delete;
};

//! For a run's loops to call between their steps: readies the next block of
//! the calling thread's HeapAhead when it is due (a system call to read the
//! thread's page faults); nothing on a thread without one.
void keep_heap_ahead() noexcept;

}  // namespace tovelin
