/*
 * Plays the worker terminals' port without opening a terminal: look-ups answer from what the test
 * filled in, and requests are logged as `lines` says. The two closing calls choose their own log
 * lines for each mode, while the other requests go through `noteCall` and appear only with
 * `everyCall`. Closing changes neither `sessions` nor `drivers`, so later look-ups answer as
 * before.
 */
#include "RecordingTerminals.h"

namespace quillmar::runtime::tests {

QString shortID(const WorkerID& worker)
{
    return worker.description().left(8);
}

RecordingTerminals::RecordingTerminals() = default;
RecordingTerminals::RecordingTerminals(CallLog log, Lines lines) : log(std::move(log)), lines(lines) {}
RecordingTerminals::~RecordingTerminals() = default;

void RecordingTerminals::noteCall(const QString& line) const
{
    if (log && lines == Lines::everyCall)
        log->append(line);
}

std::shared_ptr<terminal::TerminalDriver> RecordingTerminals::terminalDriver(WorkerID workerID, QString name)
{
    // A pair the test did not add gives a null driver.
    return drivers.value({workerID, name});
}

std::optional<QList<TerminalSession>> RecordingTerminals::containerSessions(WorkerID workerID) const
{
    // Keeps a worker that is not listed (no value) apart from one listed without sessions (an
    // empty list).
    if (!sessions.contains(workerID))
        return std::nullopt;
    return sessions.value(workerID);
}

QCoro::Task<void> RecordingTerminals::openWorkerTerminal(WorkerID, QString name, std::optional<QString> command)
{
    noteCall(u"openWorkerTerminal " + name + u" " + command.value_or(QStringLiteral("(none)")));
    co_return;
}

QCoro::Task<void> RecordingTerminals::closeWorkerTerminal(WorkerID, QString name)
{
    // Written with `terminalCloses` and `everyCall` alike; only the default mode leaves single
    // closes out.
    if (log && lines != Lines::containerCloses)
        log->append(u"closeWorkerTerminal " + name);
    co_return;
}

QCoro::Task<void> RecordingTerminals::closeContainerTerminals(WorkerID workerID)
{
    if (!log)
        co_return;
    // One line for each session: with "a" and "b" listed, "closeWorkerTerminal a" and then
    // "closeWorkerTerminal b". A worker without sessions writes nothing.
    if (lines == Lines::terminalCloses) {
        for (const TerminalSession& terminal : sessions.value(workerID))
            log->append(u"closeWorkerTerminal " + terminal.id);
    } else {
        log->append(u"closeContainerTerminals " + shortID(workerID));
    }
    co_return;
}

QCoro::Task<void> RecordingTerminals::publishTerminalSessions(WorkerID)
{
    noteCall(QStringLiteral("publishTerminalSessions"));
    co_return;
}

QCoro::Task<std::optional<WorkerID>> RecordingTerminals::openTerminalWorker(AgentProvider provider, QString command,
                                                                            QString name, TerminalHost host,
                                                                            std::optional<QString> agentID,
                                                                            std::optional<QString> modelProvider,
                                                                            StringMap environment)
{
    noteCall(u"openTerminalWorker " + name + u" " + command);
    // Comes after the log line, which needs `name` and `command` before they are moved away. The
    // request is kept with or without a log.
    opened.append({provider, std::move(command), std::move(name), std::move(host), std::move(agentID),
                   std::move(modelProvider), std::move(environment)});
    co_return std::nullopt;
}

QCoro::Task<QList<TerminalTreeEntry>> RecordingTerminals::containerWorkspaceListing(QString containerName, QString path)
{
    noteCall(u"containerWorkspaceListing " + containerName + u" " + path);
    // A copy: co_return of a non-const lvalue moves from it.
    co_return std::as_const(listing);
}

} // namespace quillmar::runtime::tests
