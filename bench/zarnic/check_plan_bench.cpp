// bench/zarnic/check_plan_bench.cpp - a check with thousands of atoms.
//
// Checking facts compiles them into one query, so a large check spends its
// time planning. Two shapes, N nodes each:
//   term N    a left-deep term (Add (Add (Num 0) (Num 1)) ... (Num N-1)) that was
//             added before: about 2N constructor atoms linked by key dependencies
//   chain N   (edge x0 x1) (edge x1 x2) ... over a stored chain: N relation atoms
// Prints the number of atoms and the seconds the check took (wall clock).
// Not a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zarnic/core/egraph.h"

using namespace tovelin::zarnic::core;

namespace {

std::string term(size_t n) {
    std::string t = "(Num 0)";
    for (size_t i = 1; i < n; ++i) t = "(Add " + t + " (Num " + std::to_string(i) + "))";
    return t;
}

void run(EGraph& eg, const std::string& text) {
    auto r = eg.parse_and_run_program(std::nullopt, text);
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().display().c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "term") != 0 && std::strcmp(argv[1], "chain") != 0)) {
        std::fprintf(stderr, "usage: %s term|chain N\n", argv[0]);
        return 2;
    }
    const size_t n = std::strtoull(argv[2], nullptr, 10);
    EGraph eg = EGraph::create();
    std::string check;
    size_t atoms = 0;
    if (std::strcmp(argv[1], "term") == 0) {
        run(eg, "(datatype E (Num i64) (Add E E))\n(let root " + term(n) + ")");
        check = "(check (= root " + term(n) + "))";
        atoms = 2 * n;
    } else {
        std::string setup = "(relation edge (i64 i64))\n";
        for (size_t i = 0; i < n; ++i) setup += "(edge " + std::to_string(i) + " " + std::to_string(i + 1) + ")\n";
        run(eg, setup);
        check = "(check";
        for (size_t i = 0; i < n; ++i) check += " (edge x" + std::to_string(i) + " x" + std::to_string(i + 1) + ")";
        check += ")";
        atoms = n;
    }
    auto start = std::chrono::steady_clock::now();
    run(eg, check);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s atoms %zu seconds %.4f\n", argv[1], atoms, seconds);
    return 0;
}
