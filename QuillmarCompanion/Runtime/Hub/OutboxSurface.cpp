/*
 * Forwards the Outbox panel's reads and requests to the hub's outbox centre. Reads look the centre
 * up on each call and give an empty value or zero when the hub or its centre is gone. The refresh
 * and the two deletions do not wait for their work: each hands a coroutine to the hub's task
 * owner. They emit nothing themselves, as changed() is relayed from the centre's observer.
 */
#include "QuillmarCompanion/Runtime/Hub/OutboxSurface.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

class RuntimeOutboxSurface final : public OutboxSurface {
public:
    RuntimeOutboxSurface(CompanionRuntime& runtime, QObject* parent) : OutboxSurface(parent), m_runtime(&runtime)
    {
        // The centre is observed once, here, so the hub must already have its outbox for changed()
        // to be emitted; the reads have no such condition.
        if (IOutboxCenter* centre = runtime.outbox())
            centre->observe(this, [this] { Q_EMIT changed(); });
    }

    QList<OutboxCase> cases() const override { return centre() ? centre()->cases() : QList<OutboxCase>(); }
    std::optional<QString> status() const override { return centre() ? centre()->status() : std::nullopt; }
    qint64 totalBytes() const override { return centre() ? centre()->totalBytes() : 0; }
    qsizetype totalFileCount() const override { return centre() ? centre()->totalFileCount() : 0; }
    std::optional<QUrl> workspacesRoot() const override
    {
        return centre() ? centre()->workspacesRoot() : std::nullopt;
    }
    std::optional<QUrl> caseFolder(const WorkSessionID& session) const override
    {
        return centre() ? centre()->caseFolder(session) : std::nullopt;
    }

    void refresh() override
    {
        if (centre())
            m_runtime->tasks().launchAction(QStringLiteral("Refreshing the outbox"), refreshed(m_runtime));
    }
    void deleteDeliverable(const OutboxDeliverable& deliverable) override
    {
        // The deletion runs through the supervision service; the centre is looked up only so that
        // no task is launched without an outbox.
        if (centre())
            m_runtime->tasks().launchAction(QStringLiteral("Deleting a deliverable"),
                                            m_runtime->supervision().deleteOutboxDeliverable(deliverable));
    }
    void deleteAll(const OutboxCase& outboxCase) override
    {
        if (centre())
            m_runtime->tasks().launchAction(QStringLiteral("Deleting a case's deliverables"),
                                            m_runtime->supervision().deleteOutboxCase(outboxCase));
    }

private:
    [[nodiscard]] IOutboxCenter* centre() const { return m_runtime ? m_runtime->outbox() : nullptr; }

    // The index read, then the centre's listing, unless the hub went meanwhile.
    static QCoro::Task<void> refreshed(QPointer<CompanionRuntime> runtime)
    {
        // refresh() has just found the hub alive, and a QCoro task runs at once up to its first
        // suspension, so the pointer needs testing only after this wait, during which the hub may
        // be destroyed.
        SessionNameIndex index = co_await runtime->supervision().sessionNameIndex();
        if (!runtime || !runtime->outbox())
            co_return;
        co_await runtime->outbox()->refresh(std::move(index));
    }

    QPointer<CompanionRuntime> m_runtime;
};

} // namespace

OutboxSurface::~OutboxSurface() = default;

OutboxSurface* outboxSurface(CompanionRuntime& runtime, QObject* parent)
{
    return new RuntimeOutboxSurface(runtime, parent);
}

} // namespace quillmar::runtime

#include "moc_OutboxSurface.cpp"
