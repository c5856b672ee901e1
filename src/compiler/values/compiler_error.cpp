// compiler/values/compiler_error.cpp - catalogue rows of the compiler's errors, their codes, texts and classes.
#include "compiler/values/compiler_error.h"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>

#include "common/float_text.h"

namespace tovelin::compiler {

TOVELIN_DEFINE_SPECIAL_MEMBERS(CompilerErrorMessage)

namespace {

#define TOVELIN_CE_ROW(name, number, fields, tmpl, title, internal, kind) \
    TOVELIN_ERROR_ROW("CE", "CompilerErrorMessage", name, number, fields, tmpl, title, internal),
constexpr ErrorCodeEntry kRows[] = {TOVELIN_COMPILER_ERRORS(TOVELIN_CE_ROW)};
#undef TOVELIN_CE_ROW
TOVELIN_REGISTER_ERROR_ROWS(kRows);

constexpr ExceptionKind kKinds[] = {
#define TOVELIN_CE_KIND(name, number, fields, tmpl, title, internal, kind) ExceptionKind::kind,
    TOVELIN_COMPILER_ERRORS(TOVELIN_CE_KIND)
#undef TOVELIN_CE_KIND
};

enum class Row : size_t {
#define TOVELIN_CE_ROW_NAME(name, ...) name,
    TOVELIN_COMPILER_ERRORS(TOVELIN_CE_ROW_NAME)
#undef TOVELIN_CE_ROW_NAME
};
template <typename V>
constexpr size_t kRowOf = SIZE_MAX;
#define TOVELIN_CE_ROW_OF(name, ...) \
    template <>                      \
    constexpr size_t kRowOf<ce::name> = static_cast<size_t>(Row::name);
TOVELIN_COMPILER_ERRORS(TOVELIN_CE_ROW_OF)
#undef TOVELIN_CE_ROW_OF

//! The row of an own message, or SIZE_MAX for a wrapped error.
size_t row_index(const CompilerErrorMessage& m) {
    return std::visit([](const auto& v) { return kRowOf<std::decay_t<decltype(v)>>; }, m.error);
}

using Values = std::vector<std::string>;

std::string backticked(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    return out.append("`").append(text).append("`");
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
    return fmt::format("{}", fmt::join(parts, sep));
}

//! Each name in backticks, these texts sorted by their bytes, joined by ", ".
std::string sorted_quoted(const std::vector<Symbol>& names) {
    std::vector<std::string> texts;
    texts.reserve(names.size());
    for (Symbol s : names) texts.push_back(backticked(s.str()));
    std::sort(texts.begin(), texts.end());
    return joined(texts, ", ");
}

std::string subscript_text(const std::vector<SubscriptKey>& keys) {
    std::vector<std::string> parts;
    parts.reserve(keys.size());
    for (const auto& k : keys) {
        if (const auto* i = std::get_if<int64_t>(&k)) {
            parts.push_back(std::to_string(*i));
        } else {
            parts.push_back(std::get<std::string>(k));
        }
    }
    return joined(parts, ", ");
}

std::string str(Symbol s) { return std::string(s.str()); }

//! The values of a message's fields, in the order its row names them.
struct FieldValues {
    Values operator()(const ce::DanglingBoundVariable& e) const {
        return {std::string("bvar(").append(std::to_string(e.index)).append(")")};
    }
    Values operator()(const ce::MissingPlaceholderValue& e) const { return {str(e.name), e.spec}; }
    Values operator()(const ce::UndefinedInstanceValue& e) const {
        if (e.candidates.empty()) {
            return {str(e.name), "the model declares no placeholders or category labels, so it accepts no instance data"};
        }
        return {str(e.name), std::string("expected one of: ").append(sorted_quoted(e.candidates))};
    }
    Values operator()(const ce::MissingCategoryLabel& e) const { return {str(e.name)}; }
    Values operator()(const ce::ConflictingNameWithNonPlaceholder& e) const {
        return {str(e.name), model::kind_text(e.kind)};
    }
    Values operator()(const ce::CyclicParameterDependency& e) const {
        std::vector<std::string> names;
        names.reserve(e.cycle.size());
        for (const auto& p : e.cycle) names.push_back(backticked(p.name.str()));
        return {joined(names, " -> ")};
    }
    Values operator()(const ce::InvalidApplication& e) const { return {e.head}; }
    Values operator()(const ce::Impossible& e) const { return {e.message}; }
    Values operator()(const ce::IndexOutOfBound& e) const {
        return {std::to_string(e.index), std::to_string(e.dim), std::to_string(e.size)};
    }
    Values operator()(const ce::JaggedSubscriptOutOfBound& e) const { return {joined(e.subscripts, ", ")}; }
    Values operator()(const ce::StepCannotBeZero& e) const { return {e.construct}; }
    Values operator()(const ce::EmptyFold& e) const { return {std::string(ast::op_text(e.op))}; }
    Values operator()(const ce::JsonSerializeError& e) const { return {e.message}; }
    Values operator()(const ce::VeskError& e) const { return {e.message}; }
    Values operator()(const ce::LenAtExceedsDimension& e) const {
        return {std::to_string(e.index), std::to_string(e.shape_len)};
    }
    Values operator()(const ce::PositiveLenAtOnJaggedArray& e) const { return {std::to_string(e.index)}; }
    Values operator()(const ce::InvalidDictKey& e) const { return {e.value}; }
    Values operator()(const ce::UndefinedFixedVariable& e) const { return {sorted_quoted(e.names)}; }
    Values operator()(const ce::FixedValueOutOfDomain& e) const {
        return {float_to_positional(e.value), str(e.name), subscript_text(e.subscript), e.domain.text()};
    }
    Values operator()(const ce::VeskConstraintHintError& e) const { return {e.message}; }
    Values operator()(const ce::ScalarFixedValueForIndexedVariable& e) const {
        return {float_to_positional(e.value), str(e.name), e.domain.text()};
    }
    Values operator()(const ce::SubscriptedFixedValueForScalarVariable& e) const {
        return {float_to_positional(e.value), str(e.name), subscript_text(e.subscript)};
    }
};

}  // namespace

std::string FixedValueDomain::text() const {
    if (const auto* keys = std::get_if<Keys>(&domain)) return std::string("keys ").append(backticked(keys->text));
    std::vector<std::string> sizes;
    for (uint64_t s : std::get<Shape>(domain).sizes) sizes.push_back(std::to_string(s));
    return std::string("shape ").append(backticked(std::string("(").append(joined(sizes, ",")).append(")")));
}

ErrorCode CompilerErrorMessage::error_code() const {
    return std::visit(
        [](const auto& v) -> ErrorCode {
            using V = std::decay_t<decltype(v)>;
            if constexpr (kRowOf<V> != SIZE_MAX) {
                return kRows[kRowOf<V>].code();
            } else {
                return v.code();
            }
        },
        error);
}

std::string CompilerErrorMessage::message() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (kRowOf<V> != SIZE_MAX) {
                return kRows[kRowOf<V>].render(FieldValues{}(v));
            } else {
                return v.message();
            }
        },
        error);
}

