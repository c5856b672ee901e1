// common/read_file.h - reading a whole file.
#pragma once

#include <string>

#include "common/result.h"

namespace tovelin {

//! The file's bytes, or the operating system's error text ("No such file or
//! directory", "Is a directory", ...). A file that opens but cannot be read
//! is an error, not an empty text.
Result<std::string, std::string> read_whole_file(const std::string& path);

}  // namespace tovelin
