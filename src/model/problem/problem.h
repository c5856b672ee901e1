// model/problem/problem.h - the whole model: name, sense, objective, declarations, constraints.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ast/conversion_error.h"
#include "model/problem/constraint.h"
#include "model/problem/errors.h"
#include "model/problem/namespace.h"
#include "model/problem/checker_typing.h"

namespace tovelin::model {

enum class ProblemSense : uint8_t { Minimize = 0, Maximize = 1 };
//! "MINIMIZE" or "MAXIMIZE".
const char* sense_text(ProblemSense s);

class Problem {
public:
    std::string name;
    ProblemSense sense = ProblemSense::Minimize;
    //! A type-checked scalar expression; a new problem holds the literal 0.
    TExprBox objective;
    Namespace ns;
    //! Constraints by name in byte order of the names; each list in order of adding.
    std::map<std::string, std::vector<ast::Located<Constraint>>> constraint_map;
    std::optional<std::string> description;

    Problem(std::string name, ProblemSense sense);

    //! `Problem(name="p", sense=MINIMIZE, objective=x, constraints=[])`.
    std::string text() const;

    //! Appends the constraint under its name unless it conflicts with the
    //! first one stored there; on failure nothing changes and the error
    //! carries one frame, the `+=` at `call_site`.
    Result<void, ModelError> add_constraint(ast::Located<Constraint> c, ast::SourceSpan call_site);

    //! `+=` and `-=` of an expression: every name must be declared, the
    //! expression must check as a dynamic float, and the result replaces or
    //! combines with the objective. On failure the objective is unchanged.
    Result<void, ModelError> add_to_objective(const UExprBox& e);
    Result<void, ModelError> subtract_from_objective(const UExprBox& e);

private:
    Result<TExprBox, ModelError> typed_operand(const UExprBox& e) const;
};

//! The typed natural literal 0 without span (a new problem's objective).
TExprBox zero_objective();
//! An integer literal 0 or a float literal equal to 0.0 (either sign).
bool is_zero_literal(const TExpr& e);
//! "integer", "float", "string" or "bool".
const char* literal_kind_name(const ast::AstLiteral<ast::TypedPhase>& lit);
//! The value of an integer or float literal as a double.
Result<double, ast::ConversionError> expect_constant_number(const TExpr& e);

}  // namespace tovelin::model
