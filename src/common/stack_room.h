// common/stack_room.h - deep recursion without overflowing the thread's stack.
//
// Walks that recurse along trees whose depth the user controls (a chain of
// 10^5 `+=` is ordinary) call with_stack_room(f) before they descend: when the
// current stack segment is nearly used up, f runs on a fresh thread with a
// large stack while the caller waits, so recursion continues in a new
// segment. The check itself is one thread-local read.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tovelin {

namespace detail {
//! Whether the current segment has less than the red zone left.
bool stack_nearly_full();
//! Whether the thread's stack, taken at its full size where the system tells
//! it (else as the segment check, unpolled), has less than the red zone left
//! above the slack that a segment keeps too. Polls for no interrupt. For
//! walks that must not run the embedding program's check (a rule engine's
//! join, whose stop is its own flag, and which an interrupt must not leave
//! half run), and that ask for a segment (and its room) only when the
//! thread's own stack would not hold them.
bool own_stack_nearly_full();
//! The room left, in bytes, above the red zone and the slack of
//! own_stack_nearly_full: how much more of the thread's stack (or the segment
//! it runs on) a walk may take before that check asks for a segment.
size_t own_stack_room();
//! Runs `body(arg)` on a new thread with a large stack and waits for it; rethrows its exception.
void run_on_new_stack(void (*body)(void*), void* arg);
//! On the process's first thread, whose stack the system maps only as it is
//! used, and only while the address space has room: maps the stack now as
//! far down as own_stack_nearly_full lets walks go (and the slack below), or
//! as far as the room left allows, and keeps those checks within what is
//! mapped. A walk deep enough to reach a page not mapped yet would otherwise
//! end the process once memory has run short, however its depth is checked.
//! The pages are read, not written: they hold no memory until used. Does
//! nothing on any other thread (its stack is mapped whole when it starts),
//! nor where growing the stack cannot fail short of its own limit (no limit
//! on the address space, memory not strictly committed).
void map_first_thread_stack() noexcept;
}  // namespace detail

template <typename F>
auto with_stack_room(F&& f) -> std::invoke_result_t<F&&> {
    using R = std::invoke_result_t<F&&>;
    if (!detail::stack_nearly_full()) return std::forward<F>(f)();
    struct Call {
        F* f;
        std::optional<R> result;
    } call{&f, std::nullopt};
    detail::run_on_new_stack([](void* p) {
        auto* c = static_cast<Call*>(p);
        c->result.emplace(std::forward<F>(*c->f)());
    }, &call);
    return std::move(*call.result);
}

}  // namespace tovelin
