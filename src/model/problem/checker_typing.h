// model/problem/checker_typing.h - the model's typing operations run by the
// type checker.
#pragma once

#include "model/problem/typing_seam.h"
#include "typing/type_error.h"
#include "typing/typing_env.h"

namespace tovelin::model {

//! The declared names of `ns` with their types, and its category labels.
typing::TypingEnv typing_env_of(const Namespace& ns);
//! A checker error as the model holds it: rendered message and frames, each
//! keeping the checker's own value.
TypeFailure type_failure(const typing::TypeError& e);

//! ModelTyping on top of the type checker. Every operation builds its typing
//! environment from the namespace it is given; the object holds no state.
class CheckerTyping final : public ModelTyping {
public:
    Result<TExprBox, TypeFailure> check(const Namespace& ns, const UExprBox& e, const TType& expected) const override;
    Result<TExprBox, TypeFailure> infer(const Namespace& ns, const UExprBox& e) const override;
    int compare(const TType& a, const TType& b) const override;
    TExprBox float_add(TExprBox a, TExprBox b) const override;
    TExprBox float_sub(TExprBox a, TExprBox b) const override;
    TExprBox float_neg(TExprBox a) const override;
    Result<ast::ComparisonDict, TypeFailure> check_constraint_comparison(const TType& left, const TType& right,
                                                                         ast::ComparisonOp op,
                                                                         const ast::SrcSpan& span) const override;
    Result<DecisionVarBound, TypeFailure> convert_bound(const Namespace& ns, const DecisionVarRepr& repr,
                                                        const UExprBox& bound) const override;
};

}  // namespace tovelin::model
