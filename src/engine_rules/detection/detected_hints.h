// engine_rules/detection/detected_hints.h - reading the detected hints back
// out of a detection engine.
//
// After the schedule has run, one print of the relation hint_detected (at most
// `max_hints` rows) yields the hints. The outputs are kept, and the hints are
// decoded one at a time as the caller pulls them, in the engine's row order
// (or the rows are listed, their terms built a block at a time as they are
// pulled, while the engine stands: the same terms, the same hints); a
// row whose term does not decode is skipped, so fewer than `max_hints` hints
// may come out. A row that names the same constraint sources (and big-M
// instances) and the same parts of a union of variables as an earlier row,
// grouped or ordered otherwise, is the same hint and is skipped too: each
// hint comes out once. A hint's constraint sources leave out the instances that name
// a variable bound inside detection (a family's rule matching the generic
// member of a family) when other sources remain: those name no member of any
// constraint. Nothing refers to the engine once the print has run, or every
// row of the listing is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "engine_rules/detection/hint_types.h"
#include "engine_rules/rule_helpers.h"

namespace tovelin::engine {

class HintIdentities;

//! Runs (print-function hint_detected [max_hints]) and returns its outputs.
EngineRunResult print_detected_hints(zarnic::core::EGraph& egraph, std::optional<uint64_t> max_hints);
//! The rows that print_detected_hints lists, their terms not built yet.
Result<zarnic::core::OwnedListing, zarnic::core::EngineError> open_detected_hints(zarnic::core::EGraph& egraph,
                                                                                 std::optional<uint64_t> max_hints);

//! How many rows of a listing DetectedHints builds the terms of at a time,
//! as the hints are pulled (0: every row at the first pull); returns the
//! setting before (checks compare blocks of a few rows with one).
size_t set_hint_rebuild_chunk(size_t rows);
size_t hint_rebuild_chunk();

//! The hints in the outputs of print_detected_hints. Only a listing of the
//! function hint_detected contributes rows, and of those only applications
//! of hint_detected to one argument.
class DetectedHints {
public:
    explicit DetectedHints(std::vector<zarnic::core::CommandOutput> outputs);
    //! The hints of the rows of `listing`, a listing of hint_detected, whose
    //! terms are built hint_rebuild_chunk() rows at a time as the hints are
    //! pulled: the engine it lists stands unchanged until every row is built,
    //! and each pull that builds rows first polls the thread's cancellation.
    explicit DetectedHints(zarnic::core::OwnedListing listing);
    DetectedHints(DetectedHints&&) noexcept;
    DetectedHints& operator=(DetectedHints&&) noexcept;
    ~DetectedHints();

    //! The next hint that decodes; none once every row has been examined (and
    //! from then on).
    std::optional<ConstraintHint> next();
    //! Reads and drops up to `n` hints as next() gives them; 0 when `n` came
    //! out, else how many were missing. Rows that do not decode do not count.
    uint64_t advance_by(uint64_t n);
    //! The hint after `n` others are dropped; none when the rows ran out first.
    std::optional<ConstraintHint> nth(uint64_t n);

    //! The rows not yet examined in the open listing, once every output has
    //! been opened; none before (there is no lower bound beyond zero).
    std::optional<size_t> upper_bound() const;

private:
    //! The hint of one row of `dag`, none when the row gives none.
    std::optional<ConstraintHint> decode_row(const zarnic::TermDag& dag, zarnic::TermId row);

    std::vector<zarnic::core::CommandOutput> m_outputs;
    size_t m_output = 0;  //!< the output being read
    size_t m_row = 0;     //!< the next row of that output
    //! The identities of the hints given out of the open listing.
    std::unique_ptr<HintIdentities> m_seen;
    //! The decoder of the open listing's expressions, shared by its hints.
    std::unique_ptr<DetectionExprDecoder> m_exprs;
    //! The listing read in place of the outputs, when there is one, and
    //! how many of its rows are built at a time.
    zarnic::core::OwnedListing m_listing;
    size_t m_chunk = 0;
};

}  // namespace tovelin::engine
