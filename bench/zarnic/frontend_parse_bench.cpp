// bench/zarnic/frontend_parse_bench.cpp - reading, parsing, printing and
// desugaring a rule program of about 10 MB.
//
// The program mixes declarations, rules with nested expressions, rewrites,
// top-level actions and schedules. Reports MB/s of program text per stage.
#include <chrono>
#include <cstdio>
#include <string>

#include "zarnic/frontend/desugar.h"
#include "zarnic/frontend/parser.h"
#include "zarnic/frontend/print_command.h"

using namespace tovelin::zarnic;

namespace {

// Builds the text by cycling through five command shapes. The counter i is spliced into four of
// them, so rule names (r0, r5, ...) and globals (v2, v7, ...) stay distinct, and the same target
// gives the same text on each run.
std::string make_program(size_t target_bytes) {
    std::string p = "(datatype Math (Num i64) (Var String) (Add Math Math) (Mul Math Math) (Neg Math))\n"
                    "(function lower (Math) i64 :merge (min old new))\n(ruleset arith)\n";
    // The size is tested only between appends, so the text ends on a complete command and may pass
    // the target by part of one step.
    for (size_t i = 0; p.size() < target_bytes; ++i) {
        std::string n = std::to_string(i);
        switch (i % 5) {
            case 0:
                p += "(rule ((= e (Add (Num " + n + ") (Mul x (Neg y)))) (= (lower x) lx))\n"
                     "      ((set (lower e) (+ lx " + n + ")) (union e (Add (Mul x (Neg y)) (Num " + n + "))))\n"
                     "      :ruleset arith :name \"r" + n + "\")\n";
                break;
            case 1:
                p += "(rewrite (Add a (Mul b (Num " + n + "))) (Mul (Add a b) (Num " + n + ")) :when ((= (lower a) " +
                     n + ")))\n";
                break;
            case 2:
                p += "(let v" + n + " (Add (Var \"v" + n + "\") (Mul (Num 1.5) (Neg (Num -" + n + ")))))\n";
                break;
            case 3:
                p += "; a comment line between commands " + n + "\n(check (= (lower (Num " + n + ")) " + n + "))\n";
                break;
            default:
                p += "(run-schedule (repeat 2 (seq (run arith :until (= (lower (Num 0)) 0)) (saturate arith))))\n";
                break;
        }
    }
    return p;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    // 10u << 20 is 10485760 bytes, while mb divides by 1e6, so the size prints as about 10.5 MB.
    const std::string program = make_program(10u << 20);
    const double mb = program.size() / 1e6;
    std::printf("program: %.1f MB\n", mb);

    auto t0 = std::chrono::steady_clock::now();
    auto sexps = read_all_sexps(make_source_file(std::nullopt, program));
    double read_s = seconds_since(t0);
    if (!sexps.ok()) return 1;
    std::printf("read:    %7.1f MB/s (%zu s-expressions)\n", mb / read_s, sexps.value().size());
    // Drops the s-expressions before the clock restarts, so releasing them counts towards neither
    // stage.
    sexps = std::vector<Sexp>{};

    Parser parser;
    t0 = std::chrono::steady_clock::now();
    // Starts from the text again, so this time includes a second read. With read at 20 MB/s and
    // this line at 10 MB/s, parsing alone would run at about 20 MB/s.
    auto commands = parser.parse_program(std::nullopt, program);
    double parse_s = seconds_since(t0);
    if (!commands.ok()) return 1;
    std::printf("parse:   %7.1f MB/s (read + parse, %zu commands)\n", mb / parse_s, commands.value().size());

    t0 = std::chrono::steady_clock::now();
    size_t printed = 0;
    // Must run before the desugar loop, which moves the commands away. The rate below is over the
    // bytes printed, not the program's size.
    for (const Command& c : commands.value()) printed += command_text(c).size();
    double print_s = seconds_since(t0);
    std::printf("print:   %7.1f MB/s of output\n", printed / 1e6 / print_s);

    t0 = std::chrono::steady_clock::now();
    size_t lowered = 0;
    for (Command& c : commands.value()) {
        // Consumes the command and shares the parser's own symbol_gen, so the parser has to
        // outlive this loop.
        auto r = desugar_command(std::move(c), parser.symbol_gen, false);
        if (!r.ok()) return 1;
        lowered += r.value().size();
    }
    double desugar_s = seconds_since(t0);
    std::printf("desugar: %7.1f MB/s of program (%zu normalized commands)\n", mb / desugar_s, lowered);
    return 0;
}
