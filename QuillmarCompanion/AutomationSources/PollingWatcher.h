#pragma once
// The base of the automation sources that ask an outside service at intervals: one poll task
// per watcher (a first step, a poll at once for a watcher that asks for one, then one poll
// every 60 to 70 seconds), and the rule that a failure is told once per key until a success
// clears it.
//
// Threads: `start`, `stop` and the task run on the thread that starts the watcher, driven by
// its event loop; the requests are asynchronous, so that thread never blocks on a service.
// `emit` and `onStatus` are called from the task.

#include "QuillmarCompanion/AutomationSources/SourceCallbacks.h"
#include "QuillmarCore/Async/CancellationToken.h"
#include "models/Automation/AutomationEvent.h"

#include <QSet>
#include <QString>

#include <qcorotask.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::automationsources {

// An asynchronous look-up of a credential by its name; none when it is not set.
using CredentialLookup = std::function<QCoro::Task<std::optional<QString>>(QString)>;

class PollingWatcher : public std::enable_shared_from_this<PollingWatcher> {
public:
    static constexpr double kMinIntervalSeconds = 60.0;
    static constexpr double kIntervalSpreadSeconds = 10.0;

    // Draws from [0, 1], the upper end included.
    using UnitRandom = std::function<double()>;

    PollingWatcher(EmitEvent emit, OnStatus onStatus, const Clock& clock, UnitRandom random = {});
    virtual ~PollingWatcher();
    PollingWatcher(const PollingWatcher&) = delete;
    PollingWatcher& operator=(const PollingWatcher&) = delete;

    // Starts the poll task when none runs; the task keeps the watcher alive until it ends.
    void start();
    // Cancels the task without waiting for it; a request in flight is abandoned.
    void stop();
    [[nodiscard]] bool isRunning() const;

    // The interval for a draw `u` of [0, 1]: 60 + 10 u seconds.
    [[nodiscard]] static double intervalSeconds(double u);
    // A uniform draw with 53-bit resolution, 1 included.
    [[nodiscard]] static double defaultUnitRandom();

protected:
    virtual QCoro::Task<> prime();
    // Whether the task polls once right after `prime`, before its first wait.
    [[nodiscard]] virtual bool pollsAtStart() const { return false; }
    virtual QCoro::Task<> poll(async::CancellationToken cancellation);

    void reportFailure(const QString& key, const QString& message);
    void clearFailure(const QString& key);
    void clearAllFailures();
    void emitEvent(AutomationEvent event) const;

    [[nodiscard]] const Clock& clock() const { return *m_clock; }

private:
    static QCoro::Task<> run(std::weak_ptr<PollingWatcher> weak, async::CancellationToken cancellation);

    EmitEvent m_emit;
    OnStatus m_onStatus;
    const Clock* m_clock;
    UnitRandom m_random;
    mutable std::mutex m_lock;
    // The running task's cancel, guarded by `m_lock`.
    std::optional<async::CancellationSource> m_task;
    QSet<QString> m_activeFailures;
};

} // namespace quillmar::automationsources
