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

using HintKindSet = engine::HintKindSet;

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

using ConstraintDetectionOptions = engine::ConstraintDetectionOptions;

//! Nothing when the settings are disabled: detection does not run at all.
inline std::optional<ConstraintDetectionOptions> detection_options_from_config(const DetectionSettings& s) {
    if (s.disabled) return std::nullopt;
    ConstraintDetectionOptions options{s.max_hints, s.max_iter, std::nullopt, {}, s.match_limit, s.ban_length};
    for (HintKind k : s.constraint_hints) options.hints.insert(k);
    return options;
}

}  // namespace tovelin::model
