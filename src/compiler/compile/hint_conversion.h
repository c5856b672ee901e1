// compiler/compile/hint_conversion.h - detected constraint hints as VESK hints.
//
// Detection describes each structure in the model's terms: the constraint it
// stems from (a source: a constraint, a member, or a family of members) and
// its variables as a symbolic sum. One detected hint stands for one VESK hint
// per instance of its source: eval_constraint_hints enumerates the instances
// (of the first source of the hint), binds the source's variables to each
// instance's element and evaluates the sum, and for SOS1 the big-M
// constraints, under that binding.
//
// The sum and the big-M set of a hint are typed in each instance's typing
// context, then lowered and prepared for evaluation. Typing reads nothing but
// that context, and the instances of a source share theirs (one immutable
// object), so the forms typed for one instance serve every later instance that
// brings the same context and are typed anew when one brings another; each
// instance then only evaluates them under its own values.
//
// Hints alike but for their integer subscripts (one per constraint written by
// itself, or per member of a family) share their forms too: the forms of a
// shape are typed once with those subscripts as variables, and each hint of
// the shape evaluates them under its own subscripts' values. A hint that does
// not come out whole that way is converted by itself, so that every hint
// converts as it would alone.
#pragma once

#include <span>

#include "common/result.h"
#include "compiler/values/compiler_error.h"
#include "engine_rules/detection/hint_types.h"
#include "vesk/constraint_hints.h"

namespace tovelin::compiler {

class Compiler;

//! The VESK hints of `hints`, in order: hint by hint, and within a hint
//! instance by instance, one-hot and SOS1 hints in their own lists. An SOS1
//! instance whose big-M constraints cannot all be found or evaluated gets no
//! hint, and neither does an instance whose sum names a fixed element or one
//! variable twice. Any
//! other failure ends the call with no hints, its last frame
//! EvalConstraintHints with the number of hints given.
Result<vesk::ConstraintHints, CompilerError> eval_constraint_hints(const Compiler& compiler,
                                                                   std::span<const engine::ConstraintHint> hints);

}  // namespace tovelin::compiler
