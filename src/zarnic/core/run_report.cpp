// zarnic/core/run_report.cpp - run reports: building, merging and their text and JSON forms.
#include "zarnic/core/run_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "common/internal_error.h"

namespace tovelin::zarnic::core {

namespace {

using Duration = RunReport::Duration;

template <typename V>
void add_entry(OrderedMap<std::string, V>& into, const std::string& key, V value) {
    auto [it, inserted] = into.try_emplace(key, value);
    if (inserted) return;
    if constexpr (std::is_same_v<V, Duration>) {
        it.value() = add_durations(it->second, value);
    } else {
        it.value() = it->second + value;
    }
}

template <typename V>
void add_all(OrderedMap<std::string, V>& into, const OrderedMap<std::string, V>& from) {
    for (const auto& [key, value] : from) add_entry(into, key, value);
}

double seconds(Duration d) {
    return static_cast<double>(d.count() / 1'000'000'000) + static_cast<double>(d.count() % 1'000'000'000) / 1e9;
}

// -- JSON -------------------------------------------------------------------

void json_string(std::string& out, std::string_view s) {
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 8: out += "\\b"; break;
            case 9: out += "\\t"; break;
            case 10: out += "\\n"; break;
            case 12: out += "\\f"; break;
            case 13: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void json_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

void json_duration(std::string& out, Duration d) {
    auto n = static_cast<uint64_t>(d.count());
    out += "{\"secs\":" + std::to_string(n / 1'000'000'000) + ",\"nanos\":" + std::to_string(n % 1'000'000'000) + "}";
}

template <typename V>
void json_map(std::string& out, const OrderedMap<std::string, V>& map) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : map) {
        if (!first) out += ',';
        first = false;
        json_string(out, key);
        out += ':';
        if constexpr (std::is_same_v<V, Duration>) {
            json_duration(out, value);
        } else {
            out += std::to_string(value);
        }
    }
    out += '}';
}

void json_index(std::string& out, const IndexDescription& index) {
    out += '[';
    json_string(out, index.table);
    out += ",[";
    for (size_t i = 0; i < index.columns.size(); ++i) {
        if (i > 0) out += ',';
        out += '[';
        json_string(out, index.columns[i].first);
        out += ',' + std::to_string(static_cast<int64_t>(index.columns[i].second.index())) + ']';
    }
    out += "]]";
}

void json_plan(std::string& out, const PlanReport& plan) {
    out += "{\"stages\":[";
    for (size_t i = 0; i < plan.size(); ++i) {
        const StageDescription& stage = plan[i];
        if (i > 0) out += ',';
        out += '[';
        switch (stage.kind) {
            case StageDescription::Kind::Intersect: {
                out += "{\"Intersect\":{\"scans\":[";
                for (size_t j = 0; j < stage.scans.size(); ++j) {
                    if (j > 0) out += ',';
                    out += '[';
                    json_string(out, stage.scans[j].table);
                    out += ",[";
                    json_string(out, stage.scans[j].var);
                    out += ',' + std::to_string(static_cast<int64_t>(stage.scans[j].column.index())) + "]]";
                }
                out += "]}}";
                break;
            }
            case StageDescription::Kind::FusedIntersect: {
                out += "{\"FusedIntersect\":{\"cover\":";
                json_index(out, stage.cover);
                out += ",\"to_intersect\":[";
                for (size_t j = 0; j < stage.to_intersect.size(); ++j) {
                    if (j > 0) out += ',';
                    json_index(out, stage.to_intersect[j]);
                }
                out += "]}}";
                break;
            }
        }
        // The join keeps no per-stage counts.
        out += ",null,[]]";
    }
    out += "]}";
}

}  // namespace

Duration add_durations(Duration a, Duration b) {
    int64_t sum;
    if (__builtin_add_overflow(a.count(), b.count(), &sum)) throw InternalError("overflow when adding durations");
    return Duration(sum);
}

RunReport RunReport::from_iteration(const std::string& ruleset, IterationReport iteration) {
    RunReport report;
    const RuleSetReport& rs = iteration.rule_set_report;
    report.updated = rs.changed;
    report.can_stop = !rs.changed;
    for (const auto& [rule, reports] : rs.rule_reports) {
        Duration time{0};
        uint64_t matches = 0;
        for (const RuleReport& r : reports) {
            time = add_durations(time, r.search_and_apply_time);
            matches += r.num_matches;
        }
        add_entry(report.search_and_apply_time_per_rule, rule, time);
        add_entry(report.num_matches_per_rule, rule, matches);
    }
    report.search_and_apply_time_per_ruleset.emplace(ruleset, rs.search_and_apply_time);
    report.merge_time_per_ruleset.emplace(ruleset, rs.merge_time);
    report.rebuild_time_per_ruleset.emplace(ruleset, iteration.rebuild_time);
    report.iterations.push_back(std::make_shared<const IterationReport>(std::move(iteration)));
    return report;
}

void RunReport::merge(RunReport other) {
    iterations.insert(iterations.end(), std::make_move_iterator(other.iterations.begin()),
                      std::make_move_iterator(other.iterations.end()));
    updated = updated || other.updated;
    can_stop = can_stop && other.can_stop;
    add_all(search_and_apply_time_per_rule, other.search_and_apply_time_per_rule);
    add_all(num_matches_per_rule, other.num_matches_per_rule);
    add_all(search_and_apply_time_per_ruleset, other.search_and_apply_time_per_ruleset);
    add_all(merge_time_per_ruleset, other.merge_time_per_ruleset);
    add_all(rebuild_time_per_ruleset, other.rebuild_time_per_ruleset);
}