bool CompilerErrorMessage::is_internal() const {
    return std::visit(
        [](const auto& v) -> bool {
            using V = std::decay_t<decltype(v)>;
            if constexpr (kRowOf<V> != SIZE_MAX) {
                return kRows[kRowOf<V>].internal;
            } else if constexpr (std::is_same_v<V, model::NamespaceError> ||
                                 std::is_same_v<V, ast::ConversionError>) {
                return false;
            } else {
                return v.is_internal();
            }
        },
        error);
}

ExceptionKind CompilerErrorMessage::exception_kind() const {
    return std::visit(
        [](const auto& v) -> ExceptionKind {
            using V = std::decay_t<decltype(v)>;
            if constexpr (kRowOf<V> != SIZE_MAX) {
                return kKinds[kRowOf<V>];
            } else if constexpr (std::is_same_v<V, model::DelayedArrayError> ||
                                 std::is_same_v<V, model::JaggedArrayError>) {
                return ExceptionKind::BuiltinValueError;
            } else if constexpr (std::is_same_v<V, model::NamespaceError>) {
                return ExceptionKind::ModelingError;
            } else if constexpr (std::is_same_v<V, typing::TypeErrorMessage>) {
                return ExceptionKind::TypeError;
            } else if constexpr (std::is_same_v<V, DVarNamespaceError> ||
                                 std::is_same_v<V, ConstraintNamespaceErrorMessage>) {
                return v.exception_kind();
            } else {
                return v.exception_kind();
            }
        },
        error);
}

std::string_view CompilerErrorMessage::variant_name() const {
    size_t row = row_index(*this);
    if (row != SIZE_MAX) return kRows[row].variant_name;
    return std::visit(
        [](const auto& v) -> std::string_view {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, model::DelayedArrayError>) {
                return "TensorError";
            } else if constexpr (std::is_same_v<V, model::JaggedArrayError>) {
                return "JaggedArrayError";
            } else if constexpr (std::is_same_v<V, model::NamespaceError>) {
                return "NamespaceError";
            } else if constexpr (std::is_same_v<V, typing::TypeErrorMessage>) {
                return "TypeError";
            } else if constexpr (std::is_same_v<V, DVarNamespaceError>) {
                return "DVarNamespaceError";
            } else if constexpr (std::is_same_v<V, ConstraintNamespaceErrorMessage>) {
                return "ConstraintNamespaceError";
            } else {
                return "ConversionError";
            }
        },
        error);
}

CompilerError compiler_error(CompilerErrorMessage message) { return CompilerError(std::move(message)); }

std::string error_display(const CompilerError& e) {
    std::string out = std::string("Error {message: ").append(e.error().message()).append(", call_stack: [");
    const auto& frames = e.call_stack();
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i) out += ", ";
        out += frames[i].text();
    }
    return out + "]}";
}

}  // namespace tovelin::compiler
