// common/logging.cpp - the process-wide log sink.
#include "common/logging.h"

#include <atomic>
#include <mutex>

namespace tovelin {
namespace {

// Sink and user pointer change together under the mutex; the level sits apart in an atomic, so a
// disabled record is refused without locking.
struct SinkState {
    std::mutex mutex;
    LogSink sink = nullptr;
    void* user = nullptr;
};

SinkState& state() {
    static SinkState s;
    return s;
}

std::atomic<uint8_t> g_max_level{0};

}  // namespace

void set_log_sink(LogSink sink, void* user, LogLevel max_level) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = sink;
    s.user = user;
    // With no sink the level is 0, below Error, so log_enabled refuses every record.
    g_max_level.store(sink ? static_cast<uint8_t>(max_level) : 0, std::memory_order_release);
}

bool log_enabled(LogLevel level) {
    return level != LogLevel::Off && static_cast<uint8_t>(level) <= g_max_level.load(std::memory_order_acquire);
}

void log_record(LogLevel level, std::string_view target, std::string_view message) {
    if (!log_enabled(level)) return;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Tested again because the sink may have been removed since log_enabled; it runs with the
    // mutex held, so it must not call log_record or set_log_sink.
    if (s.sink) s.sink(level, target, message, s.user);
}

}  // namespace tovelin
