#include "QuillmarCompanion/Runtime/Terminals/CorrandelReattach.h"

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkspaceLeases.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalMetadata.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalReads.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalSignals.h"

#include "adapters/Corrandel/CorrandelSurface.h"
#include "adapters/Terminal/CorrandelWorkerHandle.h"
#include "models/Coding/Text.h"

#include <QDir>
#include <QFileInfo>

namespace quillmar::runtime {

namespace corrandelreattach {

std::optional<QString> taggableFolder(const std::optional<QString>& paneFolder)
{
    if (!paneFolder || paneFolder->isEmpty() || !QDir::isAbsolutePath(*paneFolder))
        return std::nullopt;
    const QFileInfo info(*paneFolder);
    const QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty() || !QFileInfo(resolved).isDir())
        return std::nullopt;
    return resolved;
}

} // namespace corrandelreattach

namespace {

using namespace corrandelreattach;

QString metadataValue(const Worker& worker, const QString& key)
{
    return worker.metadata.value_or(StringMap{}).value(key);
}

std::optional<QString> containerNameOf(const Worker& worker)
{
    const QString name = metadataValue(worker, QStringLiteral("containerName"));
    return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}

bool isContainerWorker(const Worker& worker)
{
    return metadataValue(worker, QStringLiteral("host")) == u"container";
}

QString processMarkerOf(const std::optional<QString>& container, const corrandel::CorrandelPane& pane,
                        const QString& shell)
{
    if (container)
        return *container;
    if (pane.agent && !pane.agent->isEmpty())
        return *pane.agent;
    return QFileInfo(shell).fileName();
}

} // namespace

QCoro::Task<void> TerminalService::reattachCorrandelTerminals()
{
    if (!corrandelSwitchedOn())
        co_return;
    const std::optional<CorrandelPanes> server = corrandelServer();
    if (!server)
        co_return;
    const std::weak_ptr<TerminalService> self = weak_from_this();
    QList<corrandel::CorrandelPane> panes;
    try {
        const corrandel::CorrandelClient client(server->socketPath, extraterminals::kCorrandelTimeout);
        panes = co_await client.paneList(std::nullopt);
    } catch (const std::exception&) {
        // An unreachable or refusing server leaves every worker as it is.
        co_return;
    }
    if (!self.lock() || panes.isEmpty())
        co_return;

    QHash<WorkerID, Worker> snapshot;
    for (const Worker& worker : m_deps.workers ? m_deps.workers() : QList<Worker>{})
        snapshot.insert(worker.id, worker);
    const std::optional<QString> ownShell = m_deps.shell ? m_deps.shell() : std::nullopt;
    const QString shell = ownShell && !ownShell->isEmpty() ? *ownShell : kShellFallback;
    const auto attached = [this](const WorkerID& worker) { return m_deps.attached && m_deps.attached(worker); };

    // The workers' own terminals first, one pane at a time in the server's order: the state
    // is read again for every pane, since each attach lets other work run.
    for (const corrandel::CorrandelPane& pane : std::as_const(panes)) {
        const std::optional<corrandel::CorrandelSurfaceID> surface = corrandel::CorrandelPaneLabel::parse(pane.label);
        if (!surface || !surface->isMain())
            continue;
        const auto worker = snapshot.constFind(surface->worker);
        if (worker == snapshot.cend() || attached(surface->worker))
            continue;
        co_await reattachMainPane(*worker, pane, shell, *server);
        if (!self.lock())
            co_return;
    }
    // Then the further tabs of workers whose own terminal is attached.
    for (const corrandel::CorrandelPane& pane : std::as_const(panes)) {
        const std::optional<corrandel::CorrandelSurfaceID> surface = corrandel::CorrandelPaneLabel::parse(pane.label);
        if (!surface || surface->isMain())
            continue;
        const auto worker = snapshot.constFind(surface->worker);
        if (worker == snapshot.cend() || !attached(surface->worker)
            || m_containerTerminals.value(surface->worker).contains(surface->tab))
            continue;
        restoreTab(*worker, pane, *surface, shell);
    }
}

// The handle that adopts a worker's own pane. Not a coroutine: the braced values here are
// built outside any coroutine frame.
std::shared_ptr<terminal::CorrandelWorkerHandle> TerminalService::adoptingHandle(
    const Worker& worker, const corrandel::CorrandelPane& pane, const QString& shell, const CorrandelPanes& server,
    const QString& folder, bool inContainer, const std::optional<QString>& container)
{
    const QString upperID = worker.id.description();
    std::optional<terminal::TerminalInbox::Location> inbox;
    if (inContainer) {
        const std::optional<QString> root =
            m_deps.corrandel.inboxRoot ? m_deps.corrandel.inboxRoot() : TerminalMetadata::terminalInboxRoot();
        if (root)
            inbox = terminal::TerminalInbox::Location{QDir(*root).filePath(upperID), kContainerInbox, true};
    } else {
        inbox = terminal::TerminalInbox::Location{QDir(folder).filePath(kMacInbox), kMacInbox, false};
    }
    QMap<QString, QString> environment;
    if (m_signals)
        m_signals->addTerminalSignalEnvironment(environment, worker.id, TerminalReads::kMainSession);
    terminal::CorrandelWorkerHandle::Launch launch{shell, {}, environment, folder,
                                                   processMarkerOf(container, pane, shell)};
    const corrandel::CorrandelClient client(server.socketPath, extraterminals::kCorrandelTimeout);
    const corrandel::CorrandelClient controlClient(server.socketPath, extraterminals::kCorrandelTimeout);
    terminal::CorrandelWorkerHandle::Link link{
        client,
        corrandel::CorrandelControl(controlClient, TerminalReads::kMainSession, extraterminals::kPaneRuntimeLabel,
                                    extraterminals::kPaneHome),
        corrandel::CorrandelTerminalBridge{server.program, extraterminals::kCorrandelSession},
    };
    const std::optional<QString> localRoot = inContainer ? std::nullopt : std::optional<QString>(folder);
    auto handle = std::make_shared<terminal::CorrandelWorkerHandle>(
        m_deps.clock, worker.id, TerminalReads::kMainSession, AgentProvider::external, worker.name, std::move(launch),
        std::move(link), inbox, localRoot, pane.paneID);
    handle->setOnOutput(outputHandler(Route::reattached, handle));
    return handle;
}

