// bench/zarnic/proof_mode_bench.cpp - the cost of proof mode.
//
// Runs one workload, for each size given, on a standard e-graph and on one in
// proof mode (every command rewritten into commands over explicit union-find
// tables whose rows carry proof terms) and prints the seconds of each (wall
// clock), the ratio and the printed size, which must agree:
//   closure N...   transitive closure of the chain 0 -> 1 -> ... -> N, to saturation
//   chain N...     the union chain (N 1) = (N 2) = ... = (N N) made by a rule over
//                  N - 1 edges, three runs
//   let N...       N globals (let tK (Node (Leaf K) (Leaf K+1))), the pairs t0 = t1,
//                  t2 = t3, ... united, and ten runs of the commutation of Node
//   ac K...        associativity and commutativity of a sum of K variables, to
//                  saturation; proof mode keeps every term a rewrite built, not
//                  only the e-nodes, and the line gives both counts, with the
//                  rows of all tables per match of the rewrites; a second line
//                  gives the run with the equality tables but no proof terms
//                  (what the terms alone cost) and, in proof mode, the tables
//                  holding at least 5% of the rows, per match
// In proof mode it then proves one fact ((path 0 N), (= (N 1) (N N)), the sum
// equal to its reverse, or t0 equal to t1 commuted) and prints the seconds that took and the proof's size: its distinct
// steps and the length of its printed term.
// Not a test.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/flat_hash.h"

#include "zarnic/core/egraph.h"
#include "zarnic/core/proofs/proof_extraction.h"

using namespace tovelin::zarnic::core;

namespace {

std::string closure_program(size_t n) {
    std::string p =
        "(relation edge (i64 i64))\n(relation path (i64 i64))\n"
        "(rule ((edge a b)) ((path a b)))\n(rule ((path a b) (edge b c)) ((path a c)))\n";
    for (size_t i = 0; i < n; ++i) p += "(edge " + std::to_string(i) + " " + std::to_string(i + 1) + ")\n";
    return p + "(run-schedule (saturate (run)))\n(print-size path)\n";
}

std::string chain_program(size_t n) {
    std::string p = "(datatype E (N i64) (F E))\n(relation edge (E E))\n(rule ((edge a b)) ((union a b)))\n";
    for (size_t i = 1; i < n; ++i) p += "(edge (N " + std::to_string(i) + ") (N " + std::to_string(i + 1) + "))\n";
    return p + "(run 3)\n(print-size N)\n";
}

std::string let_program(size_t n) {
    std::string p = "(datatype T (Leaf i64) (Node T T))\n(rewrite (Node a b) (Node b a))\n";
    for (size_t k = 0; k < n; ++k)
        p += "(let t" + std::to_string(k) + " (Node (Leaf " + std::to_string(k) + ") (Leaf " + std::to_string(k + 1) + ")))\n";
    for (size_t k = 0; k + 1 < n; k += 2) p += "(union t" + std::to_string(k) + " t" + std::to_string(k + 1) + ")\n";
    return p + "(run 10)\n(print-size Node)\n";
}

//! The sum x0 + (x1 + (... + x{k-1})), or with `reversed` x{k-1} + (... + x0).
std::string sum(size_t k, bool reversed) {
    auto var = [&](size_t i) { return "(Var \"x" + std::to_string(reversed ? k - 1 - i : i) + "\")"; };
    std::string t = var(k - 1);
    for (size_t i = k - 1; i-- > 0;) t = "(Add " + var(i) + " " + t + ")";
    return t;
}

std::string ac_program(size_t k) {
    const std::string t = sum(k, false);
    return "(datatype Math (Var String) (Add Math Math))\n"
           "(rewrite (Add a b) (Add b a))\n"
           "(rewrite (Add (Add a b) c) (Add a (Add b c)))\n"
           "(rewrite (Add a (Add b c)) (Add (Add a b) c))\n"
           "(let root " +
           t + ")\n(run-schedule (saturate (run)))\n(print-size Add)\n";
}

//! Rows of the table `name` (in proof mode, a constructor's table holds its terms).
size_t rows_of(const EGraph& eg, const std::string& name) {
    auto f = eg.functions().find(name);
    return f == eg.functions().end() ? 0 : eg.backend().table_size(f->second.backend_id);
}

//! What a run left behind besides its printed output.
struct RunFigures {
    size_t rows = 0;        //!< rows of the counted table
    size_t all_rows = 0;    //!< rows of every table
    //! Rows per table, largest first.
    std::vector<std::pair<size_t, std::string>> rows_by_table;
    //! Matches per rule name, over the whole run.
    std::vector<std::pair<std::string, uint64_t>> matches;

