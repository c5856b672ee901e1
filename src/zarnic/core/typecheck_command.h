// zarnic/core/typecheck_command.h - type checking of normalized commands.
//
// Each command is checked against the engine's type information and turned
// into its resolved form; declarations (sorts, functions, globals) are entered
// so that later commands see them. A command rejected here records nothing;
// nothing is rolled back for the commands before it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/flat_hash.h"

#include "common/result.h"
#include "zarnic/core/resolved.h"
#include "zarnic/frontend/symbol_gen.h"

namespace tovelin::zarnic::core {

//! The names of the proof sort and of its congruence, transitivity, symmetry and
//! normal-form constructors.
struct ProofSortNames {
    std::string sort;
    std::string congr;
    std::string trans;
    std::string sym;
    std::string normalize;
};

//! What sort declarations record about a sort for the proof encoding.
struct SortRecords {
    FlatHashMap<std::string, std::string> uf_constructors;
    FlatHashMap<std::string, std::string> uf_index_functions;
    FlatHashMap<std::string, std::string> proof_functions;
    std::optional<ProofSortNames> proof_sort_names;
};

//! Enters a new sort: the engine registers its value type, adds it to the type
//! information (SortAlreadyBound on a taken name) and registers its primitives.
using AddSortFn = std::function<Result<void, TypeError>(SortRef sort, const RuleSpan& span)>;
//! Registers the rebuild primitives a container sort's declaration names.
using AddContainerRebuildFn = std::function<void(const ContainerRebuildSpec& spec, const SortRef& sort)>;

//! The parts of the engine that command type checking reads and writes.
struct CommandTypechecker {
    TypeInfo& type_info;
    SymbolGen& symbols;
    SortRecords& sort_records;
    bool& prefix_warning_given;  //!< one warning about the "$" rule per engine
    bool seminaive = true;
    bool strict_mode = false;
    AddSortFn add_sort;  //!< empty: TypeInfo::add_sort alone
    AddContainerRebuildFn add_container_rebuild;  //!< empty: nothing is registered
};

Result<ResolvedNCommand, TypeError> typecheck_command(CommandTypechecker& tc, const NCommand& command);
//! The commands in order; the first error stops (earlier declarations stay).
Result<std::vector<ResolvedNCommand>, TypeError> typecheck_program(CommandTypechecker& tc,
                                                                   const std::vector<NCommand>& commands);

//! A global's name must start with "$": an error in strict mode, otherwise one
//! warning per engine.
Result<void, TypeError> check_global_name_prefix(CommandTypechecker& tc, const RuleSpan& span, const std::string& name);
//! Any other variable must not start with "$"; same treatment.
Result<void, TypeError> check_non_global_prefix(CommandTypechecker& tc, const RuleSpan& span, const ResolvedVar& var);

}  // namespace tovelin::zarnic::core
