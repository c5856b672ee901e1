// zarnic_run FILE: runs a rule-language program on a new e-graph.
//
// The program text runs without a file name, so spans print as for text given
// directly. Each command's output goes to standard output; the first error's
// text and one line feed go to standard error, and the exit status is 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "common/internal_error.h"
#include "zarnic/core/egraph.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zarnic_run FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        tovelin::zarnic::core::EGraph egraph = tovelin::zarnic::core::EGraph::create();
        auto outputs = egraph.parse_and_run_program(std::nullopt, text.str());
        if (!outputs) {
            std::cerr << outputs.error().display() << "\n";
            return 1;
        }
        for (const auto& out : outputs.value()) std::cout << out.text();
    } catch (const tovelin::InternalError& e) {
        std::cerr << e.what() << "\n";
        return 3;
    }
    return 0;
}
