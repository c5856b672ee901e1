// python/reporting/frontend_errors.h - the error enumerations of the Python layer.
//
//   SyntaxErrorMessage err(SyntaxErrorMessage::Kind::MultipleForClauses, {"gendict"});
//   err.error_code().text();  // "E-SE0002"
#pragma once

#include "python/reporting/catalogue_error.h"
#include "python/reporting/frontend_error_tables.h"

namespace tovelin::python {

#define TOVELIN_DECLARE_CATALOGUE_TABLE(TableName, TABLE)                    \
    struct TableName {                                                       \
        enum class Kind : uint8_t { TABLE(TOVELIN_CATALOGUE_KIND) };         \
        static const char* const prefix;                                     \
        static const char* const enum_name;                                  \
        static const CatalogueVariant variants[];                            \
        static const size_t count;                                           \
    }

TOVELIN_DECLARE_CATALOGUE_TABLE(SyntaxErrorTable, TOVELIN_SYNTAX_ERROR_MESSAGES);
TOVELIN_DECLARE_CATALOGUE_TABLE(GenerationHintErrorTable, TOVELIN_GENERATION_HINT_ERROR_MESSAGES);
TOVELIN_DECLARE_CATALOGUE_TABLE(FrontendInternalErrorTable, TOVELIN_FRONTEND_INTERNAL_ERROR_MESSAGES);
TOVELIN_DECLARE_CATALOGUE_TABLE(ArgumentErrorTable, TOVELIN_ARGUMENT_ERROR_MESSAGES);
TOVELIN_DECLARE_CATALOGUE_TABLE(EvalInputErrorTable, TOVELIN_EVAL_INPUT_ERROR_MESSAGES);

#undef TOVELIN_DECLARE_CATALOGUE_TABLE

using SyntaxErrorMessage = CatalogueError<SyntaxErrorTable>;
using GenerationHintErrorMessage = CatalogueError<GenerationHintErrorTable>;
using FrontendInternalErrorMessage = CatalogueError<FrontendInternalErrorTable>;
using ArgumentErrorMessage = CatalogueError<ArgumentErrorTable>;
using EvalInputErrorMessage = CatalogueError<EvalInputErrorTable>;

//! The internal error of the Python layer (IE 100) with its context text.
inline FrontendInternalErrorMessage frontend_internal_error(std::string context) {
    return FrontendInternalErrorMessage(FrontendInternalErrorMessage::Kind::InternalError, {std::move(context)});
}

}  // namespace tovelin::python
