#include "RecordingOutboxSurfacing.h"

namespace quillmar::runtime::tests {

RecordingOutboxSurfacing::RecordingOutboxSurfacing() = default;
RecordingOutboxSurfacing::RecordingOutboxSurfacing(CallLog log, Lines lines) : log(std::move(log)), lines(lines) {}
RecordingOutboxSurfacing::~RecordingOutboxSurfacing() = default;

void RecordingOutboxSurfacing::note(Lines kind, const QString& line) const
{
    if (log && lines == kind)
        log->append(line);
}

QCoro::Task<void> RecordingOutboxSurfacing::surfaceOutbox(WorkerID worker)
{
    note(Lines::surfaces, u"surfaceOutbox " + worker.description());
    co_return;
}

QSet<QString> RecordingOutboxSurfacing::surfacedNames(const WorkerID& worker) const
{
    return surfaced.value(worker);
}

void RecordingOutboxSurfacing::forgetWorker(const WorkerID&)
{
    note(Lines::forgets, QStringLiteral("surfacing.forgetWorker"));
}

void RecordingOutboxSurfacing::forgetSession(const WorkSessionID&, const QList<WorkerID>& workers)
{
    note(Lines::forgets, u"surfacing.forgetSession with " + QString::number(workers.size()) + u" worker(s)");
}

} // namespace quillmar::runtime::tests
