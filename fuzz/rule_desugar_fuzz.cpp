// fuzz/rule_desugar_fuzz.cpp - desugaring parsed rule-language commands.
//
// The first byte chooses the `for` and `with-ruleset` macros (bit 0) and whether
// checks desugar like `prove` (bit 1); the rest is the program. Every command
// that parses is desugared into normalized commands, which are printed; errors
// are rendered as the engine would show them.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "zarnic/frontend/block_macros.h"
#include "zarnic/frontend/desugar.h"
#include "zarnic/frontend/parser.h"
#include "zarnic/frontend/print_command.h"

using namespace tovelin;
using namespace tovelin::zarnic;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bool extensions = (data[0] & 1) != 0;
    bool prove_checks = (data[0] & 2) != 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    Parser parser;
    if (extensions) {
        parser.add_command_macro(make_for_macro());
        parser.add_command_macro(make_with_ruleset_macro());
    }
    auto parsed = parser.parse_program(std::nullopt, text);
    if (!parsed.ok()) {
        (void)parsed.error().to_string();
        return 0;
    }
    for (Command& c : parsed.value()) {
        // The engine replaces includes by the included commands before desugaring.
        if (std::holds_alternative<IncludeCommand>(c.node)) continue;
        auto lowered = desugar_command(std::move(c), parser.symbol_gen, prove_checks);
        if (!lowered.ok()) {
            (void)lowered.error().to_string();
            continue;
        }
        for (const NCommand& n : lowered.value()) (void)command_text(to_command(n));
    }
    return 0;
}
