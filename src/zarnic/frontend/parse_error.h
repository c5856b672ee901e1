// zarnic/frontend/parse_error.h - the error of the reader and the parsers.
#pragma once

#include <string>

#include "common/rule_span.h"

namespace tovelin::zarnic {

struct ParseError {
    RuleSpan span;
    std::string message;

    //! "<span>\nparse error: <message>", as the engine reports it.
    std::string to_string() const;
};

}  // namespace tovelin::zarnic
