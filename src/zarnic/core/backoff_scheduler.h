// zarnic/core/backoff_scheduler.h - the back-off scheduler.
//
// A rule applies all its matches while their number stays within its limit; a
// rule with more matches gets none applied and is banned for a number of its
// own filterings, and every ban doubles both its limit and its next ban. When
// an iteration changes nothing while rules are banned, `can_stop` shortens
// every ban by the same amount, releasing the rules closest to their end, and
// the run goes on. Per-rule records are kept for the scheduler's whole life.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/flat_hash.h"

#include "zarnic/core/scheduler.h"

namespace tovelin::zarnic::core {

//! `value` shifted left by `bits`; bits shifted out of the word are lost, and
//! a shift by 64 or more gives all ones (0 stays 0).
uint64_t backoff_shift(uint64_t value, uint64_t bits);

struct BackoffRuleState {
    uint64_t iteration = 0;
    uint64_t times_applied = 0;
    uint64_t banned_until = 0;
    uint64_t times_banned = 0;
    uint64_t match_limit = 0;
    uint64_t ban_length = 0;
};

class BackoffScheduler final : public Scheduler {
public:
    static constexpr uint64_t kDefaultMatchLimit = 1000;
    static constexpr uint64_t kDefaultBanLength = 5;

    BackoffScheduler(uint64_t match_limit = kDefaultMatchLimit, uint64_t ban_length = kDefaultBanLength)
        : m_match_limit(match_limit), m_ban_length(ban_length) {}

    std::unique_ptr<Scheduler> clone_box() const override { return std::make_unique<BackoffScheduler>(*this); }
    bool can_stop(std::span<const std::string_view> rules, std::string_view ruleset) override;
    bool filter_matches(std::string_view rule, std::string_view ruleset, Matches& matches) override;
    //! The rule's limit as `later` more bans would leave it: no filtering
    //! until then chooses from a larger batch.
    uint64_t most_chosen(std::string_view rule, uint64_t later) const override;
    //! A rule's matches are chosen all or none by their number alone.
    bool reads_match_values() const override { return false; }

    uint64_t match_limit() const { return m_match_limit; }
    uint64_t ban_length() const { return m_ban_length; }
    //! The rule's record, or null before its first filtering.
    const BackoffRuleState* state(std::string_view rule) const;
    size_t record_count() const { return m_states.size(); }

private:
    static constexpr size_t kNoPlace = SIZE_MAX;
    struct Record {
        std::string rule;
        BackoffRuleState state;
    };
    //! The place of the rule's record in m_states, or kNoPlace. A step asks
    //! for its rules in the order it lists them, each step alike: the record
    //! after the last one found is tried first, by name, before the hash.
    size_t place(std::string_view rule) const;

    //! In the order the rules were first filtered.
    std::vector<Record> m_states;
    //! By rule name, the place of its record.
    FlatHashMap<std::string, uint32_t> m_places;
    //! Where place() looks first. Lookups move it, const ones too: like its
    //! filterings, a scheduler's lookups come from one thread at a time.
    mutable size_t m_next = 0;
    uint64_t m_match_limit;
    uint64_t m_ban_length;
};

}  // namespace tovelin::zarnic::core
