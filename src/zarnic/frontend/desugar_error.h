// zarnic/frontend/desugar_error.h - the error of lowering a surface command.
//
// Apart from the lowering itself, so that the engine's error list can wrap it
// without reading the command trees and the name generator.
#pragma once

#include <string>

#include "common/rule_span.h"

namespace tovelin::zarnic {

struct DesugarError {
    RuleSpan span;
    std::string message;

    //! "<span>\n<message>".
    std::string to_string() const { return span.to_string() + "\n" + message; }
};

}  // namespace tovelin::zarnic
