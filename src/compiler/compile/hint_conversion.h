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
//
// None of those forms reads the instance data: a problem compiled again in
// the same state keeps the forms of the hints converted by themselves
// (PreparedHints), and a later compile whose compiler was built from those
// declarations only evaluates them; the shared forms of a shape are typed once
// per compile.
//
// What the conversion does read of a compile is few things: the data of the
// placeholders it names, the ids of the decision variables and those of the
// constraints. PreparedHints keeps the last conversion's hints with what it
// read (when that was no more than single values, variables over shapes
// without fixed elements and constraints, and no subscripts of a source were
// evaluated by themselves); a later compile that brings the same values, the
// same variables' ids and the same constraints' ids takes those hints as they
// are, with their encoding made when they were kept, and any other converts
// them again.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/result.h"
#include "compiler/values/compiler_error.h"
#include "compiler/compile/constraint_sources.h"
#include "compiler/compile/converted_hints.h"
#include "engine_rules/detection/hint_types.h"
#include "typing/typing_env.h"
#include "vesk/constraint_hints.h"

namespace tovelin::compiler {

class Compiler;

//! What converting one list of detected hints makes that holds for every
//! compile of the same declarations: the declared names' typing environment;
//! by hint, its variables and big-M constraints in model expressions, the
//! typing of its family source, and those expressions typed in the
//! declarations and the variables of its constraint, closed over them and
//! lowered. Each entry
//! is made by the first conversion that needs it and never changes after;
//! conversions on several threads may share the object.
class PreparedHints {
public:
    struct Exprs;
    struct Forms;
    struct Reuse;

    //! Room for `hints` hints; a hint past them gets its room when something is kept for it.
    explicit PreparedHints(size_t hints);
    ~PreparedHints();
    PreparedHints(const PreparedHints&) = delete;
    PreparedHints& operator=(const PreparedHints&) = delete;

    //! Hint `index`'s model expressions, or null while none are kept.
    std::shared_ptr<const Exprs> exprs(size_t index) const;
    //! Hint `index`'s lowered forms, or null while none are kept.
    std::shared_ptr<const Forms> forms(size_t index) const;
    //! The typing of hint `index`'s family source, or null while none is kept.
    std::shared_ptr<const FamilySourceTyping> source_typing(size_t index) const;
    //! The environment of the declared names, or null while none is kept.
    std::shared_ptr<const typing::TypingEnv> declared() const;
    //! Keeps them for hint `index` unless some are kept already.
    void keep(size_t index, std::shared_ptr<const Exprs> exprs);
    void keep(size_t index, std::shared_ptr<const Forms> forms);
    void keep(size_t index, std::shared_ptr<const FamilySourceTyping> typing);
    //! Keeps `declared` unless one is kept already.
    void keep(std::shared_ptr<const typing::TypingEnv> declared);
    //! The hints of the last conversion that a later one may take, with what it read; or null.
    std::shared_ptr<const Reuse> reuse() const;
    //! Keeps `reuse` in place of the last one.
    void keep(std::shared_ptr<const Reuse> reuse);

private:
    struct Slot {
        std::shared_ptr<const Exprs> exprs;
        std::shared_ptr<const Forms> forms;
        std::shared_ptr<const FamilySourceTyping> source_typing;
    };
    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;  //!< one per hint, under m_mutex
    std::shared_ptr<const typing::TypingEnv> m_declared;  //!< under m_mutex
    std::shared_ptr<const Reuse> m_reuse;  //!< under m_mutex
};

//! How many conversions this process took from an earlier one's hints (for tests).
uint64_t reused_hint_conversions();

//! The VESK hints of `hints`, in order: hint by hint, and within a hint
//! instance by instance, one-hot and SOS1 hints in their own lists. An SOS1
//! instance whose big-M constraints cannot all be found or evaluated gets no
//! hint, and neither does an instance whose sum names a fixed element or one
//! variable twice. Any
//! other failure ends the call with no hints, its last frame
//! EvalConstraintHints with the number of hints given.
//!
//! With `prepared` (made for these hints, and only ever given compilers of
//! the same declarations), the forms it keeps are evaluated instead of being
//! made again, and those made here are kept there; the hints it keeps are
//! taken when this compile brings what their conversion read. The hints are
//! the same.
Result<vesk::ConstraintHints, CompilerError> eval_constraint_hints(const Compiler& compiler,
                                                                   std::span<const engine::ConstraintHint> hints,
                                                                   PreparedHints* prepared = nullptr);

//! A conversion of a list of hints that arrives a part at a time, each
//! part converted as it comes (convert_constraint_hints converts a whole
//! list through one of these): `add` is given the list so far, longer each
//! time, and converts the hints it has not seen yet; `finish` is given the
//! whole list, converts the rest and gives what convert_constraint_hints
//! gives for it, failure included (after a failure nothing more is
//! converted, and the failure's last frame counts the whole list).
//! `prepared`, when given, is fresh or keeps no hints of an earlier
//! conversion (none are taken here); the list given never moves meanwhile.
class HintConversion {
public:
    HintConversion(const Compiler& compiler, PreparedHints* prepared);
    ~HintConversion();
    HintConversion(const HintConversion&) = delete;
    HintConversion& operator=(const HintConversion&) = delete;

    void add(std::span<const engine::ConstraintHint> hints);
    //! Works out, while the caller waits for more hints, what finish would
    //! work out the same whatever hints come: the constraints' layout that
    //! a conversion kept for later compiles is compared by. Done once, when
    //! `hints`, as many as are sure to come, let such a conversion compare
    //! every definition of that layout (as finish would find); nothing for a
    //! conversion that can never be kept, or before the first hint. The
    //! compiler defines no constraint between this and finish.
    void ready_ahead(size_t hints);
    Result<ConvertedHints, CompilerError> finish(std::span<const engine::ConstraintHint> hints);

private:
    struct State;
    const Compiler& m_compiler;
    PreparedHints* const m_prepared;
    std::unique_ptr<State> m_state;  //!< set up at the first hint
};

//! As eval_constraint_hints, the hints that `prepared` keeps for later
//! compiles (those taken from there, and those made here that it keeps now)
//! given as kept, with their encoding.
Result<ConvertedHints, CompilerError> convert_constraint_hints(const Compiler& compiler,
                                                               std::span<const engine::ConstraintHint> hints,
                                                               PreparedHints* prepared);

}  // namespace tovelin::compiler
