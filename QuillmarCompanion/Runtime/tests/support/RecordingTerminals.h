#pragma once
// The tests' recording container terminals: the terminal workers they are asked to open, and
// (given a call log) each close of a worker's container terminals.

#include "CallLog.h"
#include "QuietTerminals.h"

#include <QList>
#include <QSet>

#include <optional>

namespace quillmar::runtime::tests {

// A worker id's first eight digits, enough to tell the test's workers apart in a log.
QString shortID(const WorkerID& worker);

// One terminal worker asked for, as the terminal port received it.
struct OpenedTerminal {
    AgentProvider provider = AgentProvider::claudeCode;
    QString command;
    QString name;
    TerminalHost host;
    std::optional<QString> agentID;
    std::optional<QString> modelProvider;
    StringMap environment;

    friend bool operator==(const OpenedTerminal&, const OpenedTerminal&) = default;
};

// Opens no terminal worker but keeps each asked for in `opened`. Workers listed in
// `withContainerTerminals` have container terminals (none of them open); closing a worker's
// writes "closeContainerTerminals <short id>" into the log, when there is one.
class RecordingTerminals final : public QuietTerminals {
public:
    RecordingTerminals();
    explicit RecordingTerminals(CallLog log);
    ~RecordingTerminals() override;

    std::optional<QList<TerminalSession>> containerSessions(WorkerID workerID) const override;
    QCoro::Task<void> closeContainerTerminals(WorkerID workerID) override;
    QCoro::Task<std::optional<WorkerID>> openTerminalWorker(AgentProvider provider, QString command, QString name,
                                                            TerminalHost host, std::optional<QString> agentID,
                                                            std::optional<QString> modelProvider,
                                                            StringMap environment) override;

    CallLog log;
    QSet<WorkerID> withContainerTerminals;
    QList<OpenedTerminal> opened;
};

} // namespace quillmar::runtime::tests
