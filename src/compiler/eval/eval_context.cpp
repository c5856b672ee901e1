/*
 * Builds what an evaluation reads from: chained frames of bound values, and a context joining
 * module, free variable source, value cache and filter indexes. Free variable lookups try the
 * cache slot first and fill it once computed. Later lookups under that context reuse the value.
 */
#include "compiler/eval/eval_context.h"

#include "common/internal_error.h"
#include "compiler/eval/filter_index.h"
#include "model/parameters/instance_value.h"

namespace tovelin::compiler {

Result<std::shared_ptr<const model::CategoryLabelDef>, CompilerError> FreeVariableSource::category_label(
    Symbol name) const {
    return Err(compiler_error(
        model::NamespaceError{model::NamespaceError::UndefinedCategoryLabel{name, {}}}));
}

// Unlinks ancestors in a loop; letting each frame destroy its parent would recurse once per frame
// and could exhaust the stack.
EnvFrame::~EnvFrame() {
    EvalEnv next = std::move(parent);
    // If A's parent is B and B's is C, also held elsewhere, destroying A frees B and stops at C.
    while (next && next.use_count() == 1) {
        // The last holder of `next`: take its parent before it goes.
        EvalEnv after = std::move(const_cast<EnvFrame&>(*next).parent);
        next = std::move(after);
    }
}

EvalEnv push_env_frame(EvalEnv parent, std::vector<EvalValue> values) {
    return std::make_shared<const EnvFrame>(EnvFrame{std::move(values), std::move(parent)});
}

const EvalValue* ValueCache::get(ir::NodeId node) const {
    if (node >= m_slots.size()) throw InternalError("internal error: value cache slot out of bounds");
    const auto& slot = m_slots[node];
    return slot ? &*slot : nullptr;
}

const EvalValue& ValueCache::fill(ir::NodeId node, EvalValue value) {
    if (node >= m_slots.size()) throw InternalError("internal error: value cache slot out of bounds");
    auto& slot = m_slots[node];
    // A filled slot keeps its first value, so pointers already handed out stay valid.
    if (!slot) slot.emplace(std::move(value));
    return *slot;
}

EvalContextPtr make_eval_context(std::shared_ptr<const FreeVariableSource> compiler,
                                 std::shared_ptr<const ir::IrModule> module) {
    // Both caches are built before the moves below empty `module` and `compiler`.
    auto cache = std::make_shared<ValueCache>(module->node_count());
    auto indices = std::make_shared<FilterIndexCache>(compiler != nullptr ? compiler->shared_indexes() : nullptr);
    return std::make_shared<const EvalContext>(
        EvalContext{std::move(compiler), std::move(module), std::move(cache), std::move(indices)});
}

}  // namespace tovelin::compiler
