#include "RecordingTerminals.h"

namespace quillmar::runtime::tests {

QString shortID(const WorkerID& worker)
{
    return worker.description().left(8);
}

RecordingTerminals::RecordingTerminals() = default;
RecordingTerminals::RecordingTerminals(CallLog log) : log(std::move(log)) {}
RecordingTerminals::~RecordingTerminals() = default;

std::optional<QList<TerminalSession>> RecordingTerminals::containerSessions(WorkerID workerID) const
{
    if (!withContainerTerminals.contains(workerID))
        return std::nullopt;
    return QList<TerminalSession>{};
}

QCoro::Task<void> RecordingTerminals::closeContainerTerminals(WorkerID workerID)
{
    if (log)
        log->append(u"closeContainerTerminals " + shortID(workerID));
    co_return;
}

QCoro::Task<std::optional<WorkerID>> RecordingTerminals::openTerminalWorker(AgentProvider provider, QString command,
                                                                            QString name, TerminalHost host,
                                                                            std::optional<QString> agentID,
                                                                            std::optional<QString> modelProvider,
                                                                            StringMap environment)
{
    opened.append({provider, std::move(command), std::move(name), std::move(host), std::move(agentID),
                   std::move(modelProvider), std::move(environment)});
    co_return std::nullopt;
}

} // namespace quillmar::runtime::tests
