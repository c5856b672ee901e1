// vesk/constraint_hints.cpp - conversion and validation of constraint hints.
#include "vesk/constraint_hints.h"

#include <algorithm>
#include <ranges>

#include <fmt/format.h>

#include "vesk/logging.h"

namespace tovelin::vesk {
namespace {

constexpr const char* kOneHot = "vesk.v1.OneHot";
constexpr const char* kSos1 = "vesk.v1.Sos1";
constexpr const char* kHints = "vesk.v1.ConstraintHints";
constexpr std::string_view kTarget = "vesk::constraint_hints";

bool is_known_constraint(ConstraintID id, const HintScope& scope) {
    return scope.constraints.contains(id) || scope.removed_constraints.contains(id);
}

ParseError instance_error(const char* message, const char* field, InstanceError::Variant v, uint64_t id) {
    return ParseError(message, field, InstanceError::with_id(v, id));
}

//! Existence before repetition, id by id in list order.
Result<absl::btree_set<VariableID>, ParseError> read_variables(const std::vector<uint64_t>& ids, const HintScope& scope,
                                                               const char* message) {
    absl::btree_set<VariableID> out;
    for (uint64_t raw : ids) {
        VariableID id(raw);
        if (!scope.decision_variables.contains(id))
            return Err(instance_error(message, "decision_variables", InstanceError::Variant::UndefinedVariableID, raw));
        if (!out.insert(id).second)
            return Err(instance_error(message, "decision_variables", InstanceError::Variant::NonUniqueVariableID, raw));
    }
    return out;
}

template <typename Id>
std::vector<uint64_t> to_raw(const absl::btree_set<Id>& ids) {
    std::vector<uint64_t> out;
    out.reserve(ids.size());
    for (Id id : ids) out.push_back(id.value);
    return out;
}

std::string constraint_set_debug(const absl::btree_set<ConstraintID>& ids) {
    return fmt::format("{{{}}}", fmt::join(ids | std::views::transform(&ConstraintID::debug), ", "));
}

}  // namespace

Result<OneHot, ParseError> OneHot::from_v1(v1::OneHot hint, const HintScope& scope) {
    ConstraintID cid(hint.constraint_id);
    if (!is_known_constraint(cid, scope))
        return Err(instance_error(kOneHot, "constraint_id", InstanceError::Variant::UndefinedConstraintID, cid.value));
    OneHot out{cid, {}};
    auto vars = read_variables(hint.decision_variables, scope, kOneHot);
    if (!vars.ok()) return Err(std::move(vars).error());
    out.decision_variables = std::move(vars).value();
    return out;
}

Result<Sos1, ParseError> Sos1::from_v1(v1::Sos1 hint, const HintScope& scope) {
    ConstraintID bid(hint.binary_constraint_id);
    if (!is_known_constraint(bid, scope))
        return Err(instance_error(kSos1, "binary_constraint_id", InstanceError::Variant::UndefinedConstraintID, bid.value));
    Sos1 out{bid, {}, {}};
    for (uint64_t raw : hint.big_m_constraint_ids) {
        ConstraintID id(raw);
        if (!is_known_constraint(id, scope))
            return Err(instance_error(kSos1, "big_m_constraint_ids", InstanceError::Variant::UndefinedConstraintID, raw));
        if (!out.big_m_constraint_ids.insert(id).second)
            return Err(instance_error(kSos1, "big_m_constraint_ids", InstanceError::Variant::NonUniqueConstraintID, raw));
    }
    auto vars = read_variables(hint.decision_variables, scope, kSos1);
    if (!vars.ok()) return Err(std::move(vars).error());
    out.decision_variables = std::move(vars).value();
    return out;
}

v1::ConstraintHints ConstraintHints::to_v1(ConstraintHints hints) {
    v1::ConstraintHints out;
    out.one_hot_constraints.reserve(hints.one_hot_constraints.size());
    for (const OneHot& h : hints.one_hot_constraints)
        out.one_hot_constraints.push_back(v1::OneHot{h.constraint_id.value, to_raw(h.decision_variables)});
    out.sos1_constraints.reserve(hints.sos1_constraints.size());
    for (const Sos1& h : hints.sos1_constraints)
        out.sos1_constraints.push_back(
            v1::Sos1{h.binary_constraint_id.value, to_raw(h.big_m_constraint_ids), to_raw(h.decision_variables)});
    return out;
}

Result<ConstraintHints, ParseError> ConstraintHints::from_v1(v1::ConstraintHints hints, const HintScope& scope) {
    ConstraintHints read;
    read.one_hot_constraints.reserve(hints.one_hot_constraints.size());
    for (auto& h : hints.one_hot_constraints) {
        auto r = OneHot::from_v1(std::move(h), scope);
        if (!r.ok()) return Err(std::move(r).error().within(kHints, "one_hot_constraints"));
        read.one_hot_constraints.push_back(std::move(r).value());
    }
    read.sos1_constraints.reserve(hints.sos1_constraints.size());
    for (auto& h : hints.sos1_constraints) {
        auto r = Sos1::from_v1(std::move(h), scope);
        if (!r.ok()) return Err(std::move(r).error().within(kHints, "sos1_constraints"));
        read.sos1_constraints.push_back(std::move(r).value());
    }

    auto removed = [&](ConstraintID id) { return scope.removed_constraints.contains(id); };
    std::erase_if(read.one_hot_constraints, [&](const OneHot& h) {
        if (!removed(h.constraint_id)) return false;
        if (log_enabled(LogLevel::Debug))
            log_record(LogLevel::Debug, kTarget,
                       "Discarding OneHot hint referencing removed constraint (id=" + h.constraint_id.debug() + ")");
        return true;
    });
    std::erase_if(read.sos1_constraints, [&](const Sos1& h) {
        bool drop = removed(h.binary_constraint_id) ||
                    std::any_of(h.big_m_constraint_ids.begin(), h.big_m_constraint_ids.end(), removed);
        if (drop && log_enabled(LogLevel::Debug))
            log_record(LogLevel::Debug, kTarget,
                       "Discarding Sos1 hint referencing removed constraint (binary_constraint_id=" +
                           h.binary_constraint_id.debug() +
                           ", big_m_constraint_ids=" + constraint_set_debug(h.big_m_constraint_ids) + ")");
        return drop;
    });
    return read;
}

}  // namespace tovelin::vesk
