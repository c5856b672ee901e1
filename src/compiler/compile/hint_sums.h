// compiler/compile/hint_sums.h - the decision variables and big-M constraints
// that a detected hint names, as ids of this compiler.
//
// Detection names the variables of a hint symbolically (x[i], the sum over a
// comprehension of x[i], x.sum(), unions of those) and the big-M constraints
// of an SOS1 hint likewise (c[i], families, unions, none). Each goes through
// four forms: converted into model expressions (BinarySumExpr,
// BigMInstances), typed against the declarations and the variables of the
// hint's constraint (ir::TypedVariableSet, ir::TypedConstraintInstances),
// lowered into an IR module (ir::LoweredVariableSet,
// ir::LoweredConstraintInstances) and evaluated under the values of one
// instance of that constraint into sorted, duplicate-free id lists.
//
// The converted forms keep the variables of a family free, under the names
// their comprehension binds; typing closes each family body over them, and
// abstract_vars closes a typed form over the hint constraint's own variables,
// whose values evaluation then reads from its environment. Unions nest as
// deep as a sum has terms: every walk here moves to fresh stack room when the
// thread's runs low, and the trees are freed without recursion.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "ast/phase_aliases.h"
#include "common/result.h"
#include "common/symbol.h"
#include "compiler/eval/eval_context.h"
#include "compiler/ir/lower_structures.h"
#include "compiler/values/compiler_error.h"
#include "engine_rules/conversion/from_term.h"
#include "engine_rules/detection/hint_types.h"
#include "ast/zarnic_conversion_error.h"
#include "typing/type_error.h"
#include "typing/typing_env.h"

namespace tovelin::compiler {

class Compiler;

//! The variables of a hint in model expressions.
struct BinarySumExpr {
    //! A whole variable by name.
    struct Var {
        Symbol name;
    };
    //! One element of a variable.
    struct SubscriptedVar {
        Symbol name;
        std::vector<UExprBox> subscripts;
    };
    struct Union {
        ir::StructurePtr<BinarySumExpr> left;
        ir::StructurePtr<BinarySumExpr> right;
    };
    //! Every element of the variable `name`.
    struct Stream {
        Symbol name;
    };
    //! `body` for each element of the comprehension, whose names are free in `body`.
    struct Family {
        engine::ComprehensionBinder comprehension;
        ir::StructurePtr<BinarySumExpr> body;
    };
    std::variant<Var, SubscriptedVar, Union, Stream, Family> node;
};

//! The big-M constraints of an SOS1 hint in model expressions.
struct BigMInstances {
    //! The constraint `name` at the given subscripts (none for a single constraint).
    struct Instance {
        Symbol name;
        std::vector<UExprBox> subscripts;
    };
    struct Union {
        ir::StructurePtr<BigMInstances> left;
        ir::StructurePtr<BigMInstances> right;
    };
    struct Family {
        engine::ComprehensionBinder comprehension;
        ir::StructurePtr<BigMInstances> body;
    };
    struct Empty {};
    std::variant<Instance, Union, Family, Empty> node;
};

//! The model form of a detected variable set; the first term without one ends it.
Result<BinarySumExpr, engine::ZarnicConversionError> binary_sum_from_variables(const engine::Variables& variables);
//! The model form of a detected set of big-M constraints.
Result<BigMInstances, engine::ZarnicConversionError> big_m_instances_from_detection(
    const engine::ConstraintInstances& instances);

//! Types a variable set in `env` (declared names and the hint constraint's
//! variables). A variable missing from `env` is UnboundVariable; a family's
//! domain is iterated as a stream and its pattern matched against the
//! elements; the family's names are entered while its body is typed and
//! removed afterwards (entries they hid come back). A stream needs no typing.
typing::TypingResult<ir::TypedVariableSet> infer_binary_sum(const BinarySumExpr& sum, typing::TypingEnv& env);
//! The same for big-M constraints: each subscript is inferred; the constraint
//! names are looked up when evaluating. A family domain that is not a stream
//! is TypeMismatch "stream".
typing::TypingResult<ir::TypedConstraintInstances> infer_big_m_instances(const BigMInstances& instances,
                                                                         typing::TypingEnv& env);

//! The typed forms with the free variables `names` made bound variables of
//! binder `level` (position in `names` = slot); a family body is one level deeper.
ir::TypedVariableSet abstract_vars(const ir::TypedVariableSet& sum, uint64_t level, std::span<const Symbol> names);
ir::TypedConstraintInstances abstract_vars(const ir::TypedConstraintInstances& instances, uint64_t level,
                                           std::span<const Symbol> names);

//! What the instances of one hint share while they are evaluated: the
//! elements of each family domain that reads no bound variable (so that every
//! instance iterates the same ones), evaluated by the first instance that
//! iterates it and kept as the values the family's pattern binds; and the
//! decision variable that a family's element plainly names. Entries are keyed
//! by the family of the lowered form, which must outlive the cache.
class FamilyDomainCache {
public:
    FamilyDomainCache();
    ~FamilyDomainCache();
    FamilyDomainCache(FamilyDomainCache&&) noexcept;
    FamilyDomainCache& operator=(FamilyDomainCache&&) noexcept;

    struct Entry;
    //! The entry of `family`, made empty (nothing evaluated) when absent.
    Entry& entry(const void* family);

private:
    std::vector<std::unique_ptr<Entry>> m_entries;
};

//! Adds the ids of the variables of `sum` under `env` to `ids`, unsorted. A
//! variable or element must evaluate to one decision variable (else
//! Impossible "Expected compiler to evaluate {text} to a decision variable"),
//! except that a fixed element, which evaluates to its constant, ends the walk
//! with false: the set then has no ids for all of its variables. An
//! expression counts only when it is one decision variable; a stream adds
//! every element of its variable (DVarNamespaceError for an unknown name).
//! The first failure ends it. With a `cache`, the domains it keeps are
//! evaluated once for every call that passes it (with the same `ctx`).
Result<bool, CompilerError> collect_binary_sum_variables(const EvalContextPtr& ctx, const Compiler& compiler,
                                                         const ir::LoweredVariableSet& sum, const EvalEnv& env,
                                                         std::vector<uint64_t>& ids,
                                                         FamilyDomainCache* cache = nullptr);
//! The ids of `sum` under `env` in `ids` (emptied first, its storage kept
//! for the next call), ascending; false when it names a fixed element or one
//! variable more than once (a sum with a coefficient of 2 or more, such as
//! x + x, is no sum of distinct binaries), `ids` then holding no set.
Result<bool, CompilerError> eval_binary_sum(const EvalContextPtr& ctx, const Compiler& compiler,
                                            const ir::LoweredVariableSet& sum, const EvalEnv& env,
                                            std::vector<uint64_t>& ids, FamilyDomainCache* cache = nullptr);
//! Adds the ids of the big-M constraints under `env` to `ids`, unsorted. A
//! constraint the compiler has not defined at those subscripts is
//! ConstraintNamespaceError UnknownName; any failure ends it.
Result<void, CompilerError> eval_big_m_instances(const EvalContextPtr& ctx, const Compiler& compiler,
                                                 const ir::LoweredConstraintInstances& instances, const EvalEnv& env,
                                                 std::vector<uint64_t>& ids, FamilyDomainCache* cache = nullptr);

//! Sorts `ids` and drops repeated ones.
void sort_unique_ids(std::vector<uint64_t>& ids);

}  // namespace tovelin::compiler
