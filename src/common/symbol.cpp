// common/symbol.cpp - the process-wide interner behind Symbol.
#include "common/symbol.h"

#include <atomic>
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
constexpr uint32_t kChunkBits = 16;
constexpr uint32_t kChunkSize = 1u << kChunkBits;

struct Interner {
    std::shared_mutex mutex;
    std::deque<std::string> storage;  // element addresses stay put
    FlatHashMap<std::string_view, uint32_t> ids;
    std::atomic<std::string_view*> chunks[kChunkSize] = {};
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
    std::atomic<std::string_view*>& chunk = in.chunks[id >> kChunkBits];
    std::string_view* slots = chunk.load(std::memory_order_relaxed);
    if (slots == nullptr) {
        slots = new std::string_view[kChunkSize];
        chunk.store(slots, std::memory_order_release);
    }
    slots[id & (kChunkSize - 1)] = stored;
    in.ids.emplace(stored, id);
    return id;
}

std::string_view Symbol::str() const {
    if (m_id == 0) return {};
    std::string_view* slots = interner().chunks[m_id >> kChunkBits].load(std::memory_order_acquire);
    if (slots == nullptr) throw InternalError("internal error: unknown symbol id");
    return slots[m_id & (kChunkSize - 1)];
}

std::ostream& operator<<(std::ostream& os, Symbol s) { return os << s.str(); }

}  // namespace tovelin
