#pragma once
// The tests' recording container terminals, the one fake of the terminal port that fixtures
// share: it opens nothing, answers with what the test put in it, keeps each terminal worker it
// was asked for and, given a call log, writes the calls its user compares.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"

#include <QHash>
#include <QList>

#include <memory>
#include <optional>
#include <utility>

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

// Workers listed in `sessions` have those container terminals; `drivers` answers the drivers
// of named terminals and `listing` every container workspace listing. A terminal worker asked
// for is kept in `opened`, none is opened.
class RecordingTerminals final : public IWorkerTerminals {
public:
    // What reaches the log, when there is one.
    enum class Lines {
        // Each close of a worker's container terminals, "closeContainerTerminals <short id>".
        containerCloses,
        // The closes of terminals as the runtime's terminal service makes them: "closeWorkerTerminal
        // <name>" for one, and one such line for each of a worker's sessions when they all close.
        terminalCloses,
        // Every call: "openWorkerTerminal <name> <command or (none)>", "closeWorkerTerminal <name>",
        // "closeContainerTerminals <short id>", "publishTerminalSessions", "openTerminalWorker
        // <name> <command>" and "containerWorkspaceListing <container> <path>".
        everyCall,
    };

    RecordingTerminals();
    explicit RecordingTerminals(CallLog log, Lines lines = Lines::containerCloses);
    ~RecordingTerminals() override;

    std::shared_ptr<terminal::TerminalDriver> terminalDriver(WorkerID workerID, QString name) override;
    std::optional<QList<TerminalSession>> containerSessions(WorkerID workerID) const override;
    QCoro::Task<void> openWorkerTerminal(WorkerID workerID, QString name, std::optional<QString> command) override;
    QCoro::Task<void> closeWorkerTerminal(WorkerID workerID, QString name) override;
    QCoro::Task<void> closeContainerTerminals(WorkerID workerID) override;
    QCoro::Task<void> publishTerminalSessions(WorkerID workerID) override;
    QCoro::Task<std::optional<WorkerID>> openTerminalWorker(AgentProvider provider, QString command, QString name,
                                                            TerminalHost host, std::optional<QString> agentID,
                                                            std::optional<QString> modelProvider,
                                                            StringMap environment) override;
    QCoro::Task<QList<TerminalTreeEntry>> containerWorkspaceListing(QString containerName, QString path) override;

    CallLog log;
    Lines lines = Lines::containerCloses;
    QHash<std::pair<WorkerID, QString>, std::shared_ptr<terminal::TerminalDriver>> drivers;
    QHash<WorkerID, QList<TerminalSession>> sessions;
    QList<TerminalTreeEntry> listing;
    QList<OpenedTerminal> opened;

private:
    // Writes the line when there is a log and `lines` writes every call.
    void noteCall(const QString& line) const;
};

} // namespace quillmar::runtime::tests