    //! The matches of the rules that `plain` ran, summed.
    uint64_t matches_of_rules_in(const RunFigures& plain) const {
        uint64_t n = 0;
        for (const auto& [name, count] : matches)
            for (const auto& [plain_name, _] : plain.matches)
                if (name == plain_name) n += count;
        return n;
    }
};

//! How a program runs: on a standard e-graph, on explicit equality tables
//! without proof terms, or in proof mode (those tables with proof terms).
enum class Mode { Plain, Terms, Proofs };

//! Seconds the program took; its printed output goes to `printed`, the rows of
//! the table `count` and the rule matches to `figures`.
double run(const std::string& program, Mode mode, std::string& printed, const std::string& count,
           RunFigures& figures) {
    EGraph eg = EGraph::create();
    if (mode != Mode::Plain) eg.enable_term_encoding(mode == Mode::Proofs);
    auto start = std::chrono::steady_clock::now();
    auto r = eg.parse_and_run_program(std::nullopt, program);
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().display().c_str());
        std::exit(1);
    }
    printed.clear();
    for (const CommandOutput& out : r.value()) printed += out.text();
    if (!printed.empty() && printed.back() == '\n') printed.pop_back();
    figures.rows = rows_of(eg, count);
    figures.all_rows = 0;
    figures.rows_by_table.clear();
    for (const auto& [name, f] : eg.functions()) {
        const size_t n = eg.backend().table_size(f.backend_id);
        figures.all_rows += n;
        if (n > 0) figures.rows_by_table.emplace_back(n, name);
    }
    std::sort(figures.rows_by_table.begin(), figures.rows_by_table.end(),
              [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    figures.matches.assign(eg.overall_run_report().num_matches_per_rule.begin(),
                           eg.overall_run_report().num_matches_per_rule.end());
    return seconds;
}

}  // namespace

//! Proves `fact` on the e-graph in proof mode: seconds, distinct steps, printed length.
struct ProofFigures {
    double seconds = 0;
    size_t steps = 0;
    size_t printed = 0;
};

ProofFigures prove(const std::string& program, const std::string& fact) {
    EGraph eg = EGraph::create();
    eg.enable_term_encoding(true);
    if (!eg.parse_and_run_program(std::nullopt, program)) std::exit(1);
    auto start = std::chrono::steady_clock::now();
    auto r = eg.parse_and_run_program(std::nullopt, "(prove " + fact + ")");
    ProofFigures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r) {
        std::fprintf(stderr, "%s\n", r.error().display().c_str());
        std::exit(1);
    }
    for (const CommandOutput& out : r.value()) {
        if (out.kind != CommandOutput::Kind::Proof) continue;
        const ProofStore& store = out.proof->store;
        tovelin::FlatHashSet<ProofId> seen;
        std::vector<ProofId> todo{out.proof->root}, children;
        while (!todo.empty()) {
            const ProofId id = todo.back();
            todo.pop_back();
            if (!seen.insert(id).second) continue;
            children.clear();
            sub_proofs(store.get(id), children);
            todo.insert(todo.end(), children.begin(), children.end());
        }
        f.steps = seen.size();
        f.printed = out.proof->text().size();
    }
    return f;
}

enum class Workload { Closure, Chain, Let, Ac };

