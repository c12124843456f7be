#pragma once
// Settles the task steps a held worker can leave hanging on the supervisor: the running step
// of a worker whose channel session ended goes back to the queue when the worker left on
// purpose and fails otherwise, and a sweep moves the running steps of workers that stayed
// quiet too long to waiting, with the sentence that says why.
//
// Main thread (the runtime's). The session manager, the worker records and the hooks outlive
// every operation.

#include "models/Workers/Worker.h"

#include <QHash>
#include <QString>

#include <functional>
#include <memory>

#include <qcorotask.h>

namespace quillmar {
class Clock;
}

namespace quillmar::sessions {
class SessionManager;
}

namespace quillmar::supervisor {

class SupervisorStepHygiene {
public:
    // How long a worker may stay silent over a running step, in seconds.
    static constexpr double kSilenceLimit = 1800;

    struct Hooks {
        std::function<void(const QString& line)> log;
        // Raises the snapshot version and broadcasts the registry snapshot.
        std::function<QCoro::Task<void>()> publishSnapshot;
    };

    // `workers` are the workers this supervisor holds.
    SupervisorStepHygiene(std::shared_ptr<sessions::SessionManager> sessions, const QHash<WorkerID, Worker>& workers,
                          const Clock& clock, Hooks hooks);

    // After the worker's channel session was released for `reason`.
    [[nodiscard]] QCoro::Task<void> releaseWorkerStep(WorkerID worker, QString reason);
    // Whether a step moved to waiting.
    [[nodiscard]] bool sweepStuckSteps(Date now);

    // The reasons after which the worker itself ended its session (exact text).
    [[nodiscard]] static bool leftOnPurpose(const QString& reason);

private:
    std::shared_ptr<sessions::SessionManager> m_sessions;
    const QHash<WorkerID, Worker>& m_workers;
    const Clock& m_clock;
    Hooks m_hooks;
};

} // namespace quillmar::supervisor
