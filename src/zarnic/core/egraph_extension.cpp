// zarnic/core/egraph_extension.cpp - extension state, table access for code
// outside the rule language, and user-defined commands.
#include <mutex>
#include <shared_mutex>

#include "common/internal_error.h"
#include "zarnic/core/egraph.h"
#include "zarnic/core/exec_context.h"

namespace tovelin::zarnic::core {

void EGraph::throw_extension_state_type() {
    throw InternalError("extension state entry must have the requested type");
}

void EGraph::with_exec_context(absl::FunctionRef<void(ExecContext&)> op, bool flush) {
    bool changed = false;
    {
        const bridge::FunctionRegistry& registry = *m_backend->registry();
        std::shared_lock lock(registry.lock);
        // The state's staged writes stay in the database's buffers when it is dropped.
        ExecutionState state = m_backend->db().new_state();
        ExecContext ctx(state, &registry.functions, PrimitiveContext::Read);
        op(ctx);
        changed = state.changed();
    }
    if (flush && changed) m_backend->flush_updates();
}

Result<void, EngineError> EGraph::add_command(std::string name, std::shared_ptr<CommandHandler> handler) {
    if (m_commands.contains(name) || m_functions.contains(name) || !m_type_info.primitives(name).empty()) {
        return Err(EngineError(engine_errors::CommandAlreadyExists{{std::move(name), RuleSpan::host(__FILE__, __LINE__, 9)}}));
    }
    m_parser.add_user_defined(name);
    m_commands.emplace(std::move(name), std::move(handler));
    return {};
}

Result<std::vector<CommandOutput>, EngineError> EGraph::run_user_command(const UserDefinedCommand& command) {
    auto it = m_commands.find(command.name);
    if (it == m_commands.end()) {
        return Err(EngineError(engine_errors::NotFound{"Unrecognized user-defined command: " + command.name}));
    }
    // The handler may change the command map; this reference keeps it alive.
    std::shared_ptr<CommandHandler> handler = it->second;
    return handler->run(*this, command.args);
}

}  // namespace tovelin::zarnic::core