//! Runs plain and proof mode at size `n`, then the proof; whether the outputs agree.
bool bench(Workload workload, size_t n) {
    const char* label = "ac";
    const char* table = "Add";
    std::string program, fact = "(= " + sum(n, false) + " " + sum(n, true) + ")";
    switch (workload) {
        case Workload::Closure:
            label = "closure", program = closure_program(n), table = "path";
            fact = "(path 0 " + std::to_string(n) + ")";
            break;
        case Workload::Chain:
            label = "chain", program = chain_program(n), table = "N";
            fact = "(= (N 1) (N " + std::to_string(n) + "))";
            break;
        case Workload::Let:
            // t0 = t1 by the union, t1 = its commutation by the rewrite.
            label = "let", program = let_program(n), table = "Node";
            fact = n < 2 ? "(= (Node (Leaf 0) (Leaf 1)) (Node (Leaf 1) (Leaf 0)))"
                         : "(= (Node (Leaf 0) (Leaf 1)) (Node (Leaf 2) (Leaf 1)))";
            break;
        case Workload::Ac: program = ac_program(n); break;
    }
    std::string plain_size, proof_size;
    RunFigures plain_figures, proof_figures;
    const double plain = run(program, Mode::Plain, plain_size, table, plain_figures);
    const double proof = run(program, Mode::Proofs, proof_size, table, proof_figures);
    std::printf("%s %zu: plain %.3fs, proof mode %.3fs, ratio %.1f, size %s%s", label, n, plain,
                proof, plain > 0 ? proof / plain : 0.0, plain_size.c_str(),
                plain_size == proof_size ? "" : (" (proof mode: " + proof_size + ")").c_str());
    if (workload == Workload::Ac) {
        // The program's own rules match as often in both modes; the rows proof
        // mode keeps per match are its cost.
        const uint64_t matches = plain_figures.matches_of_rules_in(plain_figures);
        const uint64_t proof_matches = proof_figures.matches_of_rules_in(plain_figures);
        std::printf(", %zu terms kept for %zu e-nodes, %zu rows for %llu rewrite matches (%.1f per match)",
                    proof_figures.rows, plain_figures.rows, proof_figures.all_rows,
                    static_cast<unsigned long long>(matches),
                    matches > 0 ? double(proof_figures.all_rows) / double(matches) : 0.0);
        if (proof_matches != matches)
            std::printf(" (proof mode: %llu matches)", static_cast<unsigned long long>(proof_matches));
        std::string terms_size;
        RunFigures terms_figures;
        const double terms = run(program, Mode::Terms, terms_size, table, terms_figures);
        std::printf("\n%s %zu: terms without proofs %.3fs, ratio %.1f, %zu rows (%.1f per match); proof mode per match:",
                    label, n, terms, plain > 0 ? terms / plain : 0.0, terms_figures.all_rows,
                    matches > 0 ? double(terms_figures.all_rows) / double(matches) : 0.0);
        for (const auto& [rows, name] : proof_figures.rows_by_table)
            if (rows * 20 >= proof_figures.all_rows)
                std::printf(" %s %.2f", name.c_str(), matches > 0 ? double(rows) / double(matches) : 0.0);
    }
    std::printf("\n");
    const ProofFigures f = prove(program, fact);
    std::printf("%s %zu: prove %.3fs, %zu proof steps, printed %zu bytes\n", label, n, f.seconds, f.steps, f.printed);
    std::fflush(stdout);
    return plain_size == proof_size;
}

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "closure") != 0 && std::strcmp(argv[1], "chain") != 0 &&
                     std::strcmp(argv[1], "let") != 0 && std::strcmp(argv[1], "ac") != 0)) {
        std::fprintf(stderr, "usage: %s closure|chain|let|ac N...\n", argv[0]);
        return 2;
    }
    std::vector<size_t> sizes;
    for (int i = 2; i < argc; ++i) {
        const size_t n = std::strtoull(argv[i], nullptr, 10);
        if (n == 0) {
            std::fprintf(stderr, "N must be at least 1\n");
            return 2;
        }
        sizes.push_back(n);
    }
    const Workload workload = std::strcmp(argv[1], "closure") == 0 ? Workload::Closure
                              : std::strcmp(argv[1], "chain") == 0  ? Workload::Chain
                              : std::strcmp(argv[1], "let") == 0    ? Workload::Let
                                                                    : Workload::Ac;
    bool agree = true;
    for (size_t n : sizes) agree = bench(workload, n) && agree;
    return agree ? 0 : 1;
}
