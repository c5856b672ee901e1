// python/reporting/frontend_errors.cpp - catalogue rows of the Python layer's error
// families, and the members of their error values.
#include "python/reporting/frontend_errors.h"

#include "common/internal_error.h"

namespace tovelin::python {

namespace {

// Turns each family's message list into a table of rows, registers the tables, and defines the
// members of the error value template on top of them. An error value is built from a kind and its
// field texts; its code, title, message and other traits are read from the family's table through
// row(). The kind's number is the index into that table, so the enum and the rows have to come
// from the same list in the same order.
constexpr auto kSyntaxRows = TOVELIN_ERROR_ROWS("SE", "SyntaxErrorMessage", TOVELIN_SYNTAX_ERROR_MESSAGES);
constexpr auto kGenerationHintRows =
    TOVELIN_ERROR_ROWS("IG", "GenerationHintErrorMessage", TOVELIN_GENERATION_HINT_ERROR_MESSAGES);
constexpr auto kFrontendInternalRows =
    TOVELIN_ERROR_ROWS("IE", "FrontendInternalErrorMessage", TOVELIN_FRONTEND_INTERNAL_ERROR_MESSAGES);
constexpr auto kArgumentRows = TOVELIN_ERROR_ROWS("TE", "ArgumentErrorMessage", TOVELIN_ARGUMENT_ERROR_MESSAGES);
constexpr auto kEvalInputRows = TOVELIN_ERROR_ROWS("CE", "EvalInputErrorMessage", TOVELIN_EVAL_INPUT_ERROR_MESSAGES);

TOVELIN_REGISTER_ERROR_ROWS(kSyntaxRows);
TOVELIN_REGISTER_ERROR_ROWS(kGenerationHintRows);
TOVELIN_REGISTER_ERROR_ROWS(kFrontendInternalRows);
TOVELIN_REGISTER_ERROR_ROWS(kArgumentRows);
TOVELIN_REGISTER_ERROR_ROWS(kEvalInputRows);

}  // namespace

// The span views a namespace-scope constant, so it owns nothing and stays valid for the whole run.
std::span<const ErrorCodeEntry> SyntaxErrorTable::rows() { return kSyntaxRows; }
std::span<const ErrorCodeEntry> GenerationHintErrorTable::rows() { return kGenerationHintRows; }
std::span<const ErrorCodeEntry> FrontendInternalErrorTable::rows() { return kFrontendInternalRows; }
std::span<const ErrorCodeEntry> ArgumentErrorTable::rows() { return kArgumentRows; }
std::span<const ErrorCodeEntry> EvalInputErrorTable::rows() { return kEvalInputRows; }

// Copies the strings, because elements of an initializer list are const and cannot be moved from,
// then delegates so that both forms pass the same checks.
template <typename Table>
CatalogueError<Table>::CatalogueError(Kind kind, std::initializer_list<std::string> fields)
    : CatalogueError(kind, std::vector<std::string>(fields)) {}

template <typename Table>
CatalogueError<Table>::CatalogueError(Kind kind, std::vector<std::string> fields)
    : m_kind(kind), m_fields(std::move(fields)) {
    // This check comes first because the next one calls row(), which indexes the table by kind
    // without a bounds check.
    TOVELIN_ASSERT(static_cast<size_t>(kind) < Table::rows().size(), "unknown error variant");
    // The count is taken from m_fields because the parameter has already been moved from.
    TOVELIN_ASSERT(m_fields.size() == row().field_count(), "wrong number of fields for an error variant");
}

// Searches the rows in order and turns the matching index back into a Kind. An unknown name gives
// an empty optional, but a known name with the wrong number of fields still meets the
// constructor's assertion.
template <typename Table>
std::optional<CatalogueError<Table>> CatalogueError<Table>::named(std::string_view variant,
                                                                  std::vector<std::string> fields) {
    const std::span<const ErrorCodeEntry> rows = Table::rows();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (variant == rows[i].variant_name) return CatalogueError(static_cast<Kind>(i), std::move(fields));
    }
    return std::nullopt;
}

template <typename Table>
const ErrorCodeEntry& CatalogueError<Table>::row() const {
    return Table::rows()[static_cast<size_t>(m_kind)];
}

template <typename Table>
ErrorCode CatalogueError<Table>::code() const {
    return row().code();
}

template <typename Table>
std::string CatalogueError<Table>::message() const {
    return row().render(m_fields);
}

template <typename Table>
std::string_view CatalogueError<Table>::variant_name() const {
    return row().variant_name;
}

template <typename Table>
std::string_view CatalogueError<Table>::title() const {
    return row().title;
}

template <typename Table>
bool CatalogueError<Table>::is_internal() const {
    return row().internal;
}

template <typename Table>
ExceptionKind CatalogueError<Table>::exception_kind() const {
    return row().exception_kind;
}

// The member definitions live in this source file, so other units can link only the families
// instantiated here. A new family needs a line here and a matching extern declaration in the
// header.
template class CatalogueError<SyntaxErrorTable>;
template class CatalogueError<GenerationHintErrorTable>;
template class CatalogueError<FrontendInternalErrorTable>;
template class CatalogueError<ArgumentErrorTable>;
template class CatalogueError<EvalInputErrorTable>;

}  // namespace tovelin::python
