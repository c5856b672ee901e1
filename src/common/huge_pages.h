// common/huge_pages.h - backing large arrays and buffers with huge pages.
//
// Arrays of a few MiB or more that are written once front to back (an
// instance's bytes, the chunks its records are spooled in) or read at random
// places (key indexes, table rows) cost a page fault per 4 KiB page and, when
// read at random, a TLB miss on nearly every read. They are therefore advised
// (madvise MADV_HUGEPAGE) before their pages are first touched, so that the
// kernel backs them with 2 MiB pages where it can. Where it cannot
// (transparent huge pages off, no such call), the advice is dropped and
// nothing else changes.
#pragma once

#include <cstddef>

namespace tovelin {

//! Arrays at least this large are advised.
inline constexpr size_t kHugePageBytes = size_t(4) << 20;
//! The size of one huge page, which advised regions are aligned to.
inline constexpr size_t kHugePageAlign = size_t(2) << 20;

//! Advises the 2 MiB-aligned part of [data, data + bytes) when `bytes` is at
//! least kHugePageBytes; the pages should not have been touched yet.
void advise_huge_pages(const void* data, size_t bytes);

//! Fresh zeroed pages of `bytes` bytes, mapped from the system and released by
//! unmap_pages; with `huge` and from one huge page (kHugePageAlign) on they
//! start on a 2 MiB boundary and their whole huge pages are advised (a buffer
//! that may stay partly filled wastes up to a huge page; a tail short of one
//! stays on small pages). Throws std::bad_alloc when the system has no room.
void* map_pages(size_t bytes, bool huge);
void unmap_pages(void* data, size_t bytes);
//! Pages from map_pages of `bytes` bytes made `new_bytes` (more) long: the
//! result, as from map_pages(new_bytes, huge), starts with the old contents
//! and `data` is released. Where the system can, the old pages are moved
//! there rather than copied, so only the added part is fresh memory; where it
//! has room to move them but none for aligned pages, they stay where they
//! were moved, off a huge page boundary. Throws std::bad_alloc, with `data`
//! kept, when the system has no room.
void* grow_pages(void* data, size_t bytes, size_t new_bytes, bool huge);

}  // namespace tovelin
