// python/reporting/frontend_errors.h - the error families of the Python layer.
//
//   SyntaxErrorMessage err(SyntaxErrorMessage::Kind::MultipleForClauses, {"gendict"});
//   err.code().text();  // "E-SE0002"
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "common/error_code.h"
#include "python/reporting/catalogue_error.h"
#include "python/reporting/frontend_error_tables.h"

namespace tovelin::python {

// Declares one table type per error family and names the error value built on each. The macro
// expands a message list into a Kind enum and a rows() declaration; the source file builds the
// rows from the same lists, which ties a kind's number to its row. Kinds are stored in a uint8_t,
// so their numbers must stay within 0 to 255.
#define TOVELIN_DECLARE_CATALOGUE_TABLE(TableName, LIST)            \
    struct TableName {                                               \
        enum class Kind : uint8_t { LIST(TOVELIN_CATALOGUE_KIND) }; \
        static std::span<const ErrorCodeEntry> rows();               \
    }

TOVELIN_DECLARE_CATALOGUE_TABLE(SyntaxErrorTable, TOVELIN_SYNTAX_ERROR_MESSAGES);
TOVELIN_DECLARE_CATALOGUE_TABLE(GenerationHintErrorTable, TOVELIN_GENERATION_HINT_ERROR_MESSAGES);
TOVELIN_DECLARE_CATALOGUE_TABLE(FrontendInternalErrorTable, TOVELIN_FRONTEND_INTERNAL_ERROR_MESSAGES);
TOVELIN_DECLARE_CATALOGUE_TABLE(ArgumentErrorTable, TOVELIN_ARGUMENT_ERROR_MESSAGES);
TOVELIN_DECLARE_CATALOGUE_TABLE(EvalInputErrorTable, TOVELIN_EVAL_INPUT_ERROR_MESSAGES);

#undef TOVELIN_DECLARE_CATALOGUE_TABLE

// Stops including units from instantiating the members themselves; they link against the explicit
// instantiations in the source file, and each line here needs its partner there.
extern template class CatalogueError<SyntaxErrorTable>;
extern template class CatalogueError<GenerationHintErrorTable>;
extern template class CatalogueError<FrontendInternalErrorTable>;
extern template class CatalogueError<ArgumentErrorTable>;
extern template class CatalogueError<EvalInputErrorTable>;

using SyntaxErrorMessage = CatalogueError<SyntaxErrorTable>;
using GenerationHintErrorMessage = CatalogueError<GenerationHintErrorTable>;
using FrontendInternalErrorMessage = CatalogueError<FrontendInternalErrorTable>;
using ArgumentErrorMessage = CatalogueError<ArgumentErrorTable>;
using EvalInputErrorMessage = CatalogueError<EvalInputErrorTable>;

//! The internal error of the Python layer (IE 100) with its context text.
inline FrontendInternalErrorMessage frontend_internal_error(std::string context) {
    // The braces make a list of one field, so the InternalError row must take exactly one, or the
    // constructor's count check fails.
    return FrontendInternalErrorMessage(FrontendInternalErrorMessage::Kind::InternalError, {std::move(context)});
}

}  // namespace tovelin::python
