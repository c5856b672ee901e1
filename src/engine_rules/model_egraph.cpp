// engine_rules/model_egraph.cpp - the engines of the rule-based analyses.
#include "engine_rules/model_egraph.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/allocation_failure.h"
#include "common/interrupt.h"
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

namespace {

//! What the process keeps of its declared engines, and the declarations under way ahead of their use.
struct DeclaredEngines {
    struct Key {
        Vocabulary vocabulary;
        EngineDeclaration declare;
        size_t threads;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct Kept {
        Key key;
        EngineGuard engine;
        //! A copy of `engine` made ahead of the next `declared` (by the
        //! declaration ahead, or by keep_spare once a search is over), which
        //! takes it instead of copying; null when none.
        zarnic::core::OwnedEGraph spare;
    };
    //! What a declaration ahead shares with the others, at a fixed address.
    struct AheadState {
        //! What the thread watches: stop_declaring_ahead requests it, and so
        //! does the first `declared` once the engine is kept.
        Cancellation stop;
        //! Whether the declaration itself is over (the engine kept, or not
        //! when it failed); the thread may go on making plans. Under mutex.
        bool declared = false;
    };
    struct Ahead {
        Key key;
        std::thread thread;
        std::unique_ptr<AheadState> state;
    };

    std::mutex mutex;
    //! Notified when a declaration ahead is over.
    std::condition_variable declared;
    std::vector<Kept> kept;    //!< under mutex
    std::vector<Ahead> ahead;  //!< under mutex; each thread joined by whoever takes it out

    //! The declaration of `key` ahead still in the list, if any (the caller holds the mutex).
    Ahead* find_ahead(const Key& key) {
        for (Ahead& a : ahead) {
            if (a.key == key) return &a;
        }
        return nullptr;
    }

