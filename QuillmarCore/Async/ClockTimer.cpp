#include "QuillmarCore/Async/ClockTimer.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "models/Foundation/Clock.h"

#include <QObject>
#include <QTimer>

#include <coroutine>
#include <limits>

namespace quillmar::async {

// Lives as long as the timer or a wake-up posted for it; the context object (and with it any
// queued wake-up and the real-time timer) is deleted on the owning thread.
class ClockTimerState : public std::enable_shared_from_this<ClockTimerState> {
public:
    explicit ClockTimerState(const Clock& clock)
        : m_clock(clock), m_manual(dynamic_cast<const ManualClock*>(&clock)), m_context(new QObject)
    {
        if (!m_manual) {
            m_realTimer = new QTimer(m_context);
            m_realTimer->setSingleShot(true);
            m_realTimer->setTimerType(Qt::PreciseTimer);
        }
    }

    ~ClockTimerState()
    {
        if (m_manual && m_listener)
            m_manual->removeAdvanceListener(m_listener);
        m_context->deleteLater();
    }

    ClockTimerState(const ClockTimerState&) = delete;
    ClockTimerState& operator=(const ClockTimerState&) = delete;

    void bind()
    {
        std::weak_ptr<ClockTimerState> weak = shared_from_this();
        if (m_manual) {
            m_listener = m_manual->addAdvanceListener([weak] {
                if (auto alive = weak.lock())
                    alive->postCheck();
            });
        } else {
            QObject::connect(m_realTimer, &QTimer::timeout, m_context, [weak] {
                if (auto alive = weak.lock())
                    alive->check();
            });
        }
    }

    void start(std::chrono::nanoseconds after, std::function<void()> onFired)
    {
        m_deadline = m_clock.continuousNow() + after;
        m_onFired = std::move(onFired);
        m_active = true;
        if (after <= std::chrono::nanoseconds::zero())
            postCheck();
        else if (m_realTimer)
            arm();
    }

    void stop()
    {
        m_active = false;
        m_onFired = nullptr;
        if (m_realTimer)
            m_realTimer->stop();
    }

    [[nodiscard]] bool isActive() const { return m_active; }

private:
    void postCheck()
    {
        std::weak_ptr<ClockTimerState> weak = shared_from_this();
        QMetaObject::invokeMethod(
            m_context,
            [weak] {
                if (auto alive = weak.lock())
                    alive->check();
            },
            Qt::QueuedConnection);
    }

    void arm()
    {
        using namespace std::chrono;
        const auto remaining = m_deadline - m_clock.continuousNow();
        // Whole milliseconds, rounded up, so a wake-up never comes early; a real timer's
        // interval is capped, and re-armed until the deadline is reached.
        const auto ms = duration_cast<milliseconds>(remaining + milliseconds(1) - nanoseconds(1)).count();
        const qint64 capped = std::clamp<qint64>(ms, 0, std::numeric_limits<int>::max());
        m_realTimer->start(static_cast<int>(capped));
    }

    void check()
    {
        if (!m_active)
            return;
        if (m_clock.continuousNow() < m_deadline) {
            if (m_realTimer)
                arm();
            return;
        }
        m_active = false;
        auto onFired = std::exchange(m_onFired, nullptr);
        // The callback may drop the timer; this state stays until it returns.
        const auto keep = shared_from_this();
        if (!onFired)
            return;
        // Runs from the event loop, which an exception must not reach.
        try {
            onFired();
        } catch (const std::exception& error) {
            qWarning("timer: callback failed: %s", error.what());
        } catch (...) {
            qWarning("timer: callback failed");
        }
    }

    const Clock& m_clock;
    const ManualClock* m_manual;
    QObject* m_context;
    QTimer* m_realTimer = nullptr;
    quint64 m_listener = 0;
    std::chrono::nanoseconds m_deadline{0};
    std::function<void()> m_onFired;
    bool m_active = false;
};

ClockTimer::ClockTimer(const Clock& clock) : m_state(std::make_shared<ClockTimerState>(clock))
{
    m_state->bind();
}

ClockTimer::~ClockTimer()
{
    m_state->stop();
}

void ClockTimer::start(std::chrono::nanoseconds after, std::function<void()> onFired)
{
    m_state->start(after, std::move(onFired));
}

void ClockTimer::stop()
{
    m_state->stop();
}

bool ClockTimer::isActive() const
{
    return m_state->isActive();
}

// The sleep's awaiter is part of the coroutine frame of `sleepFor`, an exported function, so
// its types are not file-local (the frame must not have internal linkage in unity builds).

// The waiting coroutine, reachable from a cancellation on any thread: the wake-up is posted
// to the context object on the waiting thread, and dropped with it once the wait is over.
class SleepWake {
public:
    SleepWake() : m_context(new QObject) {}
    ~SleepWake() { m_context->deleteLater(); }
    SleepWake(const SleepWake&) = delete;
    SleepWake& operator=(const SleepWake&) = delete;

    static void post(const std::weak_ptr<SleepWake>& weak)
    {
        if (auto alive = weak.lock()) {
            QMetaObject::invokeMethod(
                alive->m_context,
                [weak] {
                    if (auto wake = weak.lock())
                        wake->resume(true);
                },
                Qt::QueuedConnection);
        }
    }

    void resume(bool byCancellation)
    {
        if (!waiter)
            return;
        cancelled = byCancellation;
        std::exchange(waiter, {}).resume();
    }

    std::coroutine_handle<> waiter;
    bool cancelled = false;

private:
    QObject* m_context;
};

// Copyable, as the coroutine machinery may copy an awaitable: copies share one wait.
class SleepAwaiter {
public:
    SleepAwaiter(const Clock& clock, std::chrono::nanoseconds duration, CancellationToken token)
        : m_wait(std::make_shared<Wait>(clock, duration, std::move(token)))
    {
    }

    [[nodiscard]] bool await_ready() const
    {
        m_wait->cancelledBefore = m_wait->token.isCancelled();
        return m_wait->cancelledBefore;
    }

    void await_suspend(std::coroutine_handle<> waiter) const
    {
        Wait& wait = *m_wait;
        wait.wake->waiter = waiter;
        std::weak_ptr<SleepWake> weak = wait.wake;
        wait.timer.start(wait.duration, [weak] {
            if (auto wake = weak.lock())
                wake->resume(false);
        });
        wait.registration = wait.token.onCancelled([weak] { SleepWake::post(weak); });
    }

    void await_resume() const
    {
        if (m_wait->cancelledBefore || m_wait->wake->cancelled)
            throw AsyncError::cancelled();
    }

private:
    struct Wait {
        Wait(const Clock& clock, std::chrono::nanoseconds duration, CancellationToken token)
            : timer(clock), duration(duration), token(std::move(token)), wake(std::make_shared<SleepWake>())
        {
        }
        ClockTimer timer;
        std::chrono::nanoseconds duration;
        CancellationToken token;
        std::shared_ptr<SleepWake> wake;
        CancellationRegistration registration;
        bool cancelledBefore = false;
    };
    std::shared_ptr<Wait> m_wait;
};

QCoro::Task<> sleepFor(const Clock& clock, std::chrono::nanoseconds duration, CancellationToken token)
{
    co_await SleepAwaiter(clock, duration, std::move(token));
}

} // namespace quillmar::async
