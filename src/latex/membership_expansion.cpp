// latex/membership_expansion.cpp - memberships read against derived sets.
#include "latex/membership_expansion.h"

#include <utility>

namespace tovelin::latex {

std::vector<CondTerm> expand_membership(CondTerm condition, std::span<const ExprTermBox> sets) {
    std::vector<CondTerm> out;
    auto* member = std::get_if<CondTerm::BelongTo>(&condition.node);
    if (member == nullptr) {
        out.push_back(std::move(condition));
        return out;
    }
    const auto* tuple = member->element->get_if<ExprTerm::Tuple>();
    // An element (i, j) with sets [A, B] becomes i in A and j in B; with three sets the counts
    // differ and the membership stays whole.
    if (tuple != nullptr && tuple->items.size() == sets.size()) {
        out.reserve(sets.size());
        for (size_t i = 0; i < sets.size(); ++i) {
            out.push_back(
                CondTerm{CondTerm::BelongTo{tuple->items[i], sets[i], ast::Rc<ast::SetKind>(ast::SetKind::General)}});
        }
        return out;
    }
    // The new set is written through a pointer into condition, so condition may be moved out only
    // afterwards; its element and set kind stay as they came.
    if (sets.size() == 1) {
        member->set = sets[0];
    } else {
        member->set = engine::term<LatexExt>(ExprTerm::Tuple{std::vector<ExprTermBox>(sets.begin(), sets.end())});
    }
    out.push_back(std::move(condition));
    return out;
}

}  // namespace tovelin::latex