    //! The engine kept for `key`, if any (the caller holds the mutex).
    Kept* find(const Key& key) {
        for (Kept& k : kept) {
            if (k.key == key) return &k;
        }
        return nullptr;
    }

};

//! Not thread_local: a module's thread-local data is allocated on first use,
//! and the C library aborts when that allocation fails. Never released, so
//! that no engine outlives, at exit, the catalogues it was declared from.
DeclaredEngines& declared_engines() {
    static auto* const engines = new DeclaredEngines();
    return *engines;
}

//! Before a fork: no declaration ahead left, and the list locked until the
//! fork is done (in the parent and the child alike).
void lock_for_fork() {
    DeclaredEngines& engines = declared_engines();
    while (true) {
        engines.mutex.lock();
        if (engines.ahead.empty()) return;
        std::vector<DeclaredEngines::Ahead> ahead;
        ahead.swap(engines.ahead);
        // A thread whose engine is declared only makes plans that the runs
        // would make: it stops at its next rule rather than hold up the fork
        // (one still declaring stops once its declaration is over).
        for (DeclaredEngines::Ahead& a : ahead) {
            if (a.state->declared) a.state->stop.request();
        }
        engines.mutex.unlock();
        for (DeclaredEngines::Ahead& a : ahead) a.thread.join();
    }
}

//! The entries of `list` whose key `replaced` picks, taken out of it in one
//! pass; the others stay in their order.
template <class Entry, class Replaced>
std::vector<Entry> take_replaced(std::vector<Entry>& list, const Replaced& replaced) {
    std::vector<Entry> taken, staying;
    taken.reserve(list.size());
    staying.reserve(list.size());
    for (Entry& e : list) (replaced(e.key) ? taken : staying).push_back(std::move(e));
    list.swap(staying);
    return taken;
}

}  // namespace

// Each kept engine of two or more threads holds a pool of its own (shared with
// its copies), and no key of a replaced size is looked up again until that
// size comes back: those engines go, with their declarations ahead, rather
// than keep their pools' threads and stacks for the process's life. The
// engines of one thread hold no pool and stay.
void set_model_engine_threads(size_t threads) {
    threads = std::max<size_t>(1, threads);
    const size_t was = engine_threads().exchange(threads);
    if (was == threads || was < 2) return;
    DeclaredEngines& engines = declared_engines();
    const auto replaced = [was](const DeclaredEngines::Key& key) { return key.threads == was; };
    std::vector<DeclaredEngines::Ahead> ahead;
    std::vector<DeclaredEngines::Kept> kept;
    {
        const std::lock_guard<std::mutex> lock(engines.mutex);
        ahead = take_replaced(engines.ahead, replaced);
    }
    // A declaration taken out of the list stops at its next rule; one that
    // ends its declaration meanwhile still keeps its engine, dropped below.
    for (DeclaredEngines::Ahead& a : ahead) a.state->stop.request();
    for (DeclaredEngines::Ahead& a : ahead) a.thread.join();
    {
        const std::lock_guard<std::mutex> lock(engines.mutex);
        kept = take_replaced(engines.kept, replaced);
    }
    // The engines, and the pools that no copy still shares, go here, off the lock.
}

Result<EngineGuard, ZarnicConversionError> EngineGuard::declared(Vocabulary v, EngineDeclaration declare) {
    DeclaredEngines& engines = declared_engines();
    const DeclaredEngines::Key key{v, declare, model_engine_threads()};
    // A copy only reads the kept engine, so a copy that fails leaves it whole:
    // it is copied outside the guard, which would release it (and leave the
    // next call nothing to copy).
    // A copy made ahead is taken instead.
    const auto copy = [](DeclaredEngines::Kept& kept) {
        if (kept.spare) return std::move(kept.spare);
        return zarnic::core::copy_egraph(*kept.engine.m_engine);
    };
    std::unique_lock<std::mutex> lock(engines.mutex);
    // An engine being declared ahead is waited for (not its thread, which may
    // go on making plans); the thread keeps it unless its declaration failed,
    // which then runs again here.
    DeclaredEngines::Ahead* ahead = engines.find_ahead(key);
    while (engines.find(key) == nullptr && ahead != nullptr && !ahead->state->declared) {
        engines.declared.wait(lock);
        ahead = engines.find_ahead(key);
    }
    if (DeclaredEngines::Kept* kept = engines.find(key)) {
        // The thread ahead may still be making the rules' first plans: it
        // stops at its next rule, and the run makes the others it needs.
        if (ahead != nullptr) ahead->state->stop.request();
        return EngineGuard(copy(*kept));
    }
    TOVELIN_TRY_ASSIGN(EngineGuard made, model(v));
    TOVELIN_TRY(made.run(declare));
    zarnic::core::OwnedEGraph first = zarnic::core::copy_egraph(*made.m_engine);
    engines.kept.push_back(DeclaredEngines::Kept{key, std::move(made), nullptr});
    return EngineGuard(std::move(first));
}

void EngineGuard::declare_ahead(Vocabulary v, EngineDeclaration declare, AheadWork around) {
    // A forked child would find a declaration under way whose thread it
    // lacks, or the list locked by a thread it lacks: a fork waits for both.
    static std::once_flag fork_handlers;
    std::call_once(fork_handlers, [] {
        pthread_atfork(&lock_for_fork, [] { declared_engines().mutex.unlock(); },
                       [] { declared_engines().mutex.unlock(); });
    });
    DeclaredEngines& engines = declared_engines();
    const DeclaredEngines::Key key{v, declare, model_engine_threads()};
    const std::lock_guard<std::mutex> lock(engines.mutex);
    if (engines.find(key) != nullptr) return;
    for (const DeclaredEngines::Ahead& a : engines.ahead) {
        if (a.key == key) return;
    }
    const auto work = [key, around](DeclaredEngines::AheadState* state) {
        never_check_interrupts_on_this_thread();
        // A stop is met between the declaration's steps, as an interrupt.
        watch_cancellation_on_this_thread(&state->stop);
        // Whatever way the declaration ends, a `declared` waiting for it goes on.
        const auto over = [state] {
            DeclaredEngines& engines = declared_engines();
            {
                const std::lock_guard<std::mutex> lock(engines.mutex);
                state->declared = true;
                // Taken out of the list (a fork, or a wait for every
                // declaration) while it was still declaring: the plans are
                // left to the runs rather than made while that waits.
                const bool listed = std::any_of(engines.ahead.begin(), engines.ahead.end(),
                                                [state](const DeclaredEngines::Ahead& a) { return a.state.get() == state; });
                if (!listed) state->stop.request();
            }
            engines.declared.notify_all();
        };
        const zarnic::core::EGraph* kept = nullptr;
        const auto declaration = [&key, &kept, &over] {
            auto made = model(key.vocabulary);
            if (!made.ok() || !made->run(key.declare).ok()) return;
            // The first run's copy is made here too, off that run's way.
            zarnic::core::OwnedEGraph spare;
            try {
                spare = zarnic::core::copy_egraph(*made->m_engine);
            } catch (const std::bad_alloc&) {
            }
            DeclaredEngines& engines = declared_engines();
            {
                const std::lock_guard<std::mutex> lock(engines.mutex);
                if (engines.find(key) == nullptr) {
                    kept = made->m_engine.get();
                    engines.kept.push_back(DeclaredEngines::Kept{key, std::move(*made), std::move(spare)});
                }
            }
            // Kept: a `declared` waiting for it goes on now, while `around`
            // still ends its own work.
            over();
        };
        try {
            if (around != nullptr) {
                around(declaration);
            } else {
                declaration();
            }
        } catch (...) {
            // Met again, and reported, by the declaration that needs the engine.
        }
        over();  // again, for a declaration that failed
        // The plans the rules leave for their first run are made once the
        // engine is kept, until a run takes a copy (which stops this at the
        // next rule, rather than have the two share the processor): that run
        // finds those made so far, shared by every copy, and makes the others
        // it needs (the same plans). The kept engine is only read here, and
        // dropped only once this thread is joined (forget_declared).
        try {
            if (kept != nullptr) zarnic::core::make_deferred_plans(*kept);
        } catch (...) {
            // Stopped, or out of memory: the runs make the plans left.
        }
    };
    try {
        engines.ahead.reserve(engines.ahead.size() + 1);
        auto state = std::make_unique<DeclaredEngines::AheadState>();
        std::thread thread(work, state.get());
        engines.ahead.push_back(DeclaredEngines::Ahead{key, std::move(thread), std::move(state)});
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
}

void EngineGuard::keep_spare(Vocabulary v, EngineDeclaration declare) {
    DeclaredEngines& engines = declared_engines();
    const DeclaredEngines::Key key{v, declare, model_engine_threads()};
    // Copied under the lock: a `declared` meanwhile waits for the copy and
    // takes it, which costs it no more than copying on its own.
    const std::lock_guard<std::mutex> lock(engines.mutex);
    DeclaredEngines::Kept* kept = engines.find(key);
    if (kept == nullptr || kept->spare) return;
    try {
        kept->spare = zarnic::core::copy_egraph(*kept->engine.m_engine);
    } catch (const std::bad_alloc&) {
    }
}

bool EngineGuard::holds_spare(Vocabulary v, EngineDeclaration declare) {
    DeclaredEngines& engines = declared_engines();
    const DeclaredEngines::Key key{v, declare, model_engine_threads()};
    const std::lock_guard<std::mutex> lock(engines.mutex);
    DeclaredEngines::Kept* kept = engines.find(key);
    return kept != nullptr && kept->spare;
}

void EngineGuard::finish_declaring_ahead() {
    DeclaredEngines& engines = declared_engines();
    std::vector<DeclaredEngines::Ahead> ahead;
    {
        const std::lock_guard<std::mutex> lock(engines.mutex);
        ahead.swap(engines.ahead);
    }
    for (DeclaredEngines::Ahead& a : ahead) a.thread.join();
}

void EngineGuard::stop_declaring_ahead() {
    DeclaredEngines& engines = declared_engines();
    std::vector<DeclaredEngines::Ahead> ahead;
    {
        const std::lock_guard<std::mutex> lock(engines.mutex);
        ahead.swap(engines.ahead);
    }
    for (DeclaredEngines::Ahead& a : ahead) a.state->stop.request();
    for (DeclaredEngines::Ahead& a : ahead) a.thread.join();
}

void EngineGuard::forget_declared() {
    finish_declaring_ahead();
    DeclaredEngines& engines = declared_engines();
    std::vector<DeclaredEngines::Kept> kept;
    {
        const std::lock_guard<std::mutex> lock(engines.mutex);
        kept.swap(engines.kept);
    }
}

EngineGuard::EngineGuard(zarnic::core::OwnedEGraph egraph) : m_engine(std::move(egraph)) {}

EngineGuard::~EngineGuard() = default;

void EngineGuard::release_after(const std::exception& e) noexcept {
    if (is_allocation_failure(e)) m_engine.reset();
}

}  // namespace tovelin::engine
