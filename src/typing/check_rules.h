// typing/check_rules.h - rules shared between checking and inference (private to typing).
#pragma once

#include "typing/infer_internal.h"

namespace tovelin::typing {

TypingResult<TExprBox> check_tuple_literal(const UExpr::Tuple& n, const UExprBox& expr, const TTypeBox& expected,
                                           TypingEnv& env);
TypingResult<TExprBox> check_list_literal(const UExpr::List& n, const UExprBox& expr, const TTypeBox& expected,
                                          TypingEnv& env);
TypingResult<TExprBox> check_dict_literal(const UExpr::Dict& n, const UExprBox& expr, const TTypeBox& expected,
                                          TypingEnv& env);

//! The type of logical not applied to an operand of type `t` (through element types of sets).
TypingResult<TType> check_unary_logical_op(TypingEnv& env, const TType& t, ast::UnaryLogicalOp op,
                                          const ast::SourceSpan& loc);

//! The stream type of a dictionary view; `ExpectedDict` at the operand when it is no dictionary.
TypingResult<TType> dict_view_type(ast::DictOpKind op, const TType& dict_type, const UExprBox& operand);

}  // namespace tovelin::typing
