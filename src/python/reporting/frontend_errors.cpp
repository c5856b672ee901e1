// python/reporting/frontend_errors.cpp - variant records and catalogue entries of the
// Python layer's error enumerations.
#include "python/reporting/frontend_errors.h"

#include <iterator>

namespace tovelin::python {

#define TOVELIN_DEFINE_CATALOGUE_TABLE(TableName, PREFIX, ENUM_NAME, TABLE)       \
    const char* const TableName::prefix = PREFIX;                                  \
    const char* const TableName::enum_name = ENUM_NAME;                            \
    const CatalogueVariant TableName::variants[] = {TABLE(TOVELIN_CATALOGUE_ROW)}; \
    const size_t TableName::count = std::size(TableName::variants)

TOVELIN_DEFINE_CATALOGUE_TABLE(SyntaxErrorTable, "SE", "SyntaxErrorMessage", TOVELIN_SYNTAX_ERROR_MESSAGES);
TOVELIN_DEFINE_CATALOGUE_TABLE(GenerationHintErrorTable, "IG", "GenerationHintErrorMessage",
                               TOVELIN_GENERATION_HINT_ERROR_MESSAGES);
TOVELIN_DEFINE_CATALOGUE_TABLE(FrontendInternalErrorTable, "IE", "FrontendInternalErrorMessage",
                               TOVELIN_FRONTEND_INTERNAL_ERROR_MESSAGES);
TOVELIN_DEFINE_CATALOGUE_TABLE(ArgumentErrorTable, "TE", "ArgumentErrorMessage", TOVELIN_ARGUMENT_ERROR_MESSAGES);
TOVELIN_DEFINE_CATALOGUE_TABLE(EvalInputErrorTable, "CE", "EvalInputErrorMessage", TOVELIN_EVAL_INPUT_ERROR_MESSAGES);

#undef TOVELIN_DEFINE_CATALOGUE_TABLE

// One catalogue entry per variant, registered at load time.
#define TOVELIN_REGISTER_SE(name, number, kind, internal, fields, title, tmpl) \
    TOVELIN_REGISTER_ERROR_CODE("SE", "SyntaxErrorMessage", #name, tmpl, title, number, internal);
#define TOVELIN_REGISTER_IG(name, number, kind, internal, fields, title, tmpl) \
    TOVELIN_REGISTER_ERROR_CODE("IG", "GenerationHintErrorMessage", #name, tmpl, title, number, internal);
#define TOVELIN_REGISTER_IE(name, number, kind, internal, fields, title, tmpl) \
    TOVELIN_REGISTER_ERROR_CODE("IE", "FrontendInternalErrorMessage", #name, tmpl, title, number, internal);
#define TOVELIN_REGISTER_TE(name, number, kind, internal, fields, title, tmpl) \
    TOVELIN_REGISTER_ERROR_CODE("TE", "ArgumentErrorMessage", #name, tmpl, title, number, internal);
#define TOVELIN_REGISTER_CE(name, number, kind, internal, fields, title, tmpl) \
    TOVELIN_REGISTER_ERROR_CODE("CE", "EvalInputErrorMessage", #name, tmpl, title, number, internal);

TOVELIN_SYNTAX_ERROR_MESSAGES(TOVELIN_REGISTER_SE)
TOVELIN_GENERATION_HINT_ERROR_MESSAGES(TOVELIN_REGISTER_IG)
TOVELIN_FRONTEND_INTERNAL_ERROR_MESSAGES(TOVELIN_REGISTER_IE)
TOVELIN_ARGUMENT_ERROR_MESSAGES(TOVELIN_REGISTER_TE)
TOVELIN_EVAL_INPUT_ERROR_MESSAGES(TOVELIN_REGISTER_CE)

}  // namespace tovelin::python
