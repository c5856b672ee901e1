// vesk/constraint_hints.cpp - conversion and validation of constraint hints.
#include "vesk/constraint_hints.h"

#include <algorithm>
#include <ranges>

#include <fmt/format.h>

#include "common/flat_hash.h"
#include "common/internal_error.h"
#include "vesk/logging.h"

namespace tovelin::vesk {
namespace {

// Checks v1 constraint hints against an instance's maps, turns their lists into id sets, and turns
// the sets back into lists. ConstraintHints::from_v1 hands each hint to the reader of its type,
// which checks constraint ids before variables and returns the first failure; the error then gains
// the enclosing message and list field. Hints naming removed constraints are validated like the
// others and dropped only once both lists have been read, so an invalid hint fails the whole read
// even if it would have been dropped.
constexpr const char* kOneHot = "vesk.v1.OneHot";
constexpr const char* kSos1 = "vesk.v1.Sos1";
constexpr const char* kHints = "vesk.v1.ConstraintHints";
constexpr std::string_view kHintsLogTarget = "vesk::constraint_hints";

// Removed constraints count as known, so a hint naming one is read and later discarded instead of
// being reported as undefined.
bool is_known_constraint(ConstraintID id, const HintScope& scope) {
    return scope.constraints.contains(id) || scope.removed_constraints.contains(id);
}

ParseError instance_error(const char* message, const char* field, InstanceError::Variant v, uint64_t id) {
    return ParseError(message, field, InstanceError::with_id(v, id));
}

//! The set of `ids` when each is `known` and none repeats. Otherwise the
//! first failing id in list order decides the error: existence is checked
//! before repetition, id by id.
template <typename Id, typename Known>
Result<IdSet<Id>, ParseError> read_ids(const std::vector<uint64_t>& ids, Known&& known, const char* message,
                                       const char* field, InstanceError::Variant undefined,
                                       InstanceError::Variant repeated) {
    // Sorts a copy, because the original order is still needed to decide which id is reported.
    std::vector<uint64_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    const bool repeats = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    // Without repeats only existence can fail, so one pass in list order finds the first bad id
    // and no hash set is built.
    if (!repeats) {
        for (uint64_t raw : ids) {
            if (!known(Id(raw))) return Err(instance_error(message, field, undefined, raw));
        }
        // Sorted and free of equal neighbours, the copy can become the set's array directly. An
        // empty list also ends here and gives an empty set.
        return IdSet<Id>::from_sorted_unique(std::move(sorted));
    }
    // Taken only when some id repeats. For [7, 3, 7, 9] with 9 unknown, the second 7 is reported
    // as repeated before 9 is looked at; if 3 is unknown, it is reported as undefined before the
    // second 7 is reached.
    FlatHashSet<uint64_t> seen;
    for (uint64_t raw : ids) {
        if (!known(Id(raw))) return Err(instance_error(message, field, undefined, raw));
        if (!seen.insert(raw).second) return Err(instance_error(message, field, repeated, raw));
    }
    // Cannot be reached while the sorted copy holds a repeat, since the loop must then meet an
    // unknown id or a second occurrence.
    throw InternalError("a list with a repeated id read without one");
}

Result<IdSet<VariableID>, ParseError> read_variables(const std::vector<uint64_t>& ids, const HintScope& scope,
                                                     const char* message) {
    return read_ids<VariableID>(
        ids, [&](VariableID id) { return scope.decision_variables.contains(id); }, message, "decision_variables",
        InstanceError::Variant::UndefinedVariableID, InstanceError::Variant::NonUniqueVariableID);
}

// The doubled outer braces of the format string print as literal braces and the inner pair is the
// placeholder, so the ids appear comma-separated inside one pair of braces.
std::string constraint_set_debug(const IdSet<ConstraintID>& ids) {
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
    // Read before the variables, so when both lists are bad the error names big_m_constraint_ids.
    auto big_m = read_ids<ConstraintID>(
        hint.big_m_constraint_ids, [&](ConstraintID id) { return is_known_constraint(id, scope); }, kSos1,
        "big_m_constraint_ids", InstanceError::Variant::UndefinedConstraintID,
        InstanceError::Variant::NonUniqueConstraintID);
    if (!big_m.ok()) return Err(std::move(big_m).error());
    Sos1 out{bid, std::move(big_m).value(), {}};
    auto vars = read_variables(hint.decision_variables, scope, kSos1);
    if (!vars.ok()) return Err(std::move(vars).error());
    out.decision_variables = std::move(vars).value();
    return out;
}

// Takes the hints by value so that each set's array can be moved out; a caller that still needs
// its hints has to pass a copy.
v1::ConstraintHints ConstraintHints::to_v1(ConstraintHints hints) {
    v1::ConstraintHints out;
    out.one_hot_constraints.reserve(hints.one_hot_constraints.size());
    for (OneHot& h : hints.one_hot_constraints)
        out.one_hot_constraints.push_back(
            v1::OneHot{h.constraint_id.value, std::move(h.decision_variables).take_values()});
    out.sos1_constraints.reserve(hints.sos1_constraints.size());
    for (Sos1& h : hints.sos1_constraints)
        out.sos1_constraints.push_back(v1::Sos1{h.binary_constraint_id.value,
                                                std::move(h.big_m_constraint_ids).take_values(),
                                                std::move(h.decision_variables).take_values()});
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
        // The level is tested before the message is put together, so the strings are built only
        // when debug records are wanted.
        if (log_enabled(LogLevel::Debug))
            log_record(LogLevel::Debug, kHintsLogTarget,
                       "Discarding OneHot hint referencing removed constraint (id=" + h.constraint_id.debug() + ")");
        return true;
    });
    std::erase_if(read.sos1_constraints, [&](const Sos1& h) {
        // One removed constraint is enough to drop the whole hint, be it the binary one or one of
        // the big-M set. With an empty big-M set the binary id alone decides.
        bool drop = removed(h.binary_constraint_id) ||
                    std::any_of(h.big_m_constraint_ids.begin(), h.big_m_constraint_ids.end(), removed);
        if (drop && log_enabled(LogLevel::Debug))
            log_record(LogLevel::Debug, kHintsLogTarget,
                       "Discarding Sos1 hint referencing removed constraint (binary_constraint_id=" +
                           h.binary_constraint_id.debug() +
                           ", big_m_constraint_ids=" + constraint_set_debug(h.big_m_constraint_ids) + ")");
        return drop;
    });
    return read;
}

}  // namespace tovelin::vesk
