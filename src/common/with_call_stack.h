// common/with_call_stack.h - an error together with the frames it passed through.
//
// An error starts with an empty call stack where the failure is found; every
// function that the error leaves through may append one frame, so the frames
// stand innermost first. The whole value is one pointer wide, which keeps the
// results of recursive rules (type checking, say) small.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace tovelin {

template <typename E, typename Frame>
class WithCallStack {
public:
    //! Wraps an error with an empty call stack.
    explicit WithCallStack(E error) : m_data(std::make_unique<Data>(Data{std::move(error), {}})) {}
    WithCallStack(const WithCallStack& other) : m_data(std::make_unique<Data>(*other.m_data)) {}
    WithCallStack(WithCallStack&&) noexcept = default;
    WithCallStack& operator=(const WithCallStack& other) {
        if (this != &other) m_data = std::make_unique<Data>(*other.m_data);
        return *this;
    }
    WithCallStack& operator=(WithCallStack&&) noexcept = default;

    const E& error() const { return m_data->error; }
    //! The frames, innermost first.
    const std::vector<Frame>& call_stack() const { return m_data->call_stack; }

    //! Appends one frame and passes the error on.
    WithCallStack&& push(Frame frame) && {
        m_data->call_stack.push_back(std::move(frame));
        return std::move(*this);
    }
    void push_frame(Frame frame) { m_data->call_stack.push_back(std::move(frame)); }

private:
    struct Data {
        E error;
        std::vector<Frame> call_stack;
    };
    std::unique_ptr<Data> m_data;
};

}  // namespace tovelin
