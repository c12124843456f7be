#pragma once
// What a sender's and a receiver's run of one transfer share: the outcome, settled once, and
// the one coroutine waiting for it, resumed on a later turn of the event loop so that a run
// never ends inside one of its own sockets' signals. The waiting frame owns the run.

#include "QuillmarNetworking/P2PBulkTransport/P2PBulk.h"

#include <QObject>

#include <coroutine>
#include <optional>

namespace quillmar::bulk {

class TransferRun : public QObject {
public:
    // Suspends the caller until the run has its outcome.
    struct Wait {
        TransferRun& run;
        [[nodiscard]] bool await_ready() const noexcept { return run.m_outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { run.m_waiter = handle; }
        void await_resume() const noexcept {}
    };

    [[nodiscard]] bool isFinished() const { return m_outcome.has_value(); }
    [[nodiscard]] const P2PBulkOutcome& outcome() const { return *m_outcome; }

protected:
    // The first outcome counts; later ones are dropped.
    void finish(P2PBulkOutcome outcome)
    {
        if (m_outcome)
            return;
        m_outcome = std::move(outcome);
        QMetaObject::invokeMethod(
            this, [this] {
                if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }

private:
    std::optional<P2PBulkOutcome> m_outcome;
    std::coroutine_handle<> m_waiter;
};

} // namespace quillmar::bulk
