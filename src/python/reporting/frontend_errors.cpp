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

// The same rows in the process-wide catalogue, registered at load time.
namespace {

#define TOVELIN_SE_ENTRY(name, number, kind, internal, fields, title, tmpl) \
    TOVELIN_ERROR_ROW("SE", "SyntaxErrorMessage", name, number, fields, tmpl, title, internal),
#define TOVELIN_IG_ENTRY(name, number, kind, internal, fields, title, tmpl) \
    TOVELIN_ERROR_ROW("IG", "GenerationHintErrorMessage", name, number, fields, tmpl, title, internal),
#define TOVELIN_IE_ENTRY(name, number, kind, internal, fields, title, tmpl) \
    TOVELIN_ERROR_ROW("IE", "FrontendInternalErrorMessage", name, number, fields, tmpl, title, internal),
#define TOVELIN_TE_ENTRY(name, number, kind, internal, fields, title, tmpl) \
    TOVELIN_ERROR_ROW("TE", "ArgumentErrorMessage", name, number, fields, tmpl, title, internal),
#define TOVELIN_CE_ENTRY(name, number, kind, internal, fields, title, tmpl) \
    TOVELIN_ERROR_ROW("CE", "EvalInputErrorMessage", name, number, fields, tmpl, title, internal),

constexpr ErrorCodeEntry kSyntaxEntries[] = {TOVELIN_SYNTAX_ERROR_MESSAGES(TOVELIN_SE_ENTRY)};
constexpr ErrorCodeEntry kGenerationHintEntries[] = {TOVELIN_GENERATION_HINT_ERROR_MESSAGES(TOVELIN_IG_ENTRY)};
constexpr ErrorCodeEntry kFrontendInternalEntries[] = {TOVELIN_FRONTEND_INTERNAL_ERROR_MESSAGES(TOVELIN_IE_ENTRY)};
constexpr ErrorCodeEntry kArgumentEntries[] = {TOVELIN_ARGUMENT_ERROR_MESSAGES(TOVELIN_TE_ENTRY)};
constexpr ErrorCodeEntry kEvalInputEntries[] = {TOVELIN_EVAL_INPUT_ERROR_MESSAGES(TOVELIN_CE_ENTRY)};

TOVELIN_REGISTER_ERROR_ROWS(kSyntaxEntries);
TOVELIN_REGISTER_ERROR_ROWS(kGenerationHintEntries);
TOVELIN_REGISTER_ERROR_ROWS(kFrontendInternalEntries);
TOVELIN_REGISTER_ERROR_ROWS(kArgumentEntries);
TOVELIN_REGISTER_ERROR_ROWS(kEvalInputEntries);

}  // namespace
}  // namespace tovelin::python
