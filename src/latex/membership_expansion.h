// latex/membership_expansion.h - the memberships of a constraint family's
// domain read against the sets derived from the constraint.
//
// Before a family's domain is simplified and printed, each membership is
// checked against the list of set expressions gathered for the family: a
// tuple element with one set per component splits into one membership per
// component, otherwise the membership's set becomes the one derived set, or
// the tuple of all of them.
#pragma once

#include <span>
#include <vector>

#include "latex/context.h"

namespace tovelin::latex {

//! The conditions that replace `condition`: a binding or a predicate as it is;
//! a membership whose element is a tuple of as many components as `sets` has
//! entries (none included) as one membership per component, component i in
//! sets[i], each of the general set kind; any other membership with its set
//! replaced by the single entry of `sets` (keeping its set kind), or by the
//! tuple of all entries.
std::vector<CondTerm> expand_membership(CondTerm condition, std::span<const ExprTermBox> sets);

}  // namespace tovelin::latex
