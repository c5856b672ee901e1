// common/symbol.cpp - the process-wide interner behind Symbol.
#include "common/symbol.h"

#include <atomic>
#include <bit>
#include <deque>
#include <mutex>
#include <ostream>
#include <shared_mutex>

#include "common/flat_hash.h"

#include "common/internal_error.h"

namespace tovelin {
namespace {

// Texts are kept in chunks that never move, so str() reads them without a lock:
// a chunk pointer is published (release) before any id inside it is handed out.
// Chunk k holds kFirstChunk << k ids, so a process that interns a few thousand
// names touches a few small chunks, not one of room for every 16-bit id.
constexpr uint64_t kFirstChunk = 1024;
constexpr uint32_t kChunks = 23;  // kFirstChunk * (2^23 - 1) ids cover every 32-bit id

//! The chunk of `id` and its slot in that chunk.
struct Slot {
    uint32_t chunk;
    uint64_t index;
};
Slot slot_of(uint32_t id) {
    const uint64_t n = id / kFirstChunk + 1;
    const auto chunk = static_cast<uint32_t>(std::bit_width(n) - 1);
    return {chunk, id - kFirstChunk * ((uint64_t{1} << chunk) - 1)};
}

struct Interner {
    std::shared_mutex mutex;
    std::deque<std::string> storage;  // element addresses stay put
    FlatHashMap<std::string_view, uint32_t> ids;
    std::atomic<std::string_view*> chunks[kChunks] = {};
    uint32_t next = 1;  // id 0 is the empty handle
};

Interner& interner() {
    static Interner* instance = new Interner();  // never destroyed: symbols outlive statics
    return *instance;
}

}  // namespace

uint32_t Symbol::intern(std::string_view text) {
    Interner& in = interner();
    {
        std::shared_lock lock(in.mutex);
        if (auto it = in.ids.find(text); it != in.ids.end()) return it->second;
    }
    std::unique_lock lock(in.mutex);
    if (auto it = in.ids.find(text); it != in.ids.end()) return it->second;
    if (in.next == UINT32_MAX) throw InternalError("internal error: symbol table is full");
    const std::string& stored = in.storage.emplace_back(text);
    uint32_t id = in.next++;
    const Slot at = slot_of(id);
    std::atomic<std::string_view*>& chunk = in.chunks[at.chunk];
    std::string_view* slots = chunk.load(std::memory_order_relaxed);
    if (slots == nullptr) {
        slots = new std::string_view[kFirstChunk << at.chunk];
        chunk.store(slots, std::memory_order_release);
    }
    slots[at.index] = stored;
    in.ids.emplace(stored, id);
    return id;
}

std::string_view Symbol::str() const {
    if (m_id == 0) return {};
    const Slot at = slot_of(m_id);
    std::string_view* slots = interner().chunks[at.chunk].load(std::memory_order_acquire);
    if (slots == nullptr) throw InternalError("internal error: unknown symbol id");
    return slots[at.index];
}

std::ostream& operator<<(std::ostream& os, Symbol s) { return os << s.str(); }

}  // namespace tovelin
