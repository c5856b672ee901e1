// zarnic/frontend/parse_error.cpp - the text of parse errors.
#include "zarnic/frontend/parse_error.h"

#include "common/error_texts.h"

namespace tovelin::zarnic {

namespace {

// The reader's and the parsers' one error; it has no code.
constexpr ErrorText kText{"ParseError", {"span", "message"}, "{span}\nparse error: {message}"};

}  // namespace

std::string ParseError::to_string() const {
    return kText.render(std::vector<std::string>{span.to_string(), message});
}

}  // namespace tovelin::zarnic
