// zarnic_run [--threads N] [--timings] [--experimental | --finite-float | --proofs] FILE:
// runs a rule-language program on a new e-graph.
//
// --threads N (1 to 1024, default 1) gives the e-graph's database a worker pool of
// N threads for its large steps; the results are the same for every N.
// --timings writes, after a program that ran to its end, one line to standard
// error: the number of its run commands (`run`, `run-schedule`), their
// wall-clock seconds, and how these split into the rule sets' search, merge and
// rebuild times; what is left ("outside") is spent before the rule sets'
// timers start, mostly planning rules on their first run, and between steps of
// a schedule. Loading, declarations and printing are not counted.
//   timings: 1 run commands, 0.085123s: search 0.060000s, merge 0.002000s, rebuild 0.000000s, outside 0.023123s
// With --experimental the e-graph is the one with the experimental extensions
// (the engine every analysis of the system uses); with --finite-float that
// engine with the finite-float sort added, as the e-graphs for modelling terms
// start; with --proofs a standard one in proof mode (every command is rewritten
// into commands over explicit equality tables that carry proof terms);
// otherwise a standard one.
// FILE is read as `include` reads a file: anything but a regular file (a
// device, a FIFO) is refused with "IO error: FILE: Not a regular file", and
// any failure to read it is an error (status 1) with the system's text.
// The program text runs without a file name, so spans print as for text given
// directly. Each command's output goes to standard output as the command
// completes; the first error's text and one line feed go to standard error,
// and the exit status is 1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/allocation_failure.h"
#include "common/internal_error.h"
#include "common/read_file.h"
#include "zarnic/core/egraph.h"
#include "zarnic/relations/parallel_settings.h"
#ifdef TOVELIN_ZARNIC_RUN_EXPERIMENTAL
#include "zarnic/experimental/experimental_egraph.h"
#endif
#ifdef TOVELIN_ZARNIC_RUN_FINITE_FLOAT
#include "engine_rules/finite_float/finite_float_sort.h"
#include "zarnic/core/type_error.h"
#endif

namespace {

//! Ends the run after a failed allocation. The engine is not released first:
//! the process ends anyway, and releasing a large engine takes time.
[[noreturn]] void out_of_memory() {
    // The output of the commands that completed is written already.
    std::cout.flush();
    std::cerr << "error: out of memory\n";
    std::cerr.flush();
    std::_Exit(1);
}

using Duration = tovelin::zarnic::core::RunReport::Duration;

//! What --timings sums over the run commands of a program.
struct RunTimings {
    Duration wall{0};
    Duration search{0};
    Duration merge{0};
    Duration rebuild{0};
    size_t commands = 0;

    //! Adds the rule-set times of a run command's report.
    void add(const tovelin::zarnic::core::RunReport& report) {
        for (const auto& [name, d] : report.search_and_apply_time_per_ruleset) search += d;
        for (const auto& [name, d] : report.merge_time_per_ruleset) merge += d;
        for (const auto& [name, d] : report.rebuild_time_per_ruleset) rebuild += d;
    }

    std::string line() const {
        auto secs = [](Duration d) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.6fs", std::chrono::duration<double>(d).count());
            return std::string(buf);
        };
        const Duration outside = std::max(Duration{0}, wall - search - merge - rebuild);
        return "timings: " + std::to_string(commands) + " run commands, " + secs(wall) + ": search " + secs(search) +
               ", merge " + secs(merge) + ", rebuild " + secs(rebuild) + ", outside " + secs(outside);
    }
};

}  // namespace

