// common/error_code.cpp - text form of error codes.
#include "common/error_code.h"

#include <cstdio>

namespace tovelin {

std::string ErrorCode::text() const {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c-%s%04u", severity == Severity::Error ? 'E' : 'W', prefix,
                  static_cast<unsigned>(number));
    return buf;
}

}  // namespace tovelin
