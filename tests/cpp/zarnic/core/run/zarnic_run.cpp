// zarnic_run [--threads N] [--experimental | --finite-float | --proofs] FILE: runs a
// rule-language program on a new e-graph.
//
// --threads N (1 to 1024, default 1) gives the e-graph's database a worker pool of
// N threads for its large steps; the results are the same for every N.
// With --experimental the e-graph is the one with the experimental extensions
// (the engine every analysis of the system uses); with --finite-float that
// engine with the finite-float sort added, as the e-graphs for modelling terms
// start; with --proofs a standard one in proof mode (every command is rewritten
// into commands over explicit equality tables that carry proof terms);
// otherwise a standard one.
// The program text runs without a file name, so spans print as for text given
// directly. Each command's output goes to standard output as the command
// completes; the first error's text and one line feed go to standard error,
// and the exit status is 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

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

}  // namespace

int main(int argc, char** argv) {
    bool experimental = false;
    bool finite_float = false;
    bool proofs = false;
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
        std::cerr << "usage: zarnic_run [--threads N] [--experimental | --finite-float | --proofs] FILE\n";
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
    std::ifstream in(argv[file_arg], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[file_arg] << "\n";
        return 2;
    }
    std::stringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    try {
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
            auto done = egraph.run_program(std::move(commands).value(), [](tovelin::zarnic::core::CommandOutput&& out) {
                std::cout << out.text() << std::flush;
            });
            if (!done) {
                std::cerr << done.error().display() << "\n";
                return 1;
            }
        } catch (const std::exception& e) {
            if (!tovelin::is_allocation_failure(e)) throw;
            out_of_memory();
        }
    } catch (const tovelin::InternalError& e) {
        std::cerr << e.what() << "\n";
        return 3;
    } catch (const std::exception& e) {
        if (!tovelin::is_allocation_failure(e)) throw;
        out_of_memory();
    }
    return 0;
}
