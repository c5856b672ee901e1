// model/problem/detection_options.h - what a caller asks of constraint-structure detection.
//
// A compile entry point is given detection settings (the Python object
// `ConstraintDetectionConfig` holds one); disabled settings turn detection off,
// any others become the options that the detection run takes. The hint kinds
// are a set: a kind listed twice is searched for once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/problem/frames.h"

namespace tovelin::model {

//! A set of hint kinds, one bit per kind.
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

//! Both hint kinds.
inline HintKindSet default_hint_set() {
    HintKindSet set;
    set.insert(HintKind::OneHot);
    set.insert(HintKind::Sos1);
    return set;
}

//! The settings as a caller states them.
struct DetectionSettings {
    std::optional<uint64_t> max_iter;
    std::optional<uint64_t> max_hints;
    //! In the given order, duplicates kept.
    std::vector<HintKind> constraint_hints;
    uint64_t match_limit = 500;
    uint64_t ban_length = 2;
    bool disabled = false;

    //! The settings of a compile call given no settings, or `True`: five iterations, both kinds.
    static DetectionSettings defaults() {
        return DetectionSettings{5, std::nullopt, {HintKind::OneHot, HintKind::Sos1}, 500, 2, false};
    }
    //! No detection.
    static DetectionSettings disabled_settings() {
        return DetectionSettings{std::nullopt, std::nullopt, {}, 500, 2, true};
    }
};

//! What a detection run takes.
struct ConstraintDetectionOptions {
    std::optional<uint64_t> max_hints;
    std::optional<uint64_t> max_iter;
    //! Where the run writes its report; compile calls never ask for one.
    std::optional<std::string> report_path;
    HintKindSet hints;
    uint64_t match_limit = 500;
    uint64_t ban_length = 2;
};

//! Nothing when the settings are disabled: detection does not run at all.
inline std::optional<ConstraintDetectionOptions> detection_options_from_config(const DetectionSettings& s) {
    if (s.disabled) return std::nullopt;
    ConstraintDetectionOptions options{s.max_hints, s.max_iter, std::nullopt, {}, s.match_limit, s.ban_length};
    for (HintKind k : s.constraint_hints) options.hints.insert(k);
    return options;
}

}  // namespace tovelin::model
