// bench/vesk/encode_bench.cpp - encoding a large instance against a plain memcpy.
//
// Builds a v1 instance with 10^6 binary decision variables and a quadratic
// objective of 10^7 terms, then times encode_to_vec against copying the same
// number of bytes with memcpy into a fresh buffer of the same (uninitialised)
// kind (the floor for producing those bytes). Prints both times and their ratio. Sizes can be scaled down
// with the first argument (a divisor), e.g. `vesk_encode_bench 10`.
//
// Configured with -DTOVELIN_BENCH_LIBPROTOBUF=ON (libprotobuf-dev and
// protobuf-compiler installed), it also builds the same instance in the classes
// that protoc generates from proto/vesk, checks that libprotobuf's
// SerializeToString writes the same bytes, and prints its time and the ratio of
// ours to it. libprotobuf is never part of the library or its tests.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vesk/v1/messages.h"

#ifdef TOVELIN_BENCH_LIBPROTOBUF
#include <string>

#include "vesk/v1/instance.pb.h"
#endif

using namespace tovelin::vesk;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

v1::Instance make_instance(size_t variables, size_t terms) {
    v1::Instance inst;
    inst.decision_variables.reserve(variables);
    for (size_t i = 0; i < variables; ++i) {
        v1::DecisionVariable x;
        x.id = i;
        x.kind = v1::KIND_BINARY;
        x.bound = v1::Bound{0.0, 1.0};
        x.name = "x";
        x.subscripts = {static_cast<int64_t>(i)};
        inst.decision_variables.push_back(std::move(x));
    }
    v1::Quadratic q;
    q.rows.reserve(terms);
    q.columns.reserve(terms);
    q.values.reserve(terms);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (size_t k = 0; k < terms; ++k) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        uint64_t a = (state >> 20) % variables, b = (state >> 40) % variables;
        q.rows.push_back(a < b ? a : b);
        q.columns.push_back(a < b ? b : a);
        q.values.push_back(1.0 + static_cast<double>(k % 7));
    }
    inst.objective = v1::Function{std::move(q)};
    inst.sense = v1::SENSE_MINIMIZE;
    inst.constraint_hints = v1::ConstraintHints{};
    return inst;
}

#ifdef TOVELIN_BENCH_LIBPROTOBUF
//! The fields of `inst` that make_instance sets, in the generated classes.
::vesk::v1::Instance to_generated(const v1::Instance& inst) {
    ::vesk::v1::Instance out;
    out.mutable_decision_variables()->Reserve(static_cast<int>(inst.decision_variables.size()));
    for (const v1::DecisionVariable& x : inst.decision_variables) {
        ::vesk::v1::DecisionVariable* y = out.add_decision_variables();
        y->set_id(x.id);
        y->set_kind(static_cast<::vesk::v1::DecisionVariable::Kind>(x.kind));
        if (x.bound) {
            y->mutable_bound()->set_lower(x.bound->lower);
            y->mutable_bound()->set_upper(x.bound->upper);
        }
        if (x.name) y->set_name(*x.name);
        for (int64_t s : x.subscripts) y->add_subscripts(s);
    }
    const auto& q = std::get<v1::Quadratic>(inst.objective->function);
    ::vesk::v1::Quadratic* g = out.mutable_objective()->mutable_quadratic();
    g->mutable_rows()->Add(q.rows.begin(), q.rows.end());
    g->mutable_columns()->Add(q.columns.begin(), q.columns.end());
    g->mutable_values()->Add(q.values.begin(), q.values.end());
    out.set_sense(static_cast<::vesk::v1::Instance::Sense>(inst.sense));
    if (inst.constraint_hints) out.mutable_constraint_hints();
    return out;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    size_t divisor = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
    if (divisor == 0) divisor = 1;
    const size_t variables = 1'000'000 / divisor, terms = 10'000'000 / divisor;
    v1::Instance inst = make_instance(variables, terms);

    const int rounds = 5;
    double best_encode = 1e300, best_copy = 1e300;
    size_t size = 0;
    v1::Bytes reference = inst.encode_to_vec();
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        v1::Bytes bytes = inst.encode_to_vec();
        best_encode = std::min(best_encode, seconds_since(start));
        size = bytes.size();
        if (bytes != reference) {
            std::fprintf(stderr, "encoding is not deterministic\n");
            return 1;
        }

        start = Clock::now();
        v1::Bytes copy(reference.size());
        std::memcpy(copy.data(), reference.data(), reference.size());
        best_copy = std::min(best_copy, seconds_since(start));
        if (copy.back() != reference.back()) return 1;
    }
    std::printf("variables=%zu quadratic_terms=%zu bytes=%zu\n", variables, terms, size);
    std::printf("encode_to_vec: %.1f ms (%.2f GB/s)\n", best_encode * 1e3, size / best_encode / 1e9);
    std::printf("memcpy:        %.1f ms (%.2f GB/s)\n", best_copy * 1e3, size / best_copy / 1e9);
    std::printf("ratio:         %.2f\n", best_encode / best_copy);
#ifdef TOVELIN_BENCH_LIBPROTOBUF
    const ::vesk::v1::Instance generated = to_generated(inst);
    double best_library = 1e300;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        std::string bytes;
        if (!generated.SerializeToString(&bytes)) return 1;
        best_library = std::min(best_library, seconds_since(start));
        if (bytes.size() != reference.size() || std::memcmp(bytes.data(), reference.data(), bytes.size()) != 0) {
            std::fprintf(stderr, "libprotobuf writes other bytes than encode_to_vec\n");
            return 1;
        }
    }
    std::printf("libprotobuf SerializeToString: %.1f ms (%.2f GB/s), same bytes\n", best_library * 1e3,
                size / best_library / 1e9);
    std::printf("encode_to_vec / SerializeToString: %.2f\n", best_encode / best_library);
#endif
    return 0;
}
