// zarnic/core/command_output.h - what a command of the rule language hands back.
//
// The outputs of `print-size`, `extract`, `run` and the other reporting
// commands, and of commands that extensions add. Code outside the engine reads
// them through the engine's interface (interface.h), which returns them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zarnic/core/run_report.h"
#include "zarnic/frontend/command.h"

namespace tovelin::zarnic {
class TermDag;
using TermId = uint32_t;
}  // namespace tovelin::zarnic

namespace tovelin::zarnic::core {

struct ExistenceProof;
struct FunctionRecord;

//! An output object of a user-defined command; its text is its printed form.
class CustomOutput {
public:
    virtual ~CustomOutput() = default;
    virtual std::string text() const = 0;
    //! The diagnostic form (`Name { field: value, ... }`) shown in internal
    //! failures and logs; an output without fields of its own shows its text quoted.
    virtual std::string debug() const;
};

//! What a command hands back.
struct CommandOutput {
    enum class Kind : uint8_t {
        FunctionSize,
        AllFunctionSizes,
        ExtractedBest,
        ExtractedVariants,
        OverallReport,
        FunctionTable,
        ScheduleReport,
        UserOutput,
        Proof
    };
    Kind kind = Kind::FunctionSize;
    size_t size = 0;                                     //!< FunctionSize
    std::vector<std::pair<std::string, size_t>> sizes;  //!< AllFunctionSizes, sorted by name
    RunReport report;                                    //!< OverallReport, ScheduleReport
    std::shared_ptr<const CustomOutput> user;            //!< UserOutput
    std::shared_ptr<const ExistenceProof> proof;         //!< Proof
    //! The terms of ExtractedBest, ExtractedVariants and FunctionTable.
    std::shared_ptr<const TermDag> termdag;
    uint64_t cost = 0;                                   //!< ExtractedBest
    TermId term = 0;                                     //!< ExtractedBest
    std::vector<TermId> terms;                           //!< ExtractedVariants
    //! FunctionTable: the function, (row term, output term) pairs and the mode.
    std::shared_ptr<const FunctionRecord> function;
    std::vector<std::pair<TermId, TermId>> rows;
    PrintFunctionMode mode = PrintFunctionMode::Default;

    //! The printed form. A table in CSV mode whose text is not valid UTF-8
    //! cannot be printed (InternalError).
    std::string text() const;
};

//! The text of a FunctionTable output: one "   row -> output" line per row in
//! brackets, or CSV records.
std::string function_table_text(const CommandOutput& out);

}  // namespace tovelin::zarnic::core
