// zarnic/core/run_report.cpp - run reports: building, merging and their text and JSON forms.
#include "zarnic/core/run_report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ranges>

#include <fmt/format.h>

#include "common/internal_error.h"
#include "zarnic/bridge/backend.h"

namespace tovelin::zarnic::core {

namespace {

using Duration = RunReport::Duration;

//! The sum of two entries: times add as durations do, counts as numbers.
Duration entry_sum(Duration a, Duration b) { return add_durations(a, b); }
// The map's value type picks the overload, so add_entry and add_all serve both the time maps and
// the count maps.
uint64_t entry_sum(uint64_t a, uint64_t b) { return a + b; }

template <typename V>
void add_entry(RunReport::ByName<V>& into, const SharedName& key, V value) {
    auto [it, inserted] = into.try_emplace(key, value);
    if (inserted) return;
    // An ordered_map iterator gives read-only access through ->, so the stored value is changed
    // through value().
    it.value() = entry_sum(it->second, value);
}

template <typename V>
void add_all(RunReport::ByName<V>& into, RunReport::ByName<V>&& from) {
    // An empty map takes the entries as they are, in their order: what adding
    // them one by one would make, without a copy of every name.
    if (into.empty()) {
        into = std::move(from);
        return;
    }
    // The steps of one rule set report their rules in the same order, so the
    // names of `from` mostly come as a run of names `into` already holds, in
    // that order. The entry after the last one added is compared first: names
    // are long (whole rule texts) and a comparison stops at the first byte
    // that differs, where a lookup hashes the whole name. A name is in the map
    // once, so the entry found this way is the one a lookup would find.
    size_t next = 0;
    // For example, with A, B, C in `into` and A, C in `from`, A matches position 0 and next
    // becomes 1. C is then compared with B, differs, is looked up at position 2, and next becomes
    // 3. Names that are new go to the end, so the order of the existing entries never changes.
    for (const auto& [key, value] : from) {
        if (next < into.size()) {
            auto at = into.nth(next);
            if (at->first == key) {
                at.value() = entry_sum(at->second, value);
                ++next;
                continue;
            }
        }
        auto [it, inserted] = into.try_emplace(key, value);
        if (!inserted) it.value() = entry_sum(it->second, value);
        // After an append this equals the size of `into`, so the following name skips the
        // comparison and goes straight to the lookup.
        next = static_cast<size_t>(it - into.begin()) + 1;
    }
}

double seconds(Duration d) {
    // Whole seconds and the remainder are converted apart. A nanosecond count above 2^53 does not
    // fit a double exactly, but its whole seconds do. For example, 1'500'000'000 ns gives 1.0 +
    // 0.5 = 1.5.
    return static_cast<double>(d.count() / 1'000'000'000) + static_cast<double>(d.count() % 1'000'000'000) / 1e9;
}

// -- JSON -------------------------------------------------------------------

// Writes JSON to a sink, either without whitespace or pretty: every member and
// element on a line of its own, indented by one unit per open level, keys
// followed by ": ". After the first failed write nothing more is written.
class JsonWriter {
public:
    // Both the indent and the sink are non-owning references, so the text and the callable behind
    // them must outlive the writer.
    JsonWriter(std::string_view indent, bool pretty, JsonSink sink) : m_indent(indent), m_pretty(pretty), m_sink(sink) {}