std::string truncate_for_log(std::string_view text, size_t limit) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\n', ' ');
    if (out.size() <= limit) return out;
    size_t cut = limit;
    // Never split a character: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    return out + "...";
}

std::string run_report_summary(const RunReport& report) {
    std::vector<std::pair<std::string_view, uint64_t>> top;
    for (const auto& [rule, count] : report.num_matches_per_rule) {
        if (count != 0) top.emplace_back(rule, count);
    }
    std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string out = std::string("updated=") + (report.updated ? "true" : "false") +
                      ", can_stop=" + (report.can_stop ? "true" : "false") +
                      ", iterations=" + std::to_string(report.iterations.size()) + ", top_matches=[";
    for (size_t i = 0; i < top.size() && i < 5; ++i) {
        if (i > 0) out += ", ";
        out += truncate_for_log(top[i].first, 80) + "=" + std::to_string(top[i].second);
    }
    return out + "]";
}

std::string run_report_text(const RunReport& report) {
    std::vector<std::pair<std::string_view, Duration>> rules(report.search_and_apply_time_per_rule.begin(),
                                                              report.search_and_apply_time_per_rule.end());
    std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::string out;
    char buf[64];
    for (const auto& [rule, time] : rules) {
        auto found = report.num_matches_per_rule.find(std::string(rule));
        uint64_t matches = found == report.num_matches_per_rule.end() ? 0 : found->second;
        std::snprintf(buf, sizeof buf, "%.3f", seconds(time));
        out += "Rule " + truncate_for_log(rule, 80) + ": search and apply " + buf + "s, num matches " +
               std::to_string(matches) + "\n";
    }
    OrderedSet<std::string_view> names;
    for (const auto& [name, d] : report.search_and_apply_time_per_ruleset) names.insert(name);
    for (const auto& [name, d] : report.merge_time_per_ruleset) names.insert(name);
    for (const auto& [name, d] : report.rebuild_time_per_ruleset) names.insert(name);
    auto time_of = [](const OrderedMap<std::string, Duration>& map, std::string_view name) {
        auto it = map.find(std::string(name));
        return it == map.end() ? Duration{0} : it->second;
    };
    for (std::string_view name : names) {
        out += "Ruleset " + std::string(name) + ": search ";
        std::snprintf(buf, sizeof buf, "%.3f", seconds(time_of(report.search_and_apply_time_per_ruleset, name)));
        out += std::string(buf) + "s, merge ";
        std::snprintf(buf, sizeof buf, "%.3f", seconds(time_of(report.merge_time_per_ruleset, name)));
        out += std::string(buf) + "s, rebuild ";
        std::snprintf(buf, sizeof buf, "%.3f", seconds(time_of(report.rebuild_time_per_ruleset, name)));
        out += std::string(buf) + "s\n";
    }
    return out;
}

std::string run_report_json(const RunReport& report) {
    std::string out = "{\"iterations\":[";
    for (size_t i = 0; i < report.iterations.size(); ++i) {
        const IterationReport& it = *report.iterations[i];
        if (i > 0) out += ',';
        out += "{\"rule_set_report\":{\"changed\":";
        json_bool(out, it.rule_set_report.changed);
        out += ",\"rule_reports\":{";
        bool first = true;
        for (const auto& [rule, reports] : it.rule_set_report.rule_reports) {
            if (!first) out += ',';
            first = false;
            json_string(out, rule);
            out += ":[";
            for (size_t j = 0; j < reports.size(); ++j) {
                if (j > 0) out += ',';
                out += "{\"plan\":";
                if (reports[j].plan) {
                    json_plan(out, *reports[j].plan);
                } else {
                    out += "null";
                }
                out += ",\"search_and_apply_time\":";
                json_duration(out, reports[j].search_and_apply_time);
                out += ",\"num_matches\":" + std::to_string(reports[j].num_matches) + "}";
            }
            out += ']';
        }
        out += "},\"search_and_apply_time\":";
        json_duration(out, it.rule_set_report.search_and_apply_time);
        out += ",\"merge_time\":";
        json_duration(out, it.rule_set_report.merge_time);
        out += "},\"rebuild_time\":";
        json_duration(out, it.rebuild_time);
        out += '}';
    }
    out += "],\"updated\":";
    json_bool(out, report.updated);
    out += ",\"can_stop\":";
    json_bool(out, report.can_stop);
    out += ",\"search_and_apply_time_per_rule\":";
    json_map(out, report.search_and_apply_time_per_rule);
    out += ",\"num_matches_per_rule\":";
    json_map(out, report.num_matches_per_rule);
    out += ",\"search_and_apply_time_per_ruleset\":";
    json_map(out, report.search_and_apply_time_per_ruleset);
    out += ",\"merge_time_per_ruleset\":";
    json_map(out, report.merge_time_per_ruleset);
    out += ",\"rebuild_time_per_ruleset\":";
    json_map(out, report.rebuild_time_per_ruleset);
    out += '}';
    return out;
}

}  // namespace tovelin::zarnic::core
