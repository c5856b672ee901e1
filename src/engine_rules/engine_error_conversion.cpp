// engine_rules/engine_error_conversion.cpp - the engine's own errors as conversion errors.
//
// Members of ZarnicConversionError (ast/zarnic_conversion_error.h), defined here
// because they read the engine's errors: only code that runs the engine calls them.
#include <utility>

#include "ast/zarnic_conversion_error.h"
#include "zarnic/core/engine_error.h"
#include "zarnic/core/type_error.h"

namespace tovelin::engine {

ZarnicConversionError ZarnicConversionError::from(zarnic::core::EngineError error) {
    return ZarnicError{error.display()};
}

ZarnicConversionError ZarnicConversionError::from(zarnic::core::TypeError error) {
    return ZarnicError{error.message()};
}

}  // namespace tovelin::engine
