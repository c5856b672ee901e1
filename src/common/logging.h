// common/logging.h - the process-wide logging facade.
//
// Records go to one process-wide sink, installed by the embedding program; by
// default there is none and nothing is formatted. Callers test log_enabled()
// before building a message so that a disabled level costs one load. Each
// record names its target (e.g. "vesk::atol", "zarnic_bridge::rule").
#pragma once

#include <cstdint>
#include <string_view>

namespace tovelin {

enum class LogLevel : uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view message, void* user);

//! Installs `sink` (nullptr removes it) and the most verbose level it receives.
void set_log_sink(LogSink sink, void* user, LogLevel max_level);

//! True when a record of `level` reaches the sink.
bool log_enabled(LogLevel level);

//! Passes a record to the sink, if it admits `level`.
void log_record(LogLevel level, std::string_view target, std::string_view message);

}  // namespace tovelin
