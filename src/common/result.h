// common/result.h - errors as values.
//
// Result<T, E> holds either a value or an error, in the style of std::expected.
// Build an error with `Err(e)`; a value converts implicitly. Result<void, E>
// carries no value. Reading the wrong side throws InternalError.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/internal_error.h"

namespace tovelin {

template <typename E>
struct Err {
    E error;
};
template <typename E>
Err(E) -> Err<E>;

template <typename T, typename E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    template <typename U = T,
              typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                          !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& value) : m_data(std::in_place_index<0>, std::forward<U>(value)) {}
    template <typename G>
    Result(Err<G> err) : m_data(std::in_place_index<1>, std::move(err.error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return checked_value(); }
    const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
    T&& value() && { return std::move(checked_value()); }
    E& error() & { return checked_error(); }
    const E& error() const& { return const_cast<Result*>(this)->checked_error(); }
    E&& error() && { return std::move(checked_error()); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    //! The value, or `fallback` when this holds an error.
    T value_or(T fallback) const& { return ok() ? std::get<0>(m_data) : std::move(fallback); }

    //! Applies `f` to the value; errors pass through unchanged.
    template <typename F>
    auto map(F&& f) && -> Result<std::invoke_result_t<F, T&&>, E> {
        if (!ok()) return Err<E>{std::move(std::get<1>(m_data))};
        return std::forward<F>(f)(std::move(std::get<0>(m_data)));
    }
    //! Applies `f` to the error; values pass through unchanged.
    template <typename F>
    auto map_error(F&& f) && -> Result<T, std::invoke_result_t<F, E&&>> {
        using E2 = std::invoke_result_t<F, E&&>;
        if (ok()) return std::move(std::get<0>(m_data));
        return Err<E2>{std::forward<F>(f)(std::move(std::get<1>(m_data)))};
    }

private:
    T& checked_value() {
        if (!ok()) throw InternalError("internal error: read the value of an error result");
        return std::get<0>(m_data);
    }
    E& checked_error() {
        if (ok()) throw InternalError("internal error: read the error of a successful result");
        return std::get<1>(m_data);
    }

    std::variant<T, E> m_data;
};

struct Unit {
    friend bool operator==(Unit, Unit) { return true; }
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <typename G>
    Result(Err<G> err) : m_error(std::in_place, std::move(err.error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    void value() const {
        if (!ok()) throw InternalError("internal error: read the value of an error result");
    }
    E& error() & { return checked_error(); }
    const E& error() const& { return const_cast<Result*>(this)->checked_error(); }
    E&& error() && { return std::move(checked_error()); }

private:
    E& checked_error() {
        if (ok()) throw InternalError("internal error: read the error of a successful result");
        return *m_error;
    }
    std::optional<E> m_error;
};

//! Evaluates `expr` (a Result); on error returns the error from the enclosing function.
#define TOVELIN_TRY(expr)                                                   \
    do {                                                                    \
        auto&& _tovelin_r = (expr);                                         \
        if (!_tovelin_r.ok()) return ::tovelin::Err{std::move(_tovelin_r).error()}; \
    } while (0)

#define TOVELIN_RESULT_CAT2(a, b) a##b
#define TOVELIN_RESULT_CAT(a, b) TOVELIN_RESULT_CAT2(a, b)
#define TOVELIN_TRY_ASSIGN_IMPL(target, expr, tmp)                      \
    auto tmp = (expr);                                                  \
    if (!tmp.ok()) return ::tovelin::Err{std::move(tmp).error()};       \
    target = std::move(tmp).value()

//! Evaluates `expr` (a Result); on error returns the error from the enclosing
//! function, otherwise assigns the value to `target`, which may be an existing
//! variable or a declaration (`TOVELIN_TRY_ASSIGN(auto v, parse(text));`).
#define TOVELIN_TRY_ASSIGN(target, expr) \
    TOVELIN_TRY_ASSIGN_IMPL(target, expr, TOVELIN_RESULT_CAT(_tovelin_try_, __COUNTER__))

}  // namespace tovelin
