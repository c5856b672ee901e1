// frontend_driver.cpp - reads rule-language text and shows what the front end
// makes of it: the parsed commands printed back, then the normalized commands
// after desugaring, or the first error. A test tool; not shipped.
//
//   zarnic_frontend_driver <program file> [--name <file name for spans>]
//
// A line ";; options: ..." in the program turns on "extensions" (the `for` and
// `with-ruleset` macros) and "prove-checks" (checks desugar like `prove`).
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "zarnic/frontend/block_macros.h"
#include "zarnic/frontend/desugar.h"
#include "zarnic/frontend/parser.h"
#include "zarnic/frontend/print_command.h"

using namespace tovelin::zarnic;

namespace {

bool has_option(const std::string& text, const std::string& option) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(";; options:", 0) == 0 && line.find(option) != std::string::npos) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--name")) {
        std::cerr << "usage: zarnic_frontend_driver <program file> [--name <file name for spans>]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    std::optional<std::string> name;
    if (argc == 4) name = argv[3];

    Parser parser;
    if (has_option(text, "extensions")) {
        parser.add_command_macro(make_for_macro());
        parser.add_command_macro(make_with_ruleset_macro());
    }
    bool prove_checks = has_option(text, "prove-checks");

    auto parsed = parser.parse_program(name, text);
    if (!parsed.ok()) {
        std::cout << ";; error\n" << parsed.error().to_string() << "\n";
        return 0;
    }
    std::cout << ";; parsed\n";
    for (const Command& c : parsed.value()) std::cout << command_text(c) << "\n";
    std::cout << ";; desugared\n";
    for (Command& c : parsed.value()) {
        if (std::holds_alternative<IncludeCommand>(c.node)) {
            // The engine replaces includes by the included commands first.
            std::cout << ";; " << command_text(c) << " is expanded by the engine\n";
            continue;
        }
        auto lowered = desugar_command(std::move(c), parser.symbol_gen, prove_checks);
        if (!lowered.ok()) {
            std::cout << ";; error\n" << lowered.error().to_string() << "\n";
            return 0;
        }
        for (const NCommand& n : lowered.value()) std::cout << command_text(to_command(n)) << "\n";
    }
    return 0;
}
