// vesk/instance_error.cpp - texts of instance errors.
#include "vesk/instance_error.h"

#include <fmt/format.h>

#include "common/debug_text.h"

namespace tovelin::vesk {
namespace {

using V = InstanceError::Variant;

const char* name_of(V v) {
    switch (v) {
#define TOVELIN_X(name, text) \
    case V::name: return #name;
        TOVELIN_VESK_INSTANCE_ERRORS(TOVELIN_X)
#undef TOVELIN_X
    }
    return "";
}

const char* template_of(V v) {
    switch (v) {
#define TOVELIN_X(name, text) \
    case V::name: return text;
        TOVELIN_VESK_INSTANCE_ERRORS(TOVELIN_X)
#undef TOVELIN_X
    }
    return "";
}

// The id type a variant's ids belong to.
std::string id_debug(V v, uint64_t id) {
    switch (v) {
        case V::DuplicatedConstraintID:
        case V::UndefinedConstraintID:
        case V::NonUniqueConstraintID:
        case V::OverlappingConstraintID:
        case V::InconsistentConstraintID:
        case V::InconsistentRemovedConstraintID: return ConstraintID(id).debug();
        case V::DuplicatedNamedFunctionID:
        case V::InconsistentNamedFunctionID: return NamedFunctionID(id).debug();
        default: return VariableID(id).debug();
    }
}

bool is_mismatch(V v) {
    return v == V::InconsistentDecisionVariableID || v == V::InconsistentConstraintID ||
           v == V::InconsistentRemovedConstraintID || v == V::InconsistentParameterID ||
           v == V::InconsistentNamedFunctionID;
}

std::string other_debug(V v, uint64_t other) {
    return v == V::InconsistentParameterID ? std::to_string(other) : id_debug(v, other);
}

}  // namespace

std::string InstanceError::text() const {
    const char* t = template_of(variant);
    if (variant == V::MissingRequiredField) return fmt::format(fmt::runtime(t), field);
    if (is_mismatch(variant)) return fmt::format(fmt::runtime(t), id_debug(variant, id), other_debug(variant, other));
    return fmt::format(fmt::runtime(t), id_debug(variant, id));
}

std::string InstanceError::debug() const {
    std::string out = name_of(variant);
    if (variant == V::MissingRequiredField) return out + " { field: " + debug_quote(field) + " }";
    if (is_mismatch(variant)) {
        const char* second = variant == V::InconsistentNamedFunctionID ? "id" : "value_id";
        return out + " { key: " + id_debug(variant, id) + ", " + second + ": " + other_debug(variant, other) + " }";
    }
    return out + " { id: " + id_debug(variant, id) + " }";
}

}  // namespace tovelin::vesk
