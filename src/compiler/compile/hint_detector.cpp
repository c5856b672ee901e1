// compiler/compile/hint_detector.cpp - the detection step of problem assembly.
#include "compiler/compile/hint_detector.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>

#include "common/finishing_threads.h"
#include "common/free_memory.h"
#include "common/internal_error.h"
#include "common/interrupt.h"
#include "compiler/compile/hint_conversion.h"
#include "constraint_detection/detect.h"

namespace tovelin::compiler {

namespace {

using Found = Result<detection::DetectionFindings, detection::ConstraintDetectionError>;

//! How long the detection step waits for the search between two interrupt checks.
constexpr std::chrono::milliseconds kWaitSlice{5};

//! The VESK hints of `findings` with `compiler`'s ids, the report written
//! first when the options ask for one; `prepared`, when given, keeps the
//! conversion's forms for compilers of the same declarations.
Result<ConvertedHints, CompilerError> converted(const Compiler& compiler,
                                                       const detection::DetectionFindings& findings,
                                                       const engine::ConstraintDetectionOptions& options,
                                                       PreparedHints* prepared) {
    detection::write_detection_report(findings, options);
    return convert_constraint_hints(compiler, findings.hints, prepared);
}

//! The step when a memo holds the findings of the problem's state: no search, only the conversion.
class KeptFindings final : public HintSearch {
public:
    KeptFindings(DetectionMemo::Kept kept, engine::ConstraintDetectionOptions options, bool same_declarations)
        : m_kept(std::move(kept)), m_options(std::move(options)), m_same_declarations(same_declarations) {}

