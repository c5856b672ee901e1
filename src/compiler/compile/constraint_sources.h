// compiler/compile/constraint_sources.h - the compiled instances of the
// constraint a detected hint stems from.
//
// A hint names its constraint by a source: the constraint's name and which of
// its instances are meant (the constraint itself, one member by explicit
// subscripts, or a family: the members over a domain, bound to a pattern of
// variables). iter_constraint_source_instances evaluates the source's domain
// and returns a lazy stream of the instances, in the domain's order. Each
// instance is looked up in the compiler's constraint namespace when it is
// pulled: a registered one comes with its id and, for a family, with its
// element bound to the pattern's variables, ready for evaluating the hint's
// expressions; an unregistered one is an error item (ConstraintOutOfDomain),
// after which the stream goes on with the next instance.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "ast/phase_aliases.h"
#include "common/symbol.h"
#include "compiler/compile/constraint_namespace.h"
#include "compiler/ir/lower.h"
#include "compiler/values/compiler_error.h"
#include "compiler/values/eval_value.h"
#include "compiler/values/pattern_binding.h"
#include "compiler/values/stream_plan.h"
#include "engine_rules/detection/hint_types.h"
#include "model/containers/value_iter.h"
#include "typing/typing_env.h"

namespace tovelin::compiler {

class Compiler;
class FreeVariableSource;

//! The variables of a family source and the values one instance binds them to.
struct SourceBinding {
    std::vector<Symbol> names;
    std::vector<EvalValue> values;
};

//! One registered instance of a source.
struct ConstraintSourceInstance {
    //! None for a source without variables.
    std::optional<SourceBinding> binding;
    //! The instance's element: its one subscript, or the tuple of them; the
    //! empty tuple for a source without variables.
    EvalValue subscript_value;
    //! The declared names of the problem and the source's variables, with their
    //! types (a source variable hides a declaration of its name); shared by
    //! every instance of the stream.
    std::shared_ptr<const typing::TypingEnv> context;
    uint64_t constraint_id = 0;
};

using ConstraintSourceItem = Result<ConstraintSourceInstance, CompilerError>;

//! The stream of a source's instances.
class ConstraintSourceInstances final : public model::ValueIter<ConstraintSourceItem> {
public:
    struct Variable {
        Symbol name;
        TType type;
    };
    //! The instances of a source without variables: the one at `subscript`,
    //! or none. Their context is `declared` when given (the declared names'
    //! environment, shared by the caller's streams), else made here.
    ConstraintSourceInstances(const Compiler& compiler, std::string constraint_name,
                              std::optional<ConstraintSubscript> subscript,
                              std::shared_ptr<const typing::TypingEnv> declared = nullptr);
    //! The instances of a family: one per element of `elements`, bound to
    //! `binder_pattern`'s variables `source_variables`, typed in `context`
    //! (the declared names with the variables entered).
    ConstraintSourceInstances(const Compiler& compiler, std::string constraint_name,
                              std::vector<Variable> source_variables,
                              std::shared_ptr<const BinderPattern> binder_pattern, ValueStreamPtr elements,
                              std::shared_ptr<const typing::TypingEnv> context);

    std::optional<ConstraintSourceItem> next() override;
    //! next() written into `out`, whose buffers (the binding's values) are
    //! reused: true when it holds the next instance, false at the end, an
    //! error for an instance that fails (the stream goes on after it).
    Result<bool, CompilerError> next_into(ConstraintSourceInstance& out);
    model::SizeHint size_hint() const override;
    model::IterPtr<ConstraintSourceItem> clone_box() const override;

    //! The variables the source binds, in pattern order; none without.
    const std::optional<std::vector<Variable>>& source_variables() const { return m_variables; }

private:
    ConstraintSourceInstances(const Compiler& compiler, std::string constraint_name);

    const Compiler* m_compiler;
    std::string m_name;
    std::optional<std::vector<Variable>> m_variables;
    //! The variables' names, as each instance's binding holds them.
    std::vector<Symbol> m_names;
    std::shared_ptr<const BinderPattern> m_pattern;
    std::shared_ptr<const typing::TypingEnv> m_context;
    //! Without variables: the one instance's subscripts until it is pulled.
    std::optional<ConstraintSubscript> m_single;
    //! A family's elements, the position of the next one, and the buffer
    //! its subscripts are looked up from.
    ValueStreamPtr m_elements;
    uint64_t m_position = 0;
    ConstraintSubscript m_subscript;
    //! The ids of the name's instances.
    ConstraintNamespace::Finder m_ids;
};

//! What typing a family source's domain and pattern makes: it reads the
//! declarations alone, never the data, so it holds for every compiler built
//! from the same declarations.
struct FamilySourceTyping {
    //! The domain as a typed stream expression, lowered: each evaluation
    //! (one per compile) takes the module as it is.
    ir::LoweredModule domain;
    std::vector<ConstraintSourceInstances::Variable> variables;
    std::shared_ptr<const BinderPattern> pattern;
    //! The declared names with the variables entered: every instance's context.
    std::shared_ptr<const typing::TypingEnv> context;
};

//! The stream of `source`'s instances; `compiler` must outlive it. A family's
//! domain is converted, typed, matched against its pattern and evaluated
//! here; its elements are read as the stream is pulled. `declared`, when
//! given, is the environment of the compiler's declared names
//! (declared_typing_env), which the streams of many sources then share
//! instead of each making its own. With `typing`, a family's typing is
//! taken from there when it holds one (made for the same declarations),
//! else made and put there; the domain is evaluated either way. With
//! `values`, a family's domain reads the names through it rather than through
//! the compiler's own source.
Result<std::unique_ptr<ConstraintSourceInstances>, CompilerError> iter_constraint_source_instances(
    const Compiler& compiler, const engine::ConstraintSource& source,
    const std::shared_ptr<const typing::TypingEnv>& declared = nullptr,
    std::shared_ptr<const FamilySourceTyping>* typing = nullptr,
    std::shared_ptr<const FreeVariableSource> values = nullptr);

//! The typing environment of the compiler's declared names, made once for a
//! caller that iterates the instances of many sources.
std::shared_ptr<const typing::TypingEnv> declared_typing_env(const Compiler& compiler);

//! The error of an instance that `name` does not have: ConstraintOutOfDomain
//! with the subscript's text.
CompilerError constraint_out_of_domain(const std::string& name, const ConstraintSubscript& subscript);

}  // namespace tovelin::compiler
