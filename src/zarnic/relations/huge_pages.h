// zarnic/relations/huge_pages.h - backing large arrays with huge pages.
//
// The key index and the rows of a table with millions of entries are read at
// random places, and on 4 KiB pages nearly every such read also misses the TLB.
// Arrays of a few MiB or more are therefore advised (madvise MADV_HUGEPAGE)
// before their pages are first touched, so that the kernel backs them with
// 2 MiB pages where it can. Where it cannot (transparent huge pages off, no
// such call), the advice is dropped and nothing else changes.
#pragma once

#include <cstddef>

namespace tovelin::zarnic {

//! Arrays at least this large are advised.
inline constexpr size_t kHugePageAdviceBytes = size_t(4) << 20;

//! Advises the 2 MiB-aligned part of [data, data + bytes) when `bytes` is at
//! least kHugePageAdviceBytes; the pages should not have been touched yet.
void advise_huge_pages(const void* data, size_t bytes);

}  // namespace tovelin::zarnic
