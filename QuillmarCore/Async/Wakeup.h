#pragma once
// One coroutine's wait for "something changed" on an owner driven by Qt signals and timers.
// `wake` marks the change and resumes the waiting coroutine from a later turn of the
// context's event loop, never inside the signal or timer that woke it; a wake with nobody
// waiting is kept for the next wait. Main thread (the context's) only.

#include <QObject>

#include <coroutine>
#include <memory>

namespace quillmar::async {

class Wakeup {
    struct State {
        std::coroutine_handle<> waiter;
        bool woken = false;
        bool posted = false;
    };

public:
    // `context` carries the posted resumption: once it is gone, nothing is resumed.
    explicit Wakeup(QObject* context) : m_context(context), m_state(std::make_shared<State>()) {}
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void wake();

    class Wait {
    public:
        explicit Wait(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Wait(const Wait& other) : m_state(other.m_state) {}
        Wait& operator=(const Wait&) = delete;
        // A waiter destroyed while suspended is never resumed.
        ~Wait()
        {
            if (m_suspended && m_state->waiter == m_suspended)
                m_state->waiter = {};
        }
        [[nodiscard]] bool await_ready() const { return m_state->woken; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            m_suspended = waiter;
            m_state->waiter = waiter;
        }
        void await_resume()
        {
            m_suspended = {};
            m_state->woken = false;
        }

    private:
        std::shared_ptr<State> m_state;
        std::coroutine_handle<> m_suspended;
    };

    // Until the next wake, or at once when one came since the last wait.
    [[nodiscard]] Wait changed() const { return Wait(m_state); }

private:
    QObject* m_context;
    std::shared_ptr<State> m_state;
};

} // namespace quillmar::async
