// compiler/eval/eval_context.h - what every evaluation step of one IR module sees.
//
// A context pairs the frozen module with the source of its free variables and
// a cache with one slot per node, so that a free variable (possibly a large
// instance array) is computed once however often, and in however many roots of
// the module, it occurs. Contexts are shared: a lambda value made during the
// evaluation keeps its context alive after the evaluation has returned.
// Bound variables live in an environment of immutable frames, one per binder,
// innermost first.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"
#include "common/symbol.h"
#include "compiler/ir/ir_module.h"
#include "compiler/values/eval_value.h"

namespace tovelin::model {
struct CategoryLabelDef;
}

namespace tovelin::compiler {

class SharedIndexes;

//! The result of evaluating one node: a value, or a failure with its frames.
using EvalResult = Result<EvalValue, CompilerError>;

//! Where the values of free variables come from: the compiler's declarations
//! and instance data.
class FreeVariableSource {
public:
    virtual ~FreeVariableSource() = default;
    //! The value of the declaration named `name`, or the failure to produce it.
    virtual EvalResult free_variable_value(Symbol name) const = 0;
    //! The labels of the category label named `name`, or NamespaceError
    //! (UndefinedCategoryLabel) naming the category labels there are. A source
    //! without category labels has none.
    virtual Result<std::shared_ptr<const model::CategoryLabelDef>, CompilerError> category_label(Symbol name) const;
    //! The indexes that the contexts over this source share (the same for
    //! every source of one compile); null when each context keeps its own.
    virtual std::shared_ptr<SharedIndexes> shared_indexes() const { return nullptr; }
};

struct EnvFrame;
//! The bound-variable environment: empty (null) or the innermost frame.
using EvalEnv = std::shared_ptr<const EnvFrame>;

//! The values one binder introduced, in the binder's order, and the enclosing environment.
struct EnvFrame {
    std::vector<EvalValue> values;
    EvalEnv parent;

    //! Releases the chain of enclosing frames that only this frame holds
    //! without recursion: nested binders make chains as deep as the source.
    ~EnvFrame();
};

//! `values` as a new innermost frame around `parent`.
EvalEnv push_env_frame(EvalEnv parent, std::vector<EvalValue> values);

//! One set-once slot per node of a module.
class ValueCache {
public:
    explicit ValueCache(size_t slots) : m_slots(slots) {}
    size_t size() const { return m_slots.size(); }
    //! The stored value of `node`, or null when the slot is empty.
    const EvalValue* get(ir::NodeId node) const;
    //! Stores `value` unless the slot is already filled; returns the stored value.
    const EvalValue& fill(ir::NodeId node, EvalValue value);

private:
    std::vector<std::optional<EvalValue>> m_slots;
};

class FilterIndexCache;

struct EvalContext {
    std::shared_ptr<const FreeVariableSource> compiler;
    std::shared_ptr<const ir::IrModule> module;
    std::shared_ptr<ValueCache> value_cache;
    //! Filters read through an index (compiler/eval/filter_index.h), built once per
    //! context, over the indexes of the data the compile's contexts share.
    std::shared_ptr<FilterIndexCache> filter_indices;
};
using EvalContextPtr = std::shared_ptr<const EvalContext>;

//! A context over `module` with an empty cache slot for each of its nodes.
EvalContextPtr make_eval_context(std::shared_ptr<const FreeVariableSource> compiler,
                                 std::shared_ptr<const ir::IrModule> module);

}  // namespace tovelin::compiler
