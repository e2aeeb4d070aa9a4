#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// A value that a callback delivers once and one main-thread job awaits. The job resumes in
// a later event-loop step, never inside the callback, so the callback's caller may still be
// on the stack (and may be destroyed by the resumed job afterwards).
template <class T>
class Completion {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

public:
    Completion() : state_(std::make_shared<State>()) {}

    // Later calls after the first are ignored.
    std::function<void(T)> resolver() const
    {
        return [state = state_](T value) {
            if (state->value)
                return;
            state->value.emplace(std::move(value));
            if (auto waiter = std::exchange(state->waiter, {}))
                QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); },
                                          Qt::QueuedConnection);
        };
    }

    bool await_ready() const noexcept { return state_->value.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { state_->waiter = waiter; }
    T await_resume() { return std::move(*state_->value); }

private:
    std::shared_ptr<State> state_;
};