    Result<ConvertedHints, CompilerError> finish(Compiler& compiler) override {
        return converted(compiler, *m_kept.findings, m_options, m_same_declarations ? m_kept.prepared.get() : nullptr);
    }
    bool ready() const override { return true; }

private:
    const DetectionMemo::Kept m_kept;
    const engine::ConstraintDetectionOptions m_options;
    const bool m_same_declarations;
};

//! The searches under way on threads of their own. The process's exit stops
//! them and waits for their ends (stop_detection_searches_for_exit), since a
//! search uses objects that the exit destroys; its owner may be a thread the
//! interpreter has ended or left waiting for its lock, which never drops it.
//! Once the exit has begun, searches run on their callers' threads. Never released.
struct RunningSearches {
    std::mutex mutex;
    std::condition_variable ended;
    //! The cancellations of the searches that have not handed their outcome over.
    std::vector<Cancellation*> watched;
    size_t running = 0;  //!< threads still in DetectionThread::search
    bool exiting = false;
};

RunningSearches& running_searches() {
    static RunningSearches* const r = [] {
        auto* made = new RunningSearches();
        // A child of fork() has none of the parent's searches (nor their
        // threads); the lock is held across the fork so that it is free there.
        pthread_atfork([] { running_searches().mutex.lock(); }, [] { running_searches().mutex.unlock(); },
                       [] {
                           RunningSearches& child = running_searches();
                           child.watched.clear();
                           child.running = 0;
                           child.mutex.unlock();
                       });
        return made;
    }();
    return *r;
}

//! Counts a search about to start on a thread of its own; false where it
//! must run on the caller's thread instead (the exit has begun).
bool enter_search(Cancellation* cancel) {
    RunningSearches& r = running_searches();
    const std::lock_guard<std::mutex> lock(r.mutex);
    if (r.exiting) return false;
    try {
        r.watched.push_back(cancel);
    } catch (const std::bad_alloc&) {
        return false;
    }
    ++r.running;
    return true;
}

//! The exit no longer reaches `cancel` (its search hands its outcome over, after which it may be gone).
void stop_watching(Cancellation* cancel) {
    RunningSearches& r = running_searches();
    const std::lock_guard<std::mutex> lock(r.mutex);
    std::erase(r.watched, cancel);
}

//! The end of a search counted by enter_search, which touches nothing of it after.
void leave_search() {
    RunningSearches& r = running_searches();
    const std::lock_guard<std::mutex> lock(r.mutex);
    --r.running;
    r.ended.notify_all();
}

bool exit_begun() {
    RunningSearches& r = running_searches();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return r.exiting;
}

//! One detection search on a thread of its own, owned by the assembly that
//! started it: never detached, it is stopped (its polls see the cancellation)
//! and joined by whoever drops it unfinished, and parked to be joined later
//! (park_finishing_thread) by whoever drops it finished. The search hands
//! over what it found before it tears its engine down, so that the owner
//! goes on while the engine's memory is freed; then the thread gives the
//! free memory back to the system, as the compile's release after the step
//! did once the engine was gone. Where no thread can be started, the search
//! runs on the calling thread when its hints are asked for instead.
class DetectionThread final : public HintSearch {
public:
    DetectionThread(const model::Problem& problem, engine::ConstraintDetectionOptions options, DetectionMemo* memo,
                    uint64_t state, bool same_declarations)
        : m_problem(problem),
          m_options(std::move(options)),
          m_memo(memo),
          m_state(state),
          m_same_declarations(same_declarations) {
        // The search before this one has finished (it is parked, mostly done
        // by now): joined first, so that the runs' threads reuse one heap
        // arena rather than each finding the last one's busy and taking another.
        join_finishing_threads();
        if (!enter_search(&m_cancel)) return;
        try {
            m_thread = std::thread([this] { search(); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        if (!m_thread.joinable()) {
            stop_watching(&m_cancel);
            leave_search();
        }
    }

    DetectionThread(const DetectionThread&) = delete;
    DetectionThread& operator=(const DetectionThread&) = delete;

    ~DetectionThread() override {
        if (!m_thread.joinable()) return;
        bool done = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            done = m_done;
        }
        // A search that handed its outcome over only tears its engine down:
        // it goes on parked, not waited for.
        if (done) {
            park_finishing_thread(std::move(m_thread));
            return;
        }
        m_cancel.request();
        m_thread.join();
    }

    Result<ConvertedHints, CompilerError> finish(Compiler& compiler) override {
        if (!m_thread.joinable()) {
            detection::find_constraint_hints(m_problem, m_options,
                                             [this](Found found) { m_found.emplace(std::move(found)); });
            if (m_error) std::rethrow_exception(m_error);
            release_free_memory();
            return convert_found(compiler);
        }
        // The hints handed over before the search ends are converted while it
        // reads out the rest; what they give, failure included, waits for the
        // search's outcome, which comes first as it would have.
        std::shared_ptr<PreparedHints> prepared;
        if (m_memo != nullptr && m_same_declarations) prepared = std::make_shared<PreparedHints>(0);
        HintConversion conversion(compiler, prepared.get());
        const std::span<const engine::ConstraintHint> taken = wait(conversion);
        if (m_error) std::rethrow_exception(m_error);
        Found found = take_found();
        if (!found.ok()) return Err(from_detection_error(std::move(found).error()));
        auto findings = std::make_shared<const detection::DetectionFindings>(std::move(found).value());
        if (m_memo != nullptr) {
            if (prepared != nullptr) {
                m_memo->keep(m_state, m_options, findings, prepared);
            } else {
                m_memo->keep(m_state, m_options, findings);
            }
        }
        if (!taken.empty() && taken.data() != findings->hints.data()) {
            throw InternalError("the detected hints moved while they were converted");
        }
        detection::write_detection_report(*findings, m_options);
        return conversion.finish(findings->hints);
    }

private:
    //! The thread's work: the engine's run, the hints read out of it, handed
    //! over, the engine's teardown and the release of what it freed. It
    //! never runs the installed interrupt check (that one may need the
    //! interpreter, which this thread never touches); it stops at a poll
    //! once the owner cancels it.
    void search() noexcept {
        never_check_interrupts_on_this_thread();
        watch_cancellation_on_this_thread(&m_cancel);
        // Read before the outcome is handed over, after which this may be gone.
        const engine::HintKindSet kinds = m_options.hints;
        bool finished = false;
        try {
            detection::find_constraint_hints(
                m_problem, m_options,
                [this](Found found) {
                    // Once handed over, the owner may drop this (see the destructor):
                    // nothing after reads it, its cancellation included.
                    watch_cancellation_on_this_thread(nullptr);
                    stop_watching(&m_cancel);
                    publish(&found, nullptr);
                },
                m_hints, [this](std::span<const engine::ConstraintHint> decoded) { hand_over(decoded); });
            finished = true;
        } catch (...) {
            // Raised by the run, before it handed anything over.
            watch_cancellation_on_this_thread(nullptr);
            stop_watching(&m_cancel);
            publish(nullptr, std::current_exception());
        }
        // The engine is gone: the next search's copy of the declared engine
        // is made now, off that search's way (and into the memory this one
        // freed). Where it cannot be made, that search copies as before.
        if (finished && !exit_begun()) {
            try {
                detection::keep_engine_copy(kinds);
            } catch (...) {
            }
        }
        release_free_memory();
        leave_search();
    }

    //! Hands over the hints decoded so far, for the owner to convert while the search goes on.
    void hand_over(std::span<const engine::ConstraintHint> decoded) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_decoded = decoded;
        m_finished.notify_one();
    }

    //! Hands over the search's outcome, once: the first one stands. The
    //! search touches m_found and m_error no more once m_done is set.
    void publish(Found* found, std::exception_ptr error) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_done) return;
        if (found != nullptr) m_found.emplace(std::move(*found));
        m_error = std::move(error);
        m_done = true;
        m_finished.notify_one();
    }

