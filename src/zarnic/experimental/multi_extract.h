// zarnic/experimental/multi_extract.h - variants of several values at once.
//
// (multi-extract N E1 ... Ek) extracts up to N variants of each value under the
// cost-table model into one term store and prints them as one list per value:
//   (
//      (
//         term
//      )
//   )
#pragma once

#include <memory>
#include <vector>

#include "zarnic/core/egraph.h"
#include "zarnic/core/term_dag.h"

namespace tovelin::zarnic::experimental {

class MultiExtractOutput final : public core::CustomOutput {
public:
    MultiExtractOutput(std::shared_ptr<const TermDag> termdag, std::vector<std::vector<TermId>> terms)
        : termdag(std::move(termdag)), terms(std::move(terms)) {}
    std::string text() const override;
    //! MultiExtractOutput { termdag: TermDag { nodes: [...] }, terms: [[id, ...], ...] }
    std::string debug() const override;

    std::shared_ptr<const TermDag> termdag;
    std::vector<std::vector<TermId>> terms;  //!< per expression, in argument order
};

std::shared_ptr<core::CommandHandler> make_multi_extract_command();

}  // namespace tovelin::zarnic::experimental
