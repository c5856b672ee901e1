// engine_rules/terms/declarations.h - the declarations of the engine-facing
// term types, as the engine vocabulary reads them.
//
// Each declaration is constant data in the declaration syntax (ast/reified.h);
// `ast::reify` parses one. The field types are written as the terms declare
// them: `Self` for the declaring type, `Box<...>` around owned children,
// `Vec<...>` around sequences and `X::XFold` and the like for the payloads of
// the extension X.
#pragma once

#include "ast/reified.h"

namespace tovelin::engine {

extern const ast::StaticDeclaration kTVExprDeclaration;
extern const ast::StaticDeclaration kConditionDeclaration;
extern const ast::StaticDeclaration kTVExprPairDeclaration;
extern const ast::StaticDeclaration kTVTypeDeclaration;
extern const ast::StaticDeclaration kArrayDimDeclaration;
extern const ast::StaticDeclaration kOptionalTVTypeDeclaration;
extern const ast::StaticDeclaration kFoldRangeHintDeclaration;
extern const ast::StaticDeclaration kComprehensionDeclaration;
extern const ast::StaticDeclaration kVarDeclaration;
extern const ast::StaticDeclaration kNonceDeclaration;
extern const ast::StaticDeclaration kIdxDeclaration;
extern const ast::StaticDeclaration kVarCantHappenDeclaration;
extern const ast::StaticDeclaration kMathPrimOpDeclaration;
extern const ast::StaticDeclaration kMathBinOpDeclaration;

// The types of constraint detection. Their fields name the detection
// extension directly (`TVExpr<ConstraintDetection>`).
extern const ast::StaticDeclaration kConstraintHintDeclaration;
extern const ast::StaticDeclaration kConstraintSourceDeclaration;
extern const ast::StaticDeclaration kConstraintDomainDeclaration;
extern const ast::StaticDeclaration kConstraintInstanceDeclaration;
extern const ast::StaticDeclaration kConstraintInstancesDeclaration;
extern const ast::StaticDeclaration kVariablesDeclaration;

}  // namespace tovelin::engine
