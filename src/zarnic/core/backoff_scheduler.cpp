// zarnic/core/backoff_scheduler.cpp - bans, their growth and their fast-forward.
#include "zarnic/core/backoff_scheduler.h"

#include <limits>
#include <vector>

#include <fmt/format.h>

#include "common/internal_error.h"
#include "common/logging.h"

namespace tovelin::zarnic::core {

namespace {

// Decides per rule whether a batch of matches is applied whole or not at all, banning rules whose
// batches are too large. filter_matches does the counting and creates or updates the rule's
// record; can_stop shortens the bans when a run would otherwise end; most_chosen predicts a limit
// without changing any record. All of them find records through place(), which moves a shared
// cursor even in const calls. Time is counted per rule, in its own filterings, so ban ends of
// different rules are comparable only as remaining distances.
constexpr std::string_view kBackoffLogTarget = "zarnic_experimental::scheduling::schedulers";
constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();

// Testing against `kAllOnes - b` detects the overflow before it can happen.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kAllOnes - b ? kAllOnes : a + b; }

absl::string_view key(std::string_view s) { return absl::string_view(s.data(), s.size()); }

}  // namespace

uint64_t backoff_shift(uint64_t value, uint64_t bits) {
    // Shifting a 64-bit word by 64 or more is undefined in C++, so those counts are answered here.
    if (bits >= 64) return value == 0 ? 0 : kAllOnes;
    return value << bits;
}

size_t BackoffScheduler::place(std::string_view rule) const {
    // After a pass over rules A, B, C the cursor stands past the end, so the next A goes through
    // the hash and sets it back to B; B and C are then found by name alone.
    if (m_next < m_states.size() && m_states[m_next].rule == rule) return m_next++;
    auto it = m_places.find(key(rule));
    if (it == m_places.end()) return kNoPlace;
    m_next = size_t(it->second) + 1;
    return it->second;
}

const BackoffRuleState* BackoffScheduler::state(std::string_view rule) const {
    const size_t at = place(rule);
    // The pointer leads into a vector, so it holds only until filter_matches adds a record for a
    // new rule.
    return at == kNoPlace ? nullptr : &m_states[at].state;
}

uint64_t BackoffScheduler::most_chosen(std::string_view rule, uint64_t later) const {
    // Each filtering bans at most once, and every ban doubles the limit. A
    // limit whose doubling loses bits is no longer the largest one: then no
    // batch is too large.
    const BackoffRuleState* s = state(rule);
    const uint64_t limit = s == nullptr ? m_match_limit : s->match_limit;
    const uint64_t bits = saturating_add(s == nullptr ? 0 : s->times_banned, later);
    // Returning for zero bits also keeps `64 - bits` below 64 in the next test. With a limit of
    // 1000, one past ban and `later` 2, bits is 3 and the result 8000.
    if (limit == 0 || bits == 0) return limit;
    if (bits >= 64 || (limit >> (64 - bits)) != 0) return kAllOnes;
    return limit << bits;
}

bool BackoffScheduler::filter_matches(std::string_view rule, std::string_view, Matches& matches) {
    // A rule filtered before is found without making a key of its name.
    size_t at = place(rule);
    if (at == kNoPlace) {
        at = m_states.size();
        m_places.try_emplace(std::string(rule), static_cast<uint32_t>(at));
        m_states.push_back(Record{std::string(rule), BackoffRuleState{}});
        m_states.back().state.match_limit = m_match_limit;
        m_states.back().state.ban_length = m_ban_length;
        m_next = at + 1;
    }
    BackoffRuleState& s = m_states[at].state;
    // Skipped filterings count too; this is what lets a ban run out.
    s.iteration += 1;
    if (s.iteration < s.banned_until) {
        if (log_enabled(LogLevel::Debug)) {
            log_record(LogLevel::Debug, kBackoffLogTarget,
                       fmt::format("Skipping {} ({}-{}), banned until {}...", rule, s.times_applied, s.times_banned,
                                   s.banned_until));
        }
        return false;
    }
    // Threshold and ban length both use the ban count before it is raised. With limit 1000 and ban
    // length 5, 1500 matches at iteration 1 ban the rule until 6: filterings 2 to 5 are skipped,
    // and the sixth is judged against 2000.
    const uint64_t threshold = backoff_shift(s.match_limit, s.times_banned);
    const uint64_t count = matches.match_count();
    if (count > threshold) {
        const uint64_t ban = backoff_shift(s.ban_length, s.times_banned);
        s.times_banned += 1;
        // A ban that would end past the last iteration number ends there.
        s.banned_until = saturating_add(s.iteration, ban);
        if (log_enabled(LogLevel::Info)) {
            log_record(LogLevel::Info, kBackoffLogTarget,
                       fmt::format("Banning {} ({}-{}) for {} iters: {} < {}", rule, s.times_applied, s.times_banned,
                                   ban, threshold, count));
        }
        return false;
    }
    s.times_applied += 1;
    if (log_enabled(LogLevel::Debug)) {
        log_record(LogLevel::Debug, kBackoffLogTarget,
                   fmt::format("Choosing all matches for {} ({}-{})", rule, s.times_applied, s.times_banned));
    }
    matches.choose_all();
    return true;
}

bool BackoffScheduler::can_stop(std::span<const std::string_view> rules, std::string_view) {
    // The record pointers stay valid throughout, because nothing here adds to m_states.
    std::vector<std::pair<std::string_view, BackoffRuleState*>> banned;
    for (std::string_view name : rules) {
        const size_t at = place(name);
        // A rule without a record has never been filtered, so it is not banned.
        if (at == kNoPlace) continue;
        BackoffRuleState* s = &m_states[at].state;
        if (s->iteration >= s->banned_until) continue;
        // A rule listed twice (through two members of a combined set) counts once.
        bool seen = false;
        for (const auto& b : banned) seen = seen || b.second == s;
        if (!seen) banned.emplace_back(name, s);
    }
    if (banned.empty()) return true;
    // The shortest remaining ban is the largest step that carries no rule past its end. With 4 and
    // 1 filterings remaining, d is 1: the second rule is released and the first keeps 3.
    uint64_t d = kAllOnes;
    for (const auto& [name, s] : banned) {
        TOVELIN_ASSERT(s->banned_until >= s->iteration, "assertion failed: s.banned_until >= s.iteration");
        d = std::min(d, s->banned_until - s->iteration);
    }
    std::vector<std::string_view> released;
    for (const auto& [name, s] : banned) {
        s->banned_until -= d;
        // Equality is enough for release, since the next filtering raises `iteration` before
        // comparing. The ban count is kept, so the rule returns with its raised limit.
        if (s->banned_until == s->iteration) released.push_back(name);
    }
    TOVELIN_ASSERT(!released.empty(), "assertion failed: !unbanned.is_empty()");
    if (log_enabled(LogLevel::Info)) {
        log_record(LogLevel::Info, kBackoffLogTarget,
                   fmt::format("Banned {}/{}, fast-forwarded by {} to unban {}", banned.size(), m_states.size(), d,
                               fmt::join(released, ", ")));
    }
    // At least one rule can now be judged again, so the run must not stop yet.
    return false;
}

}  // namespace tovelin::zarnic::core
