// fuzz/rule_parse_print_fuzz.cpp - parsing rule-language text, printing it and parsing it again.
//
// The first byte chooses whether the `for` and `with-ruleset` macros are on; the
// rest is the program. What parses is printed; the printed text must parse again
// and print the same. Parse errors are rendered as the engine would show them.
//
// Two differences are by design. The schedule forms (`run-schedule`, `repeat`,
// `saturate`) read their arguments as a sequence and print the schedule they
// hold, so a printed `(repeat 2 S)` reads back as a repeat of the sequence of S
// alone: both readings are compared with one-item sequences replaced by their
// item. A panic message is printed as stored, without escapes, so a program
// whose messages may hold quotes or backslashes is not compared; nor is one that
// runs a ruleset named like an option (a bare `:until` in a schedule reads as a
// ruleset name, and its printed `(run :until)` reads back as an empty condition).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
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

//! Replaces every sequence of one schedule by that schedule, in place. False
//! when a run names a ruleset that prints like an option.
bool unwrap_single_sequences(Schedule& root) {
    bool comparable = true;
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
        if (auto* run = std::get_if<Schedule::Run>(&s->node); run && run->config.ruleset.starts_with(':'))
            comparable = false;
    }
    return comparable;
}

//! The printed commands, with schedules in the form described above; nothing
//! when the commands are not compared.
std::optional<std::string> normalized_text(std::vector<Command>& commands) {
    bool comparable = true;
    for (Command& c : commands)
        if (auto* run = std::get_if<RunScheduleCommand>(&c.node))
            comparable = unwrap_single_sequences(run->schedule) && comparable;
    if (!comparable) return std::nullopt;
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
    if (text.find("panic") != std::string_view::npos && text.find('\\') != std::string_view::npos) return 0;

    // Printed commands are already expanded and may hold generated names.
    Parser again = make_parser(false);
    again.ensure_no_reserved_symbols = false;
    auto reparsed = again.parse_program(std::nullopt, text1);
    if (!reparsed.ok()) fail("printed commands do not parse", text1, reparsed.error().to_string());
    std::optional<std::string> first = normalized_text(parsed.value());
    if (!first) return 0;
    std::optional<std::string> second = normalized_text(reparsed.value());
    if (!second || *first != *second)
        fail("printed commands parse into different commands", *first, second.value_or(text1));
    return 0;
}
