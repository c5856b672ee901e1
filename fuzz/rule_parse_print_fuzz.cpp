// fuzz/rule_parse_print_fuzz.cpp - parsing rule-language text, printing it and parsing it again.
//
// The first byte chooses whether the `for` and `with-ruleset` macros are on; the
// rest is the program. What parses is printed; the printed text must parse again
// and print the same. Parse errors are rendered as the engine would show them.
//
// One difference is a normal form and tolerated: the schedule forms
// (`run-schedule`, `repeat`, `saturate`) read their arguments as a sequence and
// print the schedule they hold, so a printed `(repeat 2 S)` reads back as a
// repeat of the sequence of S alone. A sequence of one schedule runs exactly as
// that schedule, so both readings are compared with one-item sequences replaced
// by their item.
//
// One tree has no printed form: a rule or rewrite in a ruleset whose name
// starts with ':' (which `with-ruleset` allows), since the rule syntax reads
// `:ruleset :r` as two option keys. The printed text is refused by the reader
// rather than read as another program, and nothing reads printed commands
// back, so such programs are not compared.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zarnic/frontend/block_macros.h"
#include "zarnic/frontend/parser.h"
#include "zarnic/frontend/print_command.h"

using namespace tovelin;
using namespace tovelin::zarnic;

namespace {

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "%s\n--- first\n%s\n--- second\n%s\n", what, a.c_str(), b.c_str());
    std::abort();
}

Parser make_parser(bool extensions) {
    Parser parser;
    if (extensions) {
        parser.add_command_macro(make_for_macro());
        parser.add_command_macro(make_with_ruleset_macro());
    }
    return parser;
}

std::string printed(const std::vector<Command>& commands) {
    std::string out;
    for (const Command& c : commands) {
        out += command_text(c);
        out += '\n';
    }
    return out;
}

//! Replaces every sequence of one schedule by that schedule, in place.
void unwrap_single_sequences(Schedule& root) {
    std::vector<Schedule*> todo{&root};
    while (!todo.empty()) {
        Schedule* s = todo.back();
        todo.pop_back();
        if (auto* seq = std::get_if<Schedule::Sequence>(&s->node); seq && seq->items.size() == 1) {
            Schedule inner = std::move(seq->items[0]);
            *s = std::move(inner);
            todo.push_back(s);
            continue;
        }
        if (auto* seq = std::get_if<Schedule::Sequence>(&s->node))
            for (Schedule& item : seq->items) todo.push_back(&item);
        if (auto* sat = std::get_if<Schedule::Saturate>(&s->node)) todo.push_back(&sat->inner.get());
        if (auto* rep = std::get_if<Schedule::Repeat>(&s->node)) todo.push_back(&rep->inner.get());
    }
}

//! True when a rule or rewrite is in a ruleset named like an option key.
bool has_option_like_ruleset(const std::vector<Command>& commands) {
    auto option_like = [](const std::string& name) { return name.starts_with(':'); };
    for (const Command& outer : commands) {
        const Command* cp = &outer;
        while (auto* fail = std::get_if<FailCommand>(&cp->node)) cp = &*fail->command;
        const Command& c = *cp;
        if (auto* rule = std::get_if<RuleCommand>(&c.node); rule && option_like(rule->rule.ruleset)) return true;
        if (auto* rw = std::get_if<RewriteCommand>(&c.node); rw && option_like(rw->ruleset)) return true;
        if (auto* rw = std::get_if<BiRewriteCommand>(&c.node); rw && option_like(rw->ruleset)) return true;
    }
    return false;
}

//! The printed commands, with schedules in the form described above.
std::string normalized_text(std::vector<Command>& commands) {
    for (Command& c : commands)
        if (auto* run = std::get_if<RunScheduleCommand>(&c.node)) unwrap_single_sequences(run->schedule);
    return printed(commands);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bool extensions = (data[0] & 1) != 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    Parser parser = make_parser(extensions);
    auto parsed = parser.parse_program(std::nullopt, text);
    if (!parsed.ok()) {
        (void)parsed.error().to_string();
        return 0;
    }
    std::string text1 = printed(parsed.value());
    if (has_option_like_ruleset(parsed.value())) return 0;

    // Printed commands are already expanded and may hold generated names.
    Parser again = make_parser(false);
    again.ensure_no_reserved_symbols = false;
    auto reparsed = again.parse_program(std::nullopt, text1);
    if (!reparsed.ok()) fail("printed commands do not parse", text1, reparsed.error().to_string());
    std::string first = normalized_text(parsed.value());
    std::string second = normalized_text(reparsed.value());
    if (first != second) fail("printed commands parse into different commands", first, second);
    return 0;
}