    //! The outcome handed over, taken.
    Found take_found() {
        Found found = std::move(*m_found);
        m_found.reset();
        return found;
    }

    //! The hints of the outcome handed over, converted once it is there.
    Result<ConvertedHints, CompilerError> convert_found(Compiler& compiler) {
        Found found = take_found();
        if (!found.ok()) return Err(from_detection_error(std::move(found).error()));
        auto findings = std::make_shared<const detection::DetectionFindings>(std::move(found).value());
        std::shared_ptr<PreparedHints> prepared;
        if (m_memo != nullptr) prepared = m_memo->keep(m_state, m_options, findings).prepared;
        return converted(compiler, *findings, m_options, m_same_declarations ? prepared.get() : nullptr);
    }

    //! Waits for the search's outcome, converting meanwhile the hints it
    //! hands over; returns those converted. An interrupt the installed check
    //! reports meanwhile is thrown (and the destructor stops the search).
    std::span<const engine::ConstraintHint> wait(HintConversion& conversion) {
        std::span<const engine::ConstraintHint> taken;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_done) return taken;
            if (m_decoded.size() > taken.size()) {
                taken = m_decoded;
                lock.unlock();
                conversion.add(taken);
                check_interrupt_now();
                lock.lock();
                if (!m_done && m_decoded.size() == taken.size()) {
                    // Nothing to convert yet: what the end works out
                    // whatever hints come is worked out now.
                    lock.unlock();
                    conversion.ready_ahead(taken.size());
                    check_interrupt_now();
                    lock.lock();
                }
                continue;
            }
            if (!m_finished.wait_for(lock, kWaitSlice, [&] { return m_done || m_decoded.size() > taken.size(); })) {
                lock.unlock();
                check_interrupt_now();
                lock.lock();
            }
        }
    }

    const model::Problem& m_problem;
    const engine::ConstraintDetectionOptions m_options;
    DetectionMemo* const m_memo;  //!< where the findings are kept, if anywhere
    const uint64_t m_state;
    const bool m_same_declarations;
    Cancellation m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;  //!< under m_mutex; m_found and m_error are the search's until it is set
    std::optional<Found> m_found;
    std::exception_ptr m_error;
    //! Where the search decodes its hints; the owner reads only m_decoded of it before m_done.
    std::vector<engine::ConstraintHint> m_hints;
    std::span<const engine::ConstraintHint> m_decoded;  //!< under m_mutex: the hints handed over so far
    std::thread m_thread;
};

}  // namespace

void stop_detection_searches_for_exit() {
    RunningSearches& r = running_searches();
    std::unique_lock<std::mutex> lock(r.mutex);
    r.exiting = true;
    for (Cancellation* cancel : r.watched) cancel->request();
    r.ended.wait(lock, [&] { return r.running == 0; });
}

DetectionMemo::Kept DetectionMemo::find(uint64_t state, const engine::ConstraintDetectionOptions& options) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_kept.findings == nullptr || m_state != state || m_options != options) return {};
    return m_kept;
}

DetectionMemo::Kept DetectionMemo::keep(uint64_t state, const engine::ConstraintDetectionOptions& options,
                                        Findings findings) {
    const size_t hints = findings->hints.size();
    return keep(state, options, std::move(findings), std::make_shared<PreparedHints>(hints));
}

DetectionMemo::Kept DetectionMemo::keep(uint64_t state, const engine::ConstraintDetectionOptions& options,
                                        Findings findings, std::shared_ptr<PreparedHints> prepared) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_state = state;
    m_options = options;
    m_kept = Kept{std::move(findings), std::move(prepared)};
    return m_kept;
}

std::unique_ptr<HintSearch> DetectingConstraintHints::start(const model::Problem& problem) const {
    if (m_memo != nullptr) {
        if (DetectionMemo::Kept kept = m_memo->find(m_state, m_options); kept.findings != nullptr) {
            return std::make_unique<KeptFindings>(std::move(kept), m_options, m_same_declarations);
        }
    }
    return std::make_unique<DetectionThread>(problem, m_options, m_memo, m_state, m_same_declarations);
}

}  // namespace tovelin::compiler
