// vesk/decision_variable.cpp - bound normalisation and substituted-value checks.
#include "vesk/decision_variable.h"

#include <cmath>

#include "common/float_text.h"

namespace tovelin::vesk {
namespace {

// Integral ends: the lower end rounds up and the upper end down, each after
// widening by the tolerance, so 0.9999999 counts as 1.
double round_lower(double l, double a) {
    // With a tolerance of 1e-6, a lower end of 2.0000001 becomes 2 and not 3, while 2.1 becomes 3.
    if (!std::isfinite(l)) return l;
    return std::ceil(l - a) + 0.0;  // + 0.0 turns -0 into +0
}
// The mirror image of round_lower: with a tolerance of 1e-6, 2.9999999 becomes 3 and 2.9 becomes
// 2.
double round_upper(double u, double a) {
    if (!std::isfinite(u)) return u;
    return std::floor(u + a);
}

}  // namespace

// Each case reads just the members that belong to its variant. The member value is shared: it is
// the new value of an overwrite and the substituted value of an inconsistency.
std::string DecisionVariableError::text() const {
    const std::string id_text = id.text();
    switch (variant) {
        case Variant::BoundInconsistentToKind:
            return "Bound for ID=" + id_text + " is inconsistent to kind: kind=" + std::string(kind_name(kind)) +
                   ", bound=" + bound.text();
        case Variant::SubstitutedValueOverwrite:
            return "Substituted value for ID=" + id_text + " cannot be overwritten: previous=" +
                   float_to_positional(previous_value) + ", new=" + float_to_positional(value) +
                   ", atol=" + atol.debug();
        case Variant::SubstitutedValueInconsistent:
            return "Substituted value for ID=" + id_text + " is inconsistent: kind=" + std::string(kind_name(kind)) +
                   ", bound=" + bound.text() + ", substituted_value=" + float_to_positional(value) +
                   ", atol=" + atol.debug();
        case Variant::EmptyBoundIntersection:
            return "Empty bound intersection for ID=" + id_text + ": existing bound=" + bound.text() +
                   ", new bound=" + new_bound.text();
    }
    return "";
}

// Record field names differ from the member names in places, such as existing_bound for bound and
// new_value for value. Floats use their debug form here instead of the positional one.
std::string DecisionVariableError::debug() const {
    const std::string id_text = id.debug();
    switch (variant) {
        case Variant::BoundInconsistentToKind:
            return "BoundInconsistentToKind { id: " + id_text + ", kind: " + std::string(kind_name(kind)) +
                   ", bound: " + bound.debug() + " }";
        case Variant::SubstitutedValueOverwrite:
            return "SubstitutedValueOverwrite { id: " + id_text + ", previous_value: " + float_to_debug(previous_value) +
                   ", new_value: " + float_to_debug(value) + ", atol: " + atol.debug() + " }";
        case Variant::SubstitutedValueInconsistent:
            return "SubstitutedValueInconsistent { id: " + id_text + ", kind: " + std::string(kind_name(kind)) +
                   ", bound: " + bound.debug() + ", substituted_value: " + float_to_debug(value) +
                   ", atol: " + atol.debug() + " }";
        case Variant::EmptyBoundIntersection:
            return "EmptyBoundIntersection { id: " + id_text + ", existing_bound: " + bound.debug() +
                   ", new_bound: " + new_bound.debug() + " }";
    }
    return "";
}

// Normalises the ends by kind first and tests the substituted value against the result, so a bound
// that does not fit its kind is reported before any problem with the value.
Result<Bound, DecisionVariableError> DecisionVariable::checked_bound(VariableID id, Kind kind, Bound bound,
                                                                     std::optional<double> substituted_value,
                                                                     ATol atol) {
    const double a = atol.value();
    const double l = bound.lower(), u = bound.upper();
    auto inconsistent = [&] {
        DecisionVariableError e{DecisionVariableError::Variant::BoundInconsistentToKind, id};
        e.kind = kind;
        e.bound = bound;
        return Err(e);
    };

    double nl = l, nu = u;
    switch (kind) {
        case Kind::Continuous:
        case Kind::SemiContinuous: break;
        case Kind::Integer:
            nl = round_lower(l, a);
            nu = round_upper(u, a);
            // Inward rounding makes the ends cross when no integer lies between them: with a
            // tolerance of 1e-6, [1.2, 1.8] becomes 2 and 1.
            if (nl > nu) return inconsistent();
            break;
        case Kind::SemiInteger:
            nl = round_lower(l, a);
            nu = round_upper(u, a);
            // Crossed ends are no error for this kind, since a semi-integer variable may also be
            // zero; [1.2, 1.8] collapses to [0, 0].
            if (nl > nu) nl = nu = 0.0;
            break;
        case Kind::Binary:
            // Rejects a bound lying wholly above 1 or wholly below 0 by more than the tolerance.
            // Wider bounds are clipped instead: [0.5, 3] goes on and becomes [1, 1].
            if (l > 1.0 + a || u < 0.0 - a) return inconsistent();
            if (l > a) {
                // A bound strictly between 0 and 1 holds neither value.
                if (u < 1.0 - a) return inconsistent();
                nl = nu = 1.0;
            } else {
                // Zero is within reach here, so the upper end alone decides whether 1 is too: [-2,
                // 0.7] becomes [0, 0] and [0, 5] becomes [0, 1].
                nl = 0.0;
                nu = u < 1.0 - a ? 0.0 : 1.0;
            }
            break;
    }

    // The checks of Bound::create are not repeated, because every branch above leaves the ends in
    // order as long as the incoming bound keeps its own invariant.
    const Bound normalised = Bound::unchecked(nl, nu);
    if (substituted_value) {
        const double v = *substituted_value;
        // Integral kinds also need a value close to a whole number: with a tolerance of 1e-6,
        // 2.9999999 passes in [0, 3] and 2.5 does not. An infinite value fails this test even in
        // an unbounded range, because its difference from its rounded self is NaN.
        const bool integral = kind == Kind::Integer || kind == Kind::Binary || kind == Kind::SemiInteger;
        // Written as negated "holds" tests so that a NaN value fails the first one.
        bool fails = !(v >= nl - a) || !(v <= a + nu) || (integral && !(std::fabs(std::round(v) - v) < a));
        if (fails) {
            DecisionVariableError e{DecisionVariableError::Variant::SubstitutedValueInconsistent, id};
            e.kind = kind;
            e.bound = normalised;
            e.value = v;
            e.atol = atol;
            return Err(e);
        }
    }
    return normalised;
}

Result<DecisionVariable, DecisionVariableError> DecisionVariable::create(VariableID id, Kind kind, Bound bound,
                                                                         std::optional<double> substituted_value,
                                                                         ATol atol) {
    auto checked = checked_bound(id, kind, bound, substituted_value, atol);
    if (!checked.ok()) return Err(std::move(checked).error());
    DecisionVariable var;
    var.id = id;
    var.kind = kind;
    var.bound = *checked;
    // Stored as given and not rounded, so a binary variable fixed at 0.9999999 keeps that value.
    var.substituted_value = substituted_value;
    return var;
}

}  // namespace tovelin::vesk
