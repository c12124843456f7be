#pragma once
// The outbox surfacing as the test sets it: it shows nothing, answers the names `surfaced`
// holds for a worker, and, given a log, writes the calls its user chooses into it.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IOutboxSurfacing.h"

#include <QHash>
#include <QSet>

namespace quillmar::runtime::tests {

class RecordingOutboxSurfacing final : public IOutboxSurfacing {
public:
    // What reaches the log, when there is one.
    enum class Lines {
        // The surfacings alone, "surfaceOutbox <worker>".
        surfaces,
        // The forgets alone: "surfacing.forgetWorker", and "surfacing.forgetSession with <n>
        // worker(s)".
        forgets,
    };

    // Without a log.
    RecordingOutboxSurfacing();
    explicit RecordingOutboxSurfacing(CallLog log, Lines lines = Lines::surfaces);
    ~RecordingOutboxSurfacing() override;

    QCoro::Task<void> surfaceOutbox(WorkerID worker) override;
    // What `surfaced` holds for the worker.
    QSet<QString> surfacedNames(const WorkerID& worker) const override;
    void forgetWorker(const WorkerID& worker) override;
    void forgetSession(const WorkSessionID& session, const QList<WorkerID>& workers) override;

    // Null: nothing is logged.
    CallLog log;
    Lines lines = Lines::surfaces;
    QHash<WorkerID, QSet<QString>> surfaced;

private:
    void note(Lines kind, const QString& line) const;
};

} // namespace quillmar::runtime::tests
