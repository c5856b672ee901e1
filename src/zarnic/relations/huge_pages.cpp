// zarnic/relations/huge_pages.cpp - the huge-page advice for large arrays.
#include "zarnic/relations/huge_pages.h"

#include "common/huge_pages.h"

namespace tovelin::zarnic {

static_assert(kHugePageAdviceBytes == tovelin::kHugePageBytes, "tables are advised from the size other arrays are");

void advise_huge_pages(const void* data, size_t bytes) { tovelin::advise_huge_pages(data, bytes); }

}  // namespace tovelin::zarnic
