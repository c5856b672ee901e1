// model/problem/constraint_nodes.h - node builders and checks used by constraint operations.
#pragma once

#include <optional>
#include <vector>

#include "ast/pattern.h"
#include "model/problem/checker_typing.h"

namespace tovelin::model {

//! The expression itself when its type is the dynamic float scalar or one of
//! its subtypes; a TypeMismatch naming "float!" otherwise.
typing::TypingResult<TExprBox> expect_float_expression(TExprBox e);

struct SimpleComparison;
//! The comparison node of a simple constraint's two sides, located at its
//! sense. The sides were checked when the constraint was built, so a failure
//! to resolve the comparison is an internal error.
TExprBox constraint_expression(const SimpleComparison& c);

//! Element types of a domain: present types without their spans, the static
//! natural scalar for each missing one.
std::vector<TType> domain_element_types(const std::vector<std::optional<TTypeBox>>& first,
                                        const std::vector<std::optional<TTypeBox>>& second);

//! The name hint of the index variable at `offset`: i, j, k, l, m, n, i, ...
const char* index_name(uint64_t offset);

//! One bound-variable pattern per element type, named by `index_name`.
std::vector<ast::Pattern<ast::TypedPhase>> family_binders(const std::vector<TType>& element_types);

//! Each type boxed without a span.
std::vector<TTypeBox> located_without_span(const std::vector<TType>& types);

TExpr make_lambda_node(ast::Located<ast::Pattern<ast::TypedPhase>> pattern,
                       ast::WithTypeAndDictionary<ast::LamDict> ext, TExprBox body, std::optional<TTypeBox> type_hint);
TExpr make_dict_op_node(ast::Located<ast::DictOpKind> op, TExprBox dict, ast::WithType ext);

}  // namespace tovelin::model
