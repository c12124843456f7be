// The router's worker verbs and terminal relays: what the phone asks of one worker and of
// its terminals. A worker without an adapter, terminal, file host or container ends the case
// without effect; only a verb reports, through a worker event.

#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Registry/EventBus.h"

#include "adapters/Framework/AgentAdapter.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"

namespace quillmar::runtime {

namespace {

// What a verb for a worker without a live agent reports instead.
WorkerEventKind kindWithoutAgent(const WorkerCommand& command)
{
    switch (command.kind) {
    case WorkerCommand::Kind::pause:
        return WorkerEventKind::paused();
    case WorkerCommand::Kind::resume:
        return WorkerEventKind::resumed();
    case WorkerCommand::Kind::stop:
        return WorkerEventKind::finishedTask(false, InboundRouter::kStoppedWithoutAgent.toString());
    case WorkerCommand::Kind::status:
    case WorkerCommand::Kind::retry:
    case WorkerCommand::Kind::summarize:
    case WorkerCommand::Kind::why:
        break;
    }
    // The command's text form: its case name and the worker id in parentheses.
    const QString textForm = rawValue(command.kind) + u'(' + command.workerID.description() + u')';
    return WorkerEventKind::unknown(InboundRouter::kNoAgentPrefix + textForm + InboundRouter::kNoAgentSuffix);
}

// The stored file's path as a terminal types a dropped file: left alone when it holds only
// characters no shell reads specially, else in single quotes. The file name came from the
// phone, so a name such as "x; rm -r ~" stays one word. None when the path holds a control
// character: a typed line break would run the line, and no quoting keeps it from doing so.
std::optional<QString> typedPath(const QString& path)
{
    bool plain = !path.isEmpty();
    for (const QChar c : path) {
        if (text::isControl(c))
            return std::nullopt;
        const char16_t unit = c.unicode();
        plain = plain
                && ((unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9')
                    || QStringView(u"_./@%+=:,-").contains(c));
    }
    return plain ? path : text::shellSingleQuoted(path);
}

void logUntypeablePath(const WorkerID& worker)
{
    qCWarning(lcRuntime).noquote()
        << QStringLiteral("inbound: a file dropped into a terminal of worker %1 was stored, but its path holds a "
                          "control character and is not typed")
               .arg(worker.description());
}

} // namespace

std::shared_ptr<terminal::TerminalFileHost> InboundRouter::fileHost(const WorkerID& worker) const
{
    const FleetService::Adapters& adapters = m_deps.fleet->adapters();
    const auto attached = adapters.constFind(worker);
    if (attached == adapters.constEnd())
        return nullptr;
    if (!attached->adapter)
        return nullptr;
    if (auto host = std::dynamic_pointer_cast<terminal::TerminalFileHost>(attached->adapter))
        return host;
    // An attached framework adapter may host its terminal's files itself.
    return std::dynamic_pointer_cast<terminal::TerminalFileHost>(attached->adapter->agent());
}

QCoro::Task<void> InboundRouter::command(Payload::CommandCase request, Sender)
{
    const WorkerCommand command = request._0;
    const FleetService::Adapters& adapters = m_deps.fleet->adapters();
    if (const auto attached = adapters.constFind(command.workerID);
        attached != adapters.constEnd() && attached->adapter) {
        // The adapter reports what it does through its own events; a failure it throws ends
        // the case and goes no further than the router's debug line.
        const std::shared_ptr<IAgentAdapter> adapter = attached->adapter;
        co_await adapter->handle(command);
        co_return;
    }
    const std::optional<WorkerEvent> stored =
        co_await m_deps.stores->publishNew(command.workerID, kindWithoutAgent(command), m_deps.basics.clock.now());
    Q_UNUSED(stored);
}

QCoro::Task<void> InboundRouter::deleteWorker(Payload::DeleteWorkerCase request, Sender)
{
    return m_deps.supervision->removeWorker(request.workerID);
}

QCoro::Task<void> InboundRouter::finishWorker(Payload::FinishWorkerCase request, Sender)
{
    return m_deps.supervision->finishWorker(request.workerID, request.commit);
}

QCoro::Task<void> InboundRouter::terminalInput(Payload::TerminalInputMessageCase request, Sender)
{
    // Empty input types nothing, whichever driver it would reach.
    if (request._0.data.isEmpty())
        co_return;
    if (const auto driver = m_deps.terminals->terminalDriver(request._0.workerID, request._0.sessionID))
        driver->writeInput(std::move(request._0.data));
    co_return;
}

QCoro::Task<void> InboundRouter::terminalResize(Payload::TerminalResizeCase request, Sender)
{
    if (request.cols < 1 || request.rows < 1)
        co_return;
    if (const auto driver = m_deps.terminals->terminalDriver(request.workerID, request.sessionID))
        driver->resize(request.cols, request.rows);
}

QCoro::Task<void> InboundRouter::terminalAttach(Payload::TerminalAttachCase request, Sender sender)
{
    const std::shared_ptr<IWorkerTerminals> terminals = m_deps.terminals.shared();
    if (const auto driver = terminals->terminalDriver(request.workerID, request.sessionID)) {
        const QList<TerminalChunk> chunks = co_await driver->replay();
        // One send after another, so the phone sees the output in order.
        for (const TerminalChunk& chunk : chunks) {
            Payload output = Payload::TerminalOutputCase{chunk};
            co_await sender.reply(std::move(output));
        }
    }
    if (terminals->containerSessions(request.workerID))
        co_await terminals->publishTerminalSessions(request.workerID);
}

QCoro::Task<void> InboundRouter::terminalOpen(Payload::TerminalOpenCase request, Sender)
{
    return m_deps.terminals->openWorkerTerminal(request.workerID, std::move(request.sessionID),
                                                std::move(request.command));
}

QCoro::Task<void> InboundRouter::terminalClose(Payload::TerminalCloseCase request, Sender)
{
    return m_deps.terminals->closeWorkerTerminal(request.workerID, std::move(request.sessionID));
}

QCoro::Task<void> InboundRouter::terminalFileBegin(Payload::TerminalFileBeginMessageCase request, Sender)
{
    const TerminalFileBegin& begin = request._0;
    // A negative size would pass a signed comparison with the limit; both are refused alike.
    if (begin.totalBytes < 0 || begin.totalBytes > kMaximumTerminalFileBytes)
        co_return;
    // Whether it opened is the host's: nothing goes back to the phone.
    if (const auto host = fileHost(begin.workerID))
        (void)host->beginFile(begin.transferID, begin.filename);
}

QCoro::Task<void> InboundRouter::terminalFileChunk(Payload::TerminalFileChunkCase request, Sender)
{
    if (const auto host = fileHost(request.workerID))
        host->appendFile(request.transferID, std::move(request.data));
    co_return;
}

QCoro::Task<void> InboundRouter::terminalFileEnd(Payload::TerminalFileEndCase request, Sender)
{
    const auto host = fileHost(request.workerID);
    if (!host)
        co_return;
    if (request.cancelled) {
        host->cancelFile(request.transferID);
        co_return;
    }
    // The placed file's path is typed for the user, as if dropped onto a terminal.
    const std::optional<QString> path = host->finishFile(request.transferID);
    if (!path)
        co_return;
    if (const std::optional<QString> typed = typedPath(*path))
        host->writeInput((*typed + u' ').toUtf8());
    else
        logUntypeablePath(request.workerID);
}

QCoro::Task<void> InboundRouter::terminalTreeRequest(Payload::TerminalTreeRequestCase request, Sender sender)
{
    const auto host = fileHost(request.workerID);
    // A box's terminal takes files into its inbox here but has no folder here to list: the
    // box's workspace is listed instead.
    const auto driver = std::dynamic_pointer_cast<terminal::TerminalDriver>(host);
    const bool listsHere = host && !(driver && !driver->rootDirectory());
    const std::optional<QString> container =
        listsHere ? std::nullopt : m_deps.preview->containerName(request.workerID);
    if (host && !container) {
        Payload tree = Payload::TerminalTreeCase{request.workerID, request.path, host->listDirectory(request.path)};
        co_await sender.reply(std::move(tree));
        co_return;
    }
    if (!container)
        co_return;
    const std::shared_ptr<IWorkerTerminals> terminals = m_deps.terminals.shared();
    QList<TerminalTreeEntry> entries = co_await terminals->containerWorkspaceListing(*container, request.path);
    Payload tree = Payload::TerminalTreeCase{request.workerID, request.path, std::move(entries)};
    co_await sender.reply(std::move(tree));
}

} // namespace quillmar::runtime