int main(int argc, char** argv) {
    bool experimental = false;
    bool finite_float = false;
    bool proofs = false;
    bool timings = false;
    size_t threads = 1;
    int file_arg = 1;
    if (argc >= 3 && std::string_view(argv[1]) == "--threads") {
        const std::optional<uint64_t> n = tovelin::zarnic::parse_env_usize(argv[2]);
        if (!n || *n == 0 || *n > 1024) {
            std::cerr << "zarnic_run: --threads takes a whole number from 1 to 1024\n";
            return 2;
        }
        threads = static_cast<size_t>(*n);
        file_arg = 3;
    }
    if (argc >= file_arg + 2 && std::string_view(argv[file_arg]) == "--timings") {
        timings = true;
        ++file_arg;
    }
    if (argc == file_arg + 2 && std::string_view(argv[file_arg]) == "--experimental") {
        experimental = true;
        ++file_arg;
    } else if (argc == file_arg + 2 && std::string_view(argv[file_arg]) == "--finite-float") {
        experimental = finite_float = true;
        ++file_arg;
    } else if (argc == file_arg + 2 && std::string_view(argv[file_arg]) == "--proofs") {
        proofs = true;
        ++file_arg;
    }
    if (argc != file_arg + 1) {
        std::cerr << "usage: zarnic_run [--threads N] [--timings] [--experimental | --finite-float | --proofs] FILE\n";
        return 2;
    }
#ifndef TOVELIN_ZARNIC_RUN_EXPERIMENTAL
    if (experimental) {
        std::cerr << "zarnic_run: this build has no experimental engine\n";
        return 2;
    }
#endif
#ifndef TOVELIN_ZARNIC_RUN_FINITE_FLOAT
    if (finite_float) {
        std::cerr << "zarnic_run: this build has no finite-float sort\n";
        return 2;
    }
#endif
    try {
        // The program file is read as `include` reads one: only a regular file,
        // so that a device or a FIFO is refused instead of read for ever.
        auto read = tovelin::read_whole_file(argv[file_arg]);
        if (!read) {
            std::cerr << "IO error: " << argv[file_arg] << ": " << read.error() << "\n";
            return 1;
        }
        const std::string text = std::move(read).value();
        using tovelin::zarnic::core::EGraph;
#ifdef TOVELIN_ZARNIC_RUN_EXPERIMENTAL
        EGraph egraph =
            experimental ? tovelin::zarnic::experimental::new_experimental_egraph(threads) : EGraph::create(threads);
#else
        EGraph egraph = EGraph::create(threads);
#endif
        if (proofs) egraph.enable_term_encoding(true);
#ifdef TOVELIN_ZARNIC_RUN_FINITE_FLOAT
        if (finite_float) {
            auto added = tovelin::engine::F64WithFinF64OpsSort::add_to_egraph(egraph);
            if (!added) {
                std::cerr << added.error().message() << "\n";
                return 1;
            }
        }
#endif
        try {
            // A byte-order mark at the start of the file is no part of the program.
            auto commands = egraph.parser().parse_program(std::nullopt, tovelin::without_utf8_bom(text));
            if (!commands) {
                std::cerr << commands.error().to_string() << "\n";
                return 1;
            }
            // Each command's output is written as the command completes, so the
            // output of the commands before a failing one is not lost.
            RunTimings timed;
            auto emit = [&timed](tovelin::zarnic::core::CommandOutput&& out) {
                if (out.kind == tovelin::zarnic::core::CommandOutput::Kind::ScheduleReport) timed.add(out.report);
                std::cout << out.text() << std::flush;
            };
            if (!timings) {
                auto done = egraph.run_program(std::move(commands).value(), emit);
                if (!done) {
                    std::cerr << done.error().display() << "\n";
                    return 1;
                }
            } else {
                // One command at a time, as run_program takes them, so that
                // the run commands can be timed.
                using tovelin::zarnic::Command;
                using tovelin::zarnic::RunScheduleCommand;
                for (Command& command : commands.value()) {
                    const bool run = std::holds_alternative<RunScheduleCommand>(command.node);
                    std::vector<Command> one;
                    one.push_back(std::move(command));
                    const auto start = std::chrono::steady_clock::now();
                    auto done = egraph.run_program(std::move(one), emit);
                    if (run) {
                        timed.wall += std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start);
                        ++timed.commands;
                    }
                    if (!done) {
                        std::cerr << done.error().display() << "\n";
                        return 1;
                    }
                }
                std::cerr << timed.line() << "\n";
            }
        } catch (const std::exception& e) {
            if (!tovelin::is_allocation_failure(e)) throw;
            out_of_memory();
        }
    } catch (const tovelin::InputLimitError& e) {
        // The input asked for more than the engine does: an error of the program.
        std::cerr << e.what() << "\n";
        return 1;
    } catch (const tovelin::InternalError& e) {
        std::cerr << e.what() << "\n";
        return 3;
    } catch (const std::exception& e) {
        if (!tovelin::is_allocation_failure(e)) throw;
        out_of_memory();
    }
    return 0;
}
