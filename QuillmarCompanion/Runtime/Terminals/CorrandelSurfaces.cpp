#include "QuillmarCompanion/Runtime/Terminals/CorrandelSurfaces.h"

#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"

#include "adapters/Corrandel/CorrandelControl.h"
#include "adapters/Corrandel/CorrandelEventStream.h"
#include "adapters/Corrandel/CorrandelSocket.h"
#include "adapters/Terminal/CorrandelWorkerHandle.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Error.h"
#include "models/Sessions/WorkspaceLease.h"

#include <QDir>
#include <QUuid>

namespace quillmar::runtime {

namespace corrandelsurfaces {

QString missingCapabilityText(const QString& hostName)
{
    return hostName + QStringLiteral(" doesn't have corrandel installed. Re-run ")
           + QStringLiteral("provision-runtime-host.sh with --with-corrandel.");
}

RemoteHost remoteHostOf(const VerifiedRuntimeHost& host, const QString& home)
{
    QString identity = host.identityFile;
    if (identity == u"~")
        identity = home;
    else if (identity.startsWith(u"~/"))
        identity = home + identity.mid(1);
    return RemoteHost{host.address, host.port, host.user, identity};
}

bool isSessionLeased(const WorkSession& session, const VerifiedRuntimeHost& host)
{
    return WorkspaceLease::fromVariables(session.id, session.metadata).host == host.manifest.host;
}

std::optional<corrandel::HostWorkerSubject> hostCorrandelSubject(const Worker& worker,
                                                                const QSet<WorkSessionID>& sessions)
{
    const StringMap metadata = worker.metadata.value_or(StringMap{});
    const auto found = metadata.constFind(QStringLiteral("sessionID"));
    if (found == metadata.cend())
        return std::nullopt;
    const std::optional<WorkSessionID> session = WorkSessionID::fromString(*found);
    if (!session || !sessions.contains(*session))
        return std::nullopt;
    std::optional<QString> workspace;
    if (const auto path = metadata.constFind(QStringLiteral("workspacePath")); path != metadata.cend())
        workspace = *path;
    return corrandel::HostWorkerSubject{worker.id, worker.name, worker.runtime, workspace, kHostProcessMarker,
                                        kWorkerTab};
}

QString failureText(const std::exception& error)
{
    if (const auto* known = dynamic_cast<const Error*>(&error))
        return known->message();
    return QString::fromUtf8(error.what());
}

} // namespace corrandelsurfaces

namespace {

// Built outside the coroutine that publishes it.
WorkerEvent closedEvent(const WorkerID& worker, Date at)
{
    return WorkerEvent{QUuid::createUuid(), worker, std::nullopt,
                       WorkerEventKind::finishedTask(true, corrandelsurfaces::kClosedSummary), at};
}

} // namespace

using namespace corrandelsurfaces;

// The running watch: its stream, closed when the watch is let go, which ends the task.
struct TerminalService::CorrandelWatch {
    std::shared_ptr<corrandel::CorrandelEventStream> stream;
    ~CorrandelWatch()
    {
        if (stream && stream->socket())
            stream->socket()->close();
    }
};

std::optional<CorrandelPanes> TerminalService::corrandelServer() const
{
    if (m_deps.corrandel.server)
        return m_deps.corrandel.server();
    return extraterminals::localCorrandelPanes(true);
}

bool TerminalService::corrandelSwitchedOn() const
{
    return m_deps.corrandel.switchedOn && m_deps.corrandel.switchedOn();
}

CorrandelAnswer<corrandel::CorrandelClient> TerminalService::corrandelClient(const CorrandelSurfaceTarget& target,
                                                                            const QString& notRunning) const
{
    if (!target.host) {
        const std::optional<CorrandelPanes> server = corrandelServer();
        if (!server)
            return notRunning;
        return corrandel::CorrandelClient(server->socketPath, extraterminals::kCorrandelTimeout);
    }
    // The host's fields go on ssh's command line: checked before any program runs.
    const RemoteHost remote = remoteHostOf(*target.host, QDir::homePath());
    try {
        remote.validate();
    } catch (const std::exception& error) {
        return failureText(error);
    }
    try {
        return corrandel::CorrandelClient(remote, corrandel::CorrandelClient::remoteSocketPath(extraterminals::kCorrandelSession),
                                          target.host->toolPath(QStringLiteral("nc")).value_or(kHostNcPath),
                                          m_deps.corrandel.runner.value_or(process::CommandRunner::live()),
                                          m_deps.corrandel.sshPath, extraterminals::kCorrandelTimeout);
    } catch (const std::exception& error) {
        return failureText(error);
    }
}

std::optional<corrandel::HostWorkerSubject> TerminalService::localCorrandelSubject(const Worker& worker) const
{
    const auto handle = std::dynamic_pointer_cast<terminal::CorrandelWorkerHandle>(ownDriver(worker.id));
    if (!handle)
        return std::nullopt;
    return corrandel::HostWorkerSubject{worker.id,          worker.name,
                                        worker.runtime,     handle->localRoot(),
                                        handle->launch().processMarker, kWorkerTab};
}

QCoro::Task<CorrandelAnswer<corrandel::HostSurfaceReport>> TerminalService::localCorrandelSurface()
{
    CorrandelAnswer<corrandel::CorrandelClient> client = corrandelClient(CorrandelSurfaceTarget::thisComputer(),
                                                                         kNotRunningReport);
    if (const QString* failure = std::get_if<QString>(&client))
        co_return *failure;
    QList<corrandel::HostWorkerSubject> subjects;
    for (const Worker& worker : m_deps.workers ? m_deps.workers() : QList<Worker>{}) {
        if (std::optional<corrandel::HostWorkerSubject> subject = localCorrandelSubject(worker))
            subjects.append(std::move(*subject));
    }
    try {
        co_return co_await std::get<corrandel::CorrandelClient>(client).surfaceReport(std::move(subjects));
    } catch (const std::exception& error) {
        co_return failureText(error);
    }
}

QCoro::Task<CorrandelAnswer<corrandel::HostSurfaceReport>> TerminalService::hostCorrandelSurface(VerifiedRuntimeHost host)
{
    const std::optional<QList<Worker>> workers =
        m_deps.corrandel.registryWorkers ? m_deps.corrandel.registryWorkers() : std::nullopt;
    const std::optional<QList<WorkSession>> sessions =
        m_deps.corrandel.sessions ? m_deps.corrandel.sessions() : std::nullopt;
    if (!workers || !sessions)
        co_return kNotStarted;
    if (!host.manifest.supports(kRequiredCapability))
        co_return missingCapabilityText(host.name());
    QSet<WorkSessionID> leased;
    for (const WorkSession& session : *sessions) {
        if (isSessionLeased(session, host))
            leased.insert(session.id);
    }
    QList<corrandel::HostWorkerSubject> subjects;
    for (const Worker& worker : *workers) {
        if (std::optional<corrandel::HostWorkerSubject> subject = hostCorrandelSubject(worker, leased))
            subjects.append(std::move(*subject));
    }
    CorrandelAnswer<corrandel::CorrandelClient> client = corrandelClient(CorrandelSurfaceTarget::onHost(host), QString());
    if (const QString* failure = std::get_if<QString>(&client))
        co_return *failure;
    try {
        co_return co_await std::get<corrandel::CorrandelClient>(client).surfaceReport(std::move(subjects));
    } catch (const std::exception& error) {
        co_return failureText(error);
    }
}

QCoro::Task<std::optional<QString>> TerminalService::closeCorrandelPane(CorrandelSurfaceTarget target, QString paneID,
                                                                        std::optional<WorkerID> workerID)
{
    CorrandelAnswer<corrandel::CorrandelClient> client = corrandelClient(target, kNotRunning);
    if (const QString* failure = std::get_if<QString>(&client))
        co_return *failure;
    const std::weak_ptr<TerminalService> self = weak_from_this();
    const corrandel::CorrandelControl control(std::get<corrandel::CorrandelClient>(client), kControlSessionLabel,
                                              kControlRuntimeLabel, kControlHome);
    try {
        (void)co_await control.terminate(paneID);
    } catch (const std::exception& error) {
        co_return failureText(error);
    }
    const std::shared_ptr<TerminalService> alive = self.lock();
    if (!alive || target.host || !workerID || !m_deps.corrandel.publish)
        co_return std::nullopt;
    if (m_deps.attached && m_deps.attached(*workerID))
        co_return std::nullopt;
    const QList<Worker> workers = m_deps.workers ? m_deps.workers() : QList<Worker>{};
    const bool listed = std::any_of(workers.cbegin(), workers.cend(), [&](const Worker& w) { return w.id == *workerID; });
    if (listed)
        m_deps.corrandel.publish(closedEvent(*workerID, m_deps.clock.now()));
    co_return std::nullopt;
}

QCoro::Task<CorrandelAnswer<corrandel::CorrandelPaneText>> TerminalService::readCorrandelPane(VerifiedRuntimeHost host,
                                                                                             QString paneID)
{
    CorrandelAnswer<corrandel::CorrandelClient> client = corrandelClient(CorrandelSurfaceTarget::onHost(host), QString());
    if (const QString* failure = std::get_if<QString>(&client))
        co_return *failure;
    try {
        co_return co_await std::get<corrandel::CorrandelClient>(client).paneRead(std::move(paneID), std::nullopt);
    } catch (const std::exception& error) {
        co_return failureText(error);
    }
}

QCoro::Task<std::optional<QString>> TerminalService::sendCorrandelLine(CorrandelSurfaceTarget target, QString paneID,
                                                                       QString text)
{
    // "Enter" follows the text: a line break inside it would run a second line.
    if (!isSendableLine(text))
        co_return kLineRefused;
    CorrandelAnswer<corrandel::CorrandelClient> client = corrandelClient(target, kNotRunning);
    if (const QString* failure = std::get_if<QString>(&client))
        co_return *failure;
    const corrandel::CorrandelControl control(std::get<corrandel::CorrandelClient>(client), kControlSessionLabel,
                                              kControlRuntimeLabel, kControlHome);
    const QStringList enter{kEnterKey};
    try {
        (void)co_await control.sendText(paneID, std::move(text));
        (void)co_await control.sendKeys(paneID, enter);
    } catch (const std::exception& error) {
        co_return failureText(error);
    }
    co_return std::nullopt;
}

void TerminalService::bumpCorrandelSurfaceRevision()
{
    ++m_corrandelSurfaceRevision;
    if (m_deps.corrandel.revisionChanged)
        m_deps.corrandel.revisionChanged(m_corrandelSurfaceRevision);
}

void TerminalService::startCorrandelEventWatch()
{
    if (!corrandelSwitchedOn() || !corrandelServer() || m_corrandelEventWatch)
        return;
    auto watch = std::make_shared<CorrandelWatch>();
    watch->stream = std::make_shared<corrandel::CorrandelEventStream>(extraterminals::kCorrandelSession);
    m_corrandelEventWatch = watch;
    m_tasks.launch(QStringLiteral("corrandel event watch"), watchCorrandelEvents(weak_from_this(), watch));
}

QCoro::Task<void> TerminalService::watchCorrandelEvents(std::weak_ptr<TerminalService> self,
                                                        std::shared_ptr<CorrandelWatch> watch)
{
    // Only the service keeps the watch: letting it go closes the stream, which ends this.
    const std::weak_ptr<CorrandelWatch> mine = watch;
    async::Stream<corrandel::CorrandelEvent> events = watch->stream->events();
    watch.reset();
    std::optional<QString> failure;
    try {
        while (true) {
            std::optional<corrandel::CorrandelEvent> event = co_await events.next();
            const std::shared_ptr<TerminalService> service = self.lock();
            if (!service || mine.expired())
                co_return;
            if (!event)
                break;
            using Event = corrandel::CorrandelEvent;
            if (std::holds_alternative<Event::PaneCreated>(event->value)
                || std::holds_alternative<Event::PaneClosed>(event->value)
                || std::holds_alternative<Event::PaneExited>(event->value))
                service->bumpCorrandelSurfaceRevision();
        }
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    const std::shared_ptr<TerminalService> service = self.lock();
    if (!service)
        co_return;
    if (failure)
        qCInfo(lcRuntime).noquote() << u"corrandel event stream ended: " + text::loggable(*failure);
    if (const std::shared_ptr<CorrandelWatch> current = mine.lock(); current && service->m_corrandelEventWatch == current)
        service->m_corrandelEventWatch.reset();
}

} // namespace quillmar::runtime
