// engine_rules/model_egraph.cpp - the engines of the rule-based analyses.
#include "engine_rules/model_egraph.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "common/allocation_failure.h"
#include "engine_rules/finite_float/finite_float_sort.h"
#include "engine_rules/vocabulary/vocabulary_steps.h"

namespace tovelin::engine {

namespace {

//! A vocabulary's catalogue with its steps, which point into it.
struct Declarations {
    Result<VocabularyCatalogue, ZarnicConversionError> catalogue;
    std::vector<VocabularyStep> steps;

    explicit Declarations(Vocabulary v) : catalogue(build_catalogue(v)) {
        if (catalogue.ok()) steps = vocabulary_steps(*catalogue);
    }
    Declarations(const Declarations&) = delete;
    Declarations& operator=(const Declarations&) = delete;
};

const Declarations& declarations(Vocabulary v) {
    // Each vocabulary's catalogue is built the first time an engine asks for
    // it: a process that detects constraints never builds the LaTeX one.
    if (v == Vocabulary::Latex) {
        static const Declarations latex(Vocabulary::Latex);
        return latex;
    }
    static const Declarations detection(Vocabulary::ConstraintDetection);
    return detection;
}

}  // namespace

const Result<VocabularyCatalogue, ZarnicConversionError>& model_catalogue(Vocabulary v) {
    return declarations(v).catalogue;
}

Result<void, ZarnicConversionError> declare_vocabulary(zarnic::core::EGraph& egraph, Vocabulary v) {
    const Declarations& d = declarations(v);
    if (!d.catalogue.ok()) return Err(d.catalogue.error());
    for (const VocabularyStep& step : d.steps) {
        if (auto r = run_step(egraph, step); !r.ok()) return r;
    }
    return {};
}

namespace {

//! What a model engine holds beyond the experimental engine.
Result<void, ZarnicConversionError> declare_model(zarnic::core::EGraph& egraph, Vocabulary v) {
    if (auto r = add_f64_with_fin_f64_ops_sort(egraph); !r.ok()) return Err(std::move(r).error());
    return declare_vocabulary(egraph, v);
}

}  // namespace

namespace {

std::atomic<size_t>& engine_threads() {
    static std::atomic<size_t> threads{1};
    return threads;
}

}  // namespace

void set_model_engine_threads(size_t threads) { engine_threads().store(std::max<size_t>(1, threads)); }

size_t model_engine_threads() { return engine_threads().load(); }

Result<zarnic::core::OwnedEGraph, ZarnicConversionError> new_model_egraph(Vocabulary v) {
    zarnic::core::OwnedEGraph egraph = zarnic::core::make_experimental_egraph(model_engine_threads());
    if (auto r = declare_model(*egraph, v); !r.ok()) return Err(std::move(r).error());
    return egraph;
}

Result<EngineGuard, ZarnicConversionError> EngineGuard::model(Vocabulary v) {
    // An allocation failure while the vocabulary is declared drops the
    // half-declared engine on its way out, as the guard would.
    TOVELIN_TRY_ASSIGN(zarnic::core::OwnedEGraph egraph, new_model_egraph(v));
    return EngineGuard(std::move(egraph));
}

Result<EngineGuard, ZarnicConversionError> EngineGuard::declared(Vocabulary v, EngineDeclaration declare) {
    struct Declared {
        Vocabulary vocabulary;
        EngineDeclaration declare;
        size_t threads;
        EngineGuard engine;
    };
    // Not thread_local: a module's thread-local data is allocated on first use,
    // and the C library aborts when that allocation fails. Never released, so
    // that no engine outlives, at exit, the catalogues it was declared from.
    static std::mutex mutex;
    static auto* const declared = new std::vector<Declared>();
    const std::lock_guard<std::mutex> lock(mutex);
    // A copy only reads the kept engine, so a copy that fails leaves it whole:
    // it is copied outside the guard, which would release it (and leave the
    // next call nothing to copy).
    const auto copy = [](const EngineGuard& kept) { return zarnic::core::copy_egraph(*kept.m_engine); };
    const size_t threads = model_engine_threads();
    for (Declared& d : *declared) {
        if (d.vocabulary == v && d.declare == declare && d.threads == threads)
            return EngineGuard(copy(d.engine));
    }
    TOVELIN_TRY_ASSIGN(EngineGuard made, model(v));
    TOVELIN_TRY(made.run(declare));
    zarnic::core::OwnedEGraph first = copy(made);
    declared->push_back(Declared{v, declare, threads, std::move(made)});
    return EngineGuard(std::move(first));
}

EngineGuard::EngineGuard(zarnic::core::OwnedEGraph egraph) : m_engine(std::move(egraph)) {}

EngineGuard::~EngineGuard() = default;

void EngineGuard::release_after(const std::exception& e) noexcept {
    if (is_allocation_failure(e)) m_engine.reset();
}

}  // namespace tovelin::engine
