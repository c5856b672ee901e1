// vesk/logging.h - the logging facade as the exchange library names it.
//
// The facade itself is the process-wide one of common/logging.h, so that one
// sink installed by the embedding program receives the records of every library.
#pragma once

#include "common/logging.h"

namespace tovelin::vesk {

using ::tovelin::log_enabled;
using ::tovelin::log_record;
using ::tovelin::LogLevel;
using ::tovelin::LogSink;
using ::tovelin::set_log_sink;

}  // namespace tovelin::vesk
