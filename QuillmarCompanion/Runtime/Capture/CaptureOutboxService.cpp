#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"

#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/Capture/DocumentLists.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Fleet/AttachedAgent.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Outbox/OutboxFolder.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

namespace quillmar::runtime {

namespace {

// A refresh that goes on to the phones with the registry snapshot when the list changed.
class ListingThroughCapture final : public IOutboxListing {
public:
    explicit ListingThroughCapture(CaptureOutboxService* capture) : m_capture(capture) {}

    QCoro::Task<void> refreshSessionOutbox(WorkSessionID session) override
    {
        if (!m_capture || !m_capture->refreshSessionOutbox(session))
            co_return;
        IFleet& fleet = *m_capture->ports().fleet;
        co_await fleet.syncRegistry(true);
    }

private:
    QPointer<CaptureOutboxService> m_capture;
};

} // namespace

CaptureOutboxService::CaptureOutboxService(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

QStringList CaptureOutboxService::unboundPorts() const
{
    return unboundNames(m_deps.fleet, m_deps.stores, m_deps.status, m_deps.identity, m_deps.broadcaster,
                        m_deps.surfacing, m_deps.messaging, m_deps.squads, m_deps.restyler, m_deps.engines,
                        m_deps.outboxCenter, m_deps.preview, m_deps.senders);
}

std::optional<QString> CaptureOutboxService::sessionOutboxFolder(const WorkSessionID& session) const
{
    if (m_deps.applicationSupport.isEmpty())
        return std::nullopt;
    return workspaces::SessionWorkspace::make(session, m_deps.applicationSupport).outboxFolder();
}

bool CaptureOutboxService::refreshSessionOutbox(const WorkSessionID& session)
{
    const std::optional<QString> folder = sessionOutboxFolder(session);
    if (!folder)
        return false;
    const QList<WorkerID> workers = m_deps.fleet->directory().workerIDs(session);
    QSet<QString> surfaced;
    for (const WorkerID& worker : workers)
        surfaced.unite(m_deps.surfacing->surfacedNames(worker));
    const std::optional<WorkerID> author = workers.size() == 1 ? std::optional(workers.first()) : std::nullopt;

    return storeDocumentList(m_bySession, session, outbox::outboxDocuments(*folder, session, author, surfaced));
}

QCoro::Task<void> CaptureOutboxService::rescanOwnedOutboxes()
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return;
    for (const WorkSession& session : manager->sessionsOwned(m_deps.identity->deviceID()))
        refreshSessionOutbox(session.id);
}

bool CaptureOutboxService::sessionOutboxHasFiles(const WorkSessionID& session) const
{
    const std::optional<QString> folder = sessionOutboxFolder(session);
    return folder && outbox::folderHasEntries(*folder);
}

QString CaptureOutboxService::installEvalSentence(const InstallEvalResult& result)
{
    if (result.status == InstallEvalResult::Status::failed) {
        const QString reason = result.failureReason && !result.failureReason->isEmpty()
                                   ? *result.failureReason
                                   : QStringLiteral("unknown error");
        return u"Install check failed: " + reason + u'.';
    }
    // A NaN accuracy shows 0; infinities clamp to 0 and 100.
    return u"Install check: " + QString::number(result.accuracyPercent())
           + u"% field accuracy on reference documents.";
}

QCoro::Task<void> CaptureOutboxService::reportInstallEval(InstallEvalResult result)
{
    m_deps.status->setStatusMessage(installEvalSentence(result));
    const std::shared_ptr<IBroadcaster> broadcaster = m_deps.broadcaster.shared();
    co_await broadcaster->broadcastInstallEvalResult(std::move(result));
}

std::optional<QString> CaptureOutboxService::pendingAutomationOutput(const WorkerID& worker)
{
    const IFleet::Adapters& adapters = m_deps.fleet->adapters();
    const auto attached = adapters.constFind(worker);
    return attached == adapters.constEnd() ? std::nullopt : takePendingAutomationOutput(attached->adapter.get());
}

std::shared_ptr<IOutboxListing> CaptureOutboxService::listing()
{
    return std::make_shared<ListingThroughCapture>(this);
}

} // namespace quillmar::runtime

#include "moc_CaptureOutboxService.cpp"
