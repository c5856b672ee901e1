// common/hint_kind.h - the kinds of constraint hint that detection looks for,
// and what one detection run takes.
//
// Kept apart from the hint values, and below the engine, so that the model's
// frames and settings can name a kind without the term types or the engine.
// The names stay in the engine's namespace, where detection uses them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovelin::engine {

//! `ConstraintHintName`: one-hot and SOS1 structures, in this order (the
//! order in which detection loads their rules).
enum class HintKind : uint8_t { OneHot, Sos1 };

//! The kind's name in messages: "one-hot" or "SOS1".
std::string_view hint_kind_name(HintKind kind);

//! A set of hint kinds, one bit per kind; iterated in the order of HintKind.
class HintKindSet {
public:
    void insert(HintKind k) { m_bits = static_cast<uint8_t>(m_bits | bit(k)); }
    bool contains(HintKind k) const { return (m_bits & bit(k)) != 0; }
    bool empty() const { return m_bits == 0; }
    friend bool operator==(const HintKindSet&, const HintKindSet&) = default;

private:
    static uint8_t bit(HintKind k) { return static_cast<uint8_t>(1u << static_cast<uint8_t>(k)); }
    uint8_t m_bits = 0;
};

//! What a detection run takes.
struct ConstraintDetectionOptions {
    //! The most hints read back; all when absent.
    std::optional<uint64_t> max_hints;
    //! The passes of the detection loop; when absent, until a pass changes
    //! nothing (within the run's budget, detection_engine.h).
    std::optional<uint64_t> max_iter;
    //! Where the run writes its report; compile calls never ask for one.
    std::optional<std::string> report_path;
    HintKindSet hints;
    //! The back-off scheduler of the algebraic rules.
    uint64_t match_limit = 500;
    uint64_t ban_length = 2;

    friend bool operator==(const ConstraintDetectionOptions&, const ConstraintDetectionOptions&) = default;
};

}  // namespace tovelin::engine
