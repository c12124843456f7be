#pragma once
// The follow-up of each worker event, recorded: given a log, each step is written into it as
// "<step> <event ordinal>" (toolchain, usage, lease, host@<unix seconds>). A wait for a
// finished turn's record is noted in `waited` and runs `onTurnRecorded` before it returns.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IEventFollowUp.h"

#include <QUuid>

#include <chrono>
#include <functional>
#include <utility>

namespace quillmar::runtime::tests {

class RecordingEventFollowUp final : public IEventFollowUp {
public:
    // Without a log: it follows up nothing.
    RecordingEventFollowUp();
    explicit RecordingEventFollowUp(CallLog log);
    ~RecordingEventFollowUp() override;
    QCoro::Task<void> noteToolchainProgress(WorkerEvent event) override;
    QCoro::Task<void> recordUsage(WorkerEvent event) override;
    QCoro::Task<void> renewWorkspaceLease(WorkerEvent event) override;
    QCoro::Task<void> noteHostTraffic(WorkerEvent event, Date at) override;
    QCoro::Task<void> awaitTurnRecorded(WorkerEvent event, std::chrono::milliseconds limit) override;

    // Null: nothing is logged.
    CallLog log;
    std::function<void()> onTurnRecorded;
    // The event id and the limit of the last wait; a null id before one.
    std::pair<QUuid, std::chrono::milliseconds> waited;

private:
    void note(const QString& step, const WorkerEvent& event) const;
};

} // namespace quillmar::runtime::tests
