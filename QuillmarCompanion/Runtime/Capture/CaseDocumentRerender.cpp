// A case's composed document rendered again with another template, at the phone's request.

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetLookups.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Ports/IEngineProviders.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/Sandbox/LocalContainerBackend.h"

namespace quillmar::runtime {

namespace {

// Offers the rerender without owning the service: the guarded pointer turns a call made after the
// service's destruction into an empty answer. The date is ignored.
class DocumentsThroughCapture final : public ICaptureDocuments {
public:
    explicit DocumentsThroughCapture(CaptureOutboxService* capture) : m_capture(capture) {}

    QCoro::Task<std::optional<QString>> rerenderCaseDocument(WorkSessionID sessionID, QString templateName,
                                                             Date) override
    {
        if (!m_capture)
            co_return std::nullopt;
        co_return co_await m_capture->rerenderCaseDocument(sessionID, std::move(templateName));
    }

private:
    QPointer<CaptureOutboxService> m_capture;
};

// The case's first listed worker, in the session's order, made for the renderer's solution and
// placed in a local container.
std::optional<Worker> caseContainerWorker(const WorkSession& session, const QString& solutionID,
                                          const QList<Worker>& listed)
{
    // The session's order decides, not the list's: with session IDs [B, A] and a list of [A, B], B
    // is tested first, and A only if B is made for another solution or not placed locally.
    for (const WorkerID& id : session.workerIDs) {
        const auto found =
            std::find_if(listed.cbegin(), listed.cend(), [&](const Worker& worker) { return worker.id == id; });
        if (found == listed.cend())
            continue;
        const QString key = QStringLiteral("solutionID");
        // A worker without metadata, or without this key in it, never matches.
        const bool forSolution =
            found->metadata && found->metadata->contains(key) && found->metadata->value(key) == solutionID;
        if (forSolution && sandbox::LocalContainerBackend::isLocalPlacement(found->backend()))
            return *found;
    }
    return std::nullopt;
}

} // namespace

// Resolves the case, its outbox and its renderer, picks a container if one fits, awaits the
// restyling, then refreshes the outbox centre. An empty result means that there was no session
// manager, session or outbox, or that the service went away during the restyling.
QCoro::Task<std::optional<QString>> CaptureOutboxService::rerenderCaseDocument(WorkSessionID sessionID,
                                                                               QString templateName)
{
    // The service can be destroyed during an await, so its members are touched again only after
    // this guard is checked.
    const QPointer<CaptureOutboxService> self(this);
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.stores->sessions();
    if (!manager)
        co_return std::nullopt;
    const std::optional<WorkSession> session = manager->session(sessionID);
    const std::optional<QString> outbox = sessionOutboxFolder(sessionID);
    if (!session || !outbox)
        co_return std::nullopt;

    const std::shared_ptr<IDocumentRestyler> restyler = m_deps.restyler.shared();
    const std::optional<DocumentRenderer> renderer = restyler->renderer(session->solutionID);
    if (!renderer)
        co_return kNoRendererSentence.toString();

    // Both stay empty without a fitting worker. A fitting worker whose engine is unknown or
    // unavailable still gives its container name, but no provider.
    std::optional<QString> containerName;
    std::optional<sandbox::ContainerRuntimeProvider> provider;
    if (const std::optional<Worker> worker =
            caseContainerWorker(*session, renderer->solutionID, m_deps.fleet->directory().workers())) {
        containerName = worker->containerName();
        if (const std::optional<sandbox::ContainerEngine> engine = sandbox::LocalContainerBackend::engine(worker->backend())) {
            if (const std::optional<sandbox::ContainerEngineStatus> status = m_deps.engines->engineProvider(*engine);
                status && status->isAvailable())
                provider.emplace(*status, m_deps.engineRunner);
        }
    }

    const RestyleOutcome outcome =
        co_await restyler->restyle(std::move(templateName), *outbox, *renderer, containerName, std::move(provider));
    if (!self)
        co_return std::nullopt;
    // A refusal is answered at once, without refreshing the centre.
    if (outcome.kind == RestyleOutcome::Kind::refused)
        co_return outcome.sentence;
    SessionNameIndex index = co_await sessionNameIndex(manager);
    // The restyling is already over here, so its sentence is still returned although the refresh
    // can no longer happen.
    if (!self)
        co_return outcome.sentence;
    // The local shared pointer keeps the centre alive through the refresh, even if the service
    // goes meanwhile.
    const std::shared_ptr<IOutboxCenter> centre = m_deps.outboxCenter.shared();
    co_await centre->refresh(std::move(index));
    co_return outcome.sentence;
}

std::shared_ptr<ICaptureDocuments> CaptureOutboxService::documents()
{
    return std::make_shared<DocumentsThroughCapture>(this);
}

} // namespace quillmar::runtime
