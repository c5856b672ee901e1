// zarnic/core/name_registry.h - the names a program has declared, against shadowing.
//
// A declared name (sort, function, rule set, top-level let) may not be declared
// again, and a variable of a rule or check may not take a declared name or the
// name of a global. The variables of a rule or check are checked against the
// registry and against each other but never entered, and what the command
// inside a fail would declare is only checked: no check copies the registry,
// and the little it allocates (flat vectors) stays walkable when an
// allocation fails.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/flat_hash.h"

#include "common/result.h"
#include "common/rule_span.h"
#include "zarnic/core/engine_error.h"
#include "zarnic/core/resolved.h"

namespace tovelin::zarnic::core {

namespace detail {
struct BoundName;
}

class NameRegistry {
public:
    //! Checks one resolved command and registers what it declares; Shadowing on a conflict.
    Result<void, EngineError> check_command_names(const ResolvedNCommand& command);

    Result<void, EngineError> declare_name(const std::string& name, const RuleSpan& span);
    //! A variable bound by a query or a let: checked against the globals, then declared.
    Result<void, EngineError> check_pattern_variable(const std::string& name, const RuleSpan& span);
    //! Records a global (a name starting with "$") under its name without the "$".
    void record_global(const std::string& name, const RuleSpan& span);

    bool is_declared(const std::string& name) const { return m_declared.contains(name); }

private:
    //! Shadowing if `name` is a global (with or without its "$") or declared.
    Result<void, EngineError> check_unbound(std::string_view name, const RuleSpan& span) const;
    //! Shadowing if `name` is declared.
    Result<void, EngineError> check_undeclared(std::string_view name, const RuleSpan& span) const;
    //! The names a rule or check binds, in order: the first occurrence of each
    //! is checked against the registry, a let spelled like an earlier name
    //! shadows it.
    Result<void, EngineError> check_bound_names(const std::vector<detail::BoundName>& names) const;

    FlatHashMap<std::string, RuleSpan> m_declared;
    FlatHashMap<std::string, std::pair<std::string, RuleSpan>> m_globals;
};

}  // namespace tovelin::zarnic::core