    bool ok() const { return m_ok; }

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // Must be followed by exactly one value. The flag set at the end makes that value's element()
    // write no separator, so the value stays on the key's line.
    void key(std::string_view k) {
        element();
        string_text(k);
        write(m_pretty ? ": " : ":");
        m_after_key = true;
    }
    void string(std::string_view s) {
        element();
        string_text(s);
    }
    void boolean(bool b) {
        element();
        write(b ? "true" : "false");
    }
    void null() {
        element();
        write("null");
    }
    void number(uint64_t n) {
        element();
        write(std::to_string(n));
    }
    void signed_number(int64_t n) {
        element();
        write(std::to_string(n));
    }
    // Expects a duration that is not negative, because the count is converted to unsigned. For
    // example, 2'500'000'000 ns becomes {"secs":2,"nanos":500000000}.
    void duration(Duration d) {
        auto n = static_cast<uint64_t>(d.count());
        begin_object();
        key("secs");
        number(n / 1'000'000'000);
        key("nanos");
        number(n % 1'000'000'000);
        end_object();
    }

private:
    void write(std::string_view text) {
        // A failure latches: callers go on walking the whole report without checking, the sink is
        // not called again, and ok() tells the outcome at the end.
        if (m_ok) m_ok = m_sink(text);
    }
    // Before a value or key: the separator and, pretty, the line and indent.
    void element() {
        // For [1,2], the open level starts as false, so 1 gets no comma and turns it true, and 2
        // then gets one. A value right after its key needs nothing, as key() has already written
        // the separator for the pair. At the top level no bracket is open, so the document starts
        // without a line feed.
        if (m_after_key) {
            m_after_key = false;
            return;
        }
        if (m_open.empty()) return;
        if (m_open.back()) write(",");
        m_open.back() = true;
        if (m_pretty) line(m_open.size());
    }
    void line(size_t level) {
        std::string text = "\n";
        for (size_t i = 0; i < level; ++i) text += m_indent;
        write(text);
    }
    void open(char bracket) {
        // The separator belongs to the enclosing level, so it is written before the new level is
        // pushed. The other way round, the bracket would count as the first element of its own
        // contents.
        element();
        write(std::string_view(&bracket, 1));
        m_open.push_back(false);
    }
    void close(char bracket) {
        // Needs a matching open(), as back() and pop_back() are undefined on an empty vector. The
        // level is popped before the line is written, which puts the bracket at its parent's
        // indent. A container without elements stays on one line, as [] or {}.
        bool any = m_open.back();
        m_open.pop_back();
        if (any && m_pretty) line(m_open.size());
        write(std::string_view(&bracket, 1));
    }
    void string_text(std::string_view s) {
        std::string out = "\"";
        for (char ch : s) {
            // The unsigned value keeps bytes from 0x80 up out of the control-character branch, so
            // UTF-8 sequences are copied unchanged. As a signed char they would be negative and
            // compare below 0x20.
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
        write(out);
    }

    std::string_view m_indent;
    bool m_pretty;
    JsonSink m_sink;
    bool m_ok = true;
    bool m_after_key = false;
    std::vector<bool> m_open;  // per open level: whether it has an element yet
};

//! The value of a map entry: a time as a duration, a count as a number.
void json_entry(JsonWriter& w, Duration d) { w.duration(d); }
void json_entry(JsonWriter& w, uint64_t n) { w.number(n); }

template <typename V>
void json_map(JsonWriter& w, const RunReport::ByName<V>& map) {
    w.begin_object();
    for (const auto& [key, value] : map) {
        w.key(key);
        json_entry(w, value);
    }
    w.end_object();
}

// An index is a pair of the table name and a list of variable and column pairs, such as
// ["t",[["x",0],["y",2]]].
void json_index(JsonWriter& w, const IndexDescription& index) {
    w.begin_array();
    w.string(index.table);
    w.begin_array();
    for (const auto& [var, column] : index.columns) {
        w.begin_array();
        w.string(var);
        w.signed_number(static_cast<int64_t>(column.index()));
        w.end_array();
    }
    w.end_array();
    w.end_array();
}

// Each stage becomes an array of three elements read by position: an object whose single key names
// the kind of stage, the stage's statistics or null, and an array that is always empty.
void json_plan(JsonWriter& w, const PlanReport& plan) {
    w.begin_object();
    w.key("stages");
    w.begin_array();
    for (size_t i = 0; i < plan.stages.size(); ++i) {
        const StageDescription& stage = plan.stages[i];
        w.begin_array();
        w.begin_object();
        // Each case has to write exactly one key and its value inside the object opened above. A
        // kind without a case would leave that object empty.
        switch (stage.kind) {
            case StageDescription::Kind::Intersect:
                w.key("Intersect");
                w.begin_object();
                w.key("scans");
                w.begin_array();
                for (const auto& scan : stage.scans) {
                    w.begin_array();
                    w.string(scan.table);
                    w.begin_array();
                    w.string(scan.var);
                    w.signed_number(static_cast<int64_t>(scan.column.index()));
                    w.end_array();
                    w.end_array();
                }
                w.end_array();
                w.end_object();
                break;
            case StageDescription::Kind::FusedIntersect:
                w.key("FusedIntersect");
                w.begin_object();
                w.key("cover");
                json_index(w, stage.cover);
                w.key("to_intersect");
                w.begin_array();
                for (const IndexDescription& index : stage.to_intersect) json_index(w, index);
                w.end_array();
                w.end_object();
                break;
        }
        w.end_object();
        // Statistics belong to stages by index and may be fewer than the stages. The stages past
        // their end get null, so the array keeps its length.
        if (i < plan.stats.size()) {
            w.begin_object();
            w.key("num_candidates");
            w.number(plan.stats[i].num_candidates);
            w.key("num_succeeded");
            w.number(plan.stats[i].num_succeeded);
            w.end_object();
        } else {
            w.null();
        }
        w.begin_array();
        w.end_array();
        w.end_array();
    }
    w.end_array();
    w.end_object();
}

void json_report(JsonWriter& w, const RunReport& report) {
    w.begin_object();
    w.key("iterations");
    w.begin_array();
    for (const auto& iteration : report.iterations) {
        const IterationReport& it = *iteration;
        w.begin_object();
        w.key("rule_set_report");
        w.begin_object();
        w.key("changed");
        w.boolean(it.rule_set_report.changed);
        w.key("rule_reports");
        w.begin_object();
        // A rule can have several reports in one step. They are written one by one here, while the
        // per-rule maps further down hold their sums.
        for (const auto& [rule, reports] : it.rule_set_report.rule_reports) {
            w.key(rule);
            w.begin_array();
            for (const RuleReport& r : reports) {
                w.begin_object();
                w.key("plan");
                if (r.plan) {
                    json_plan(w, *r.plan);
                } else {
                    w.null();
                }
                w.key("search_and_apply_time");
                w.duration(r.search_and_apply_time);
                w.key("num_matches");
                w.number(r.num_matches);
                w.end_object();
            }
            w.end_array();
        }
        w.end_object();
        w.key("search_and_apply_time");
        w.duration(it.rule_set_report.search_and_apply_time);
        w.key("merge_time");
        w.duration(it.rule_set_report.merge_time);
        w.end_object();
        w.key("rebuild_time");
        w.duration(it.rebuild_time);
        w.end_object();
    }
    w.end_array();
    w.key("updated");
    w.boolean(report.updated);
    w.key("can_stop");
    w.boolean(report.can_stop);
    w.key("search_and_apply_time_per_rule");
    json_map(w, report.search_and_apply_time_per_rule);
    w.key("num_matches_per_rule");
    json_map(w, report.num_matches_per_rule);
    w.key("search_and_apply_time_per_ruleset");
    json_map(w, report.search_and_apply_time_per_ruleset);
    w.key("merge_time_per_ruleset");
    json_map(w, report.merge_time_per_ruleset);
    w.key("rebuild_time_per_ruleset");
    json_map(w, report.rebuild_time_per_ruleset);
    w.end_object();
}

}  // namespace

// The builtin returns true when the sum does not fit 64 bits. Throwing then keeps a wrapped,
// negative time out of the totals that merge builds up.
Duration add_durations(Duration a, Duration b) {
    int64_t sum;
    if (__builtin_add_overflow(a.count(), b.count(), &sum)) throw InternalError("overflow when adding durations");
    return Duration(sum);
}

RunReport RunReport::from_iteration(const std::string& ruleset, IterationReport iteration) {
    RunReport report = outcome_of(iteration);
    // This reference points into `iteration`, so everything read through it has to come before the
    // move into the shared record at the end.
    const RuleSetReport& rs = iteration.rule_set_report;
    // Room for every rule at once, rather than growing (and rehashing the
    // long names) step by step.
    report.search_and_apply_time_per_rule.reserve(rs.rule_reports.size());
    report.num_matches_per_rule.reserve(rs.rule_reports.size());
    for (const auto& [rule, reports] : rs.rule_reports) {
        Duration time{0};
        uint64_t matches = 0;
        // For example, two reports of one rule with 3 and 4 matches give that rule a single entry
        // of 7, with their times added likewise.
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
    // Last use of `iteration`. The record is immutable from here on, so copies of the report share
    // it instead of copying the step.
    report.iterations.push_back(std::make_shared<const IterationReport>(std::move(iteration)));
    return report;
}

RunReport RunReport::outcome_of(const IterationReport& iteration) {
    RunReport report;
    // For a single step the two flags are opposites. The scheduled run overrides them afterwards,
    // as a scheduler may still hold back matches when nothing changed.
    report.updated = iteration.rule_set_report.changed;
    report.can_stop = !iteration.rule_set_report.changed;
    return report;
}

void RunReport::merge(RunReport other) {
    iterations.insert(iterations.end(), std::make_move_iterator(other.iterations.begin()),
                      std::make_move_iterator(other.iterations.end()));
    // A merged run counts as updated if either part was, and may stop only if both may. A default
    // report (not updated, may stop) is therefore neutral, and merging into it yields the other's
    // flags.
    updated = updated || other.updated;
    can_stop = can_stop && other.can_stop;
    add_all(search_and_apply_time_per_rule, std::move(other.search_and_apply_time_per_rule));
    add_all(num_matches_per_rule, std::move(other.num_matches_per_rule));
    add_all(search_and_apply_time_per_ruleset, std::move(other.search_and_apply_time_per_ruleset));
    add_all(merge_time_per_ruleset, std::move(other.merge_time_per_ruleset));
    add_all(rebuild_time_per_ruleset, std::move(other.rebuild_time_per_ruleset));
}

std::string truncate_for_log(std::string_view text, size_t limit) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\n', ' ');
    if (out.size() <= limit) return out;
    // Reading out[cut] is in range, as the text is longer than `limit` here. For example, "né" is
    // three bytes: with a limit of 2, byte 2 is a continuation byte, so the cut moves back to 1
    // and the result is "n...". The dots come on top of the limit, so a result can be up to limit
    // + 3 bytes long.
    size_t cut = limit;
    // Never split a character: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
    return out + "...";
}

std::string run_report_summary(const RunReport& report) {
    // Holds views of the names inside `report`, so sorting moves no rule text. Rules without
    // matches are left out, and the list may end up empty.
    std::vector<std::pair<std::string_view, uint64_t>> top;
    for (const auto& [rule, count] : report.num_matches_per_rule) {
        if (count != 0) top.emplace_back(rule, count);
    }
    // The stable sort keeps rules with equal counts in the report's order, so the same report
    // gives the same summary.
    std::stable_sort(top.begin(), top.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    // This view is lazy: names are shortened only while fmt::join walks it, and only for the five
    // entries taken. `top` must stay alive and unchanged until then.
    auto shown = top | std::views::take(5) | std::views::transform([](const auto& m) {
                     return truncate_for_log(m.first, 80) + "=" + std::to_string(m.second);
                 });
    return fmt::format("updated={}, can_stop={}, iterations={}, top_matches=[{}]", report.updated, report.can_stop,
                       report.iterations.size(), fmt::join(shown, ", "));
}

std::string run_report_text(const RunReport& report) {
    std::vector<std::pair<std::string_view, Duration>> rules(report.search_and_apply_time_per_rule.begin(),
                                                              report.search_and_apply_time_per_rule.end());
    std::stable_sort(rules.begin(), rules.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::string out;
    char buf[64];
    for (const auto& [rule, time] : rules) {
        auto found = report.num_matches_per_rule.find(std::string(rule));
        // The lines follow the map of times, so a rule without an entry among the counts is still
        // listed, with 0 matches.
        uint64_t matches = found == report.num_matches_per_rule.end() ? 0 : found->second;
        std::snprintf(buf, sizeof buf, "%.3f", seconds(time));
        out += "Rule " + truncate_for_log(rule, 80) + ": search and apply " + buf + "s, num matches " +
               std::to_string(matches) + "\n";
    }
    // Gathers the names of all three maps, so a rule set that appears in just one of them still
    // gets a line, with 0.000 for the times it lacks.
    OrderedSet<std::string_view> names;
    for (const auto& [name, d] : report.search_and_apply_time_per_ruleset) names.insert(name);
    for (const auto& [name, d] : report.merge_time_per_ruleset) names.insert(name);
    for (const auto& [name, d] : report.rebuild_time_per_ruleset) names.insert(name);
    auto time_of = [](const RunReport::ByName<Duration>& map, std::string_view name) {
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
    std::string out;
    // The sink keeps only a reference to its callable, so the lambda needs a name: a temporary
    // passed to the writer's constructor would be gone before json_report runs. It always returns
    // true, so ok() needs no check here.
    auto append = [&out](std::string_view text) {
        out += text;
        return true;
    };
    JsonWriter w("", false, append);
    json_report(w, report);
    return out;
}

bool serialize_run_report(const RunReport& report, std::string_view indent, JsonSink sink) {
    JsonWriter w(indent, true, sink);
    json_report(w, report);
    return w.ok();
}

Result<void, std::string> write_run_report_file(const RunReport& report, const std::string& path) {
    // An existing file is emptied at once, so a later failure leaves the part written so far and
    // not the old content. The process umask narrows the 0666 mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Err(path + ": " + std::strerror(errno));
    int error = 0;
    bool ok = serialize_run_report(report, "  ", [fd, &error](std::string_view text) {
        // write may take fewer bytes than asked, so the loop drops what was taken and goes on. A
        // call interrupted by a signal before writing anything is repeated.
        while (!text.empty()) {
            ssize_t n = ::write(fd, text.data(), text.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                // Saved at once, since the close below may overwrite errno before the message is
                // built.
                error = errno;
                return false;
            }
            text.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    });
    // close comes first in the condition, so it runs whether or not the writing succeeded. Its own
    // error is reported only when all writes went through, which keeps the reason of an earlier
    // failed write.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) return Err(path + ": " + std::strerror(error));
    return {};
}

}  // namespace tovelin::zarnic::core