QCoro::Task<void> TerminalService::reattachMainPane(Worker worker, corrandel::CorrandelPane pane, QString shell,
                                                    CorrandelPanes server)
{
    const std::weak_ptr<TerminalService> self = weak_from_this();
    const bool inContainer = isContainerWorker(worker);
    const std::optional<QString> container = containerNameOf(worker);
    const QString folder = pane.cwd && !pane.cwd->isEmpty() ? *pane.cwd : QDir::homePath();
    const QString upperID = worker.id.description();

    if (container) {
        if (m_deps.corrandel.recordContainer)
            m_deps.corrandel.recordContainer(worker.id, *container);
        if (inContainer && m_deps.corrandel.reclaimReach)
            m_deps.corrandel.reclaimReach(*container);
        const std::optional<WorkSessionID> session =
            WorkSessionID::fromString(metadataValue(worker, QStringLiteral("sessionID")));
        const bool managed = m_deps.corrandel.sessions && m_deps.corrandel.sessions().has_value();
        if (session && managed && m_deps.corrandel.leases) {
            const std::optional<workspaces::SessionWorkspace> lease =
                co_await m_deps.corrandel.leases->leaseWorkspace(*session, *container, worker.id);
            if (!self.lock())
                co_return;
            if (!lease)
                qCInfo(lcRuntime).noquote()
                    << u"adopted " + text::loggable(*container) + u" but its session workspace is leased elsewhere";
        }
    }

    const std::shared_ptr<terminal::CorrandelWorkerHandle> handle =
        adoptingHandle(worker, pane, shell, server, folder, inContainer, container);
    // Built step by step: braced lists inside a coroutine are not trusted to this compiler.
    CorrandelAttach request;
    request.name = worker.name;
    request.role = corrandelreattach::kRole;
    request.folder = folder;
    request.reattachID = worker.id;
    request.metadata.insert(QStringLiteral("terminal"), QStringLiteral("corrandel"));
    request.metadata.insert(QStringLiteral("host"), inContainer ? QStringLiteral("container") : QStringLiteral("mac"));
    if (container)
        request.metadata.insert(QStringLiteral("containerName"), *container);
    if (m_deps.corrandel.attach) {
        std::shared_ptr<adapters::AgentAdapter> adapter = handle;
        co_await m_deps.corrandel.attach(std::move(adapter), std::move(request));
        if (!self.lock())
            co_return;
    }

    if (pane.agent && pane.agent->toLower() == kClaudeAgent) {
        // The folder is the server's text: only an absolute path that resolves is tagged.
        if (const std::optional<QString> tagged = taggableFolder(pane.cwd)) {
            if (m_deps.corrandel.tagFolder)
                m_deps.corrandel.tagFolder(*tagged, worker.id, worker.name);
        } else {
            qCInfo(lcRuntime).noquote() << u"reattach: the folder of pane " + text::loggable(pane.paneID)
                                               + u" is not an absolute folder; it is not tagged";
        }
    }
    qCInfo(lcRuntime).noquote() << u"reattached corrandel terminal " + text::loggable(pane.paneID)
                                       + u" \u2192 worker " + upperID;
}

void TerminalService::restoreTab(const Worker& worker, const corrandel::CorrandelPane& pane,
                                 const corrandel::CorrandelSurfaceID& surface, const QString& shell)
{
    // The tab's name is the server's text: held to the rules of a name the phone gives.
    if (const std::optional<QString> why = refusal(surface.tab, std::nullopt)) {
        qCInfo(lcRuntime).noquote() << u"reattach: tab of pane " + text::loggable(pane.paneID) + u" skipped: " + *why;
        return;
    }
    const bool inContainer = isContainerWorker(worker);
    const std::optional<QString> container = containerNameOf(worker);
    const QString folder = pane.cwd && !pane.cwd->isEmpty() ? *pane.cwd : QDir::homePath();
    seedMainTerminalSession(worker.id);
    const QString title = nextShellTitle(worker.id);
    terminal::PTYWorkerHandle::Launch launch{shell, {}, std::nullopt, folder};
    (void)addTerminalSurface(worker.id, surface.tab, std::move(launch), title, pane.agent.has_value(),
                             inContainer ? std::nullopt : std::optional<QString>(folder),
                             processMarkerOf(container, pane, shell), pane.paneID);
    qCInfo(lcRuntime).noquote() << u"reattached corrandel tab " + text::loggable(pane.paneID) + u" \u2192 "
                                       + surface.description();
}

QCoro::Task<void> TerminalService::forwardReattachedTerminalOutput(TerminalChunk chunk)
{
    // No signal tap here: only pseudo-terminal main terminals and extra terminals feed one.
    co_await deliver(std::move(chunk), false);
}

} // namespace quillmar::runtime
