#pragma once
// A worker's terminals as the phone drives them: the terminal roles its adapters and
// container sessions play, the runtime's operations over the terminals of one worker, and
// the opening of a worker whose whole interface is a terminal.
// Main thread only.

#include "protocol/Messages/TerminalMessages.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/AgentProvider.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

// One terminal: typed into, resized, and replayed from its buffered output.
class ITerminalDriver {
public:
    virtual ~ITerminalDriver() = default;
    // Types the bytes into the terminal.
    virtual void write(QByteArray bytes) = 0;
    virtual void resize(qint64 cols, qint64 rows) = 0;
    // The buffered output, oldest first.
    [[nodiscard]] virtual QCoro::Task<QList<TerminalChunk>> replay() = 0;
    // The folder on this computer the terminal works in; none for a terminal inside a box.
    [[nodiscard]] virtual std::optional<QString> rootDirectory() const = 0;
    // Where the terminal lives, in a word: "pty" for a local pseudo-terminal.
    [[nodiscard]] virtual QString hostLabel() const = 0;
};

// A worker's own folder as the phone reaches it through the terminal: files dropped in,
// folders listed. A worker's adapter plays this role when it implements it. A transfer the
// host does not hold (never begun, already ended) is ignored by the host.
class ITerminalFileHost {
public:
    virtual ~ITerminalFileHost() = default;
    virtual void beginFile(QUuid transferID, QString filename, qint64 totalBytes) = 0;
    virtual void appendFile(QUuid transferID, QByteArray data) = 0;
    // The stored file's path; none when nothing was stored.
    [[nodiscard]] virtual std::optional<QString> finishFile(QUuid transferID) = 0;
    virtual void cancelFile(QUuid transferID) = 0;
    [[nodiscard]] virtual QList<TerminalTreeEntry> listTree(QString path) = 0;
    // Types the bytes into the worker's terminal.
    virtual void write(QByteArray bytes) = 0;
};

// Where a terminal worker's terminal lives: a process on this computer whose working folder
// is `macDirectory`, or, with `containerImage` set, a box of that image (no folder here).
struct TerminalHost {
    QString macDirectory;
    std::optional<QString> containerImage = std::nullopt;

    [[nodiscard]] static TerminalHost folder(QString path) { return {std::move(path), std::nullopt}; }
    [[nodiscard]] static TerminalHost container(QString image) { return {QString(), std::move(image)}; }

    friend bool operator==(const TerminalHost&, const TerminalHost&) = default;
};

// What the owner of the terminals tells the hub: that the terminal workers, their recorded
// sessions or their drivers changed, and each output chunk of any terminal (after it went to
// the paired devices).
struct TerminalObserver {
    std::function<void()> changed;
    std::function<void(const TerminalChunk&)> output;
};

class IWorkerTerminals {
public:
    virtual ~IWorkerTerminals() = default;
    // The reads the terminal panel makes. An owner without terminal workers of its own (the
    // phone's terminal roads alone) keeps these answers: none, and nothing to tell.
    // The workers whose attached adapter is a terminal driver, in the directory's order.
    [[nodiscard]] virtual QList<WorkerID> terminalWorkers() const { return {}; }
    // The entries of one folder of the worker's terminal, `path` relative to its folder (empty:
    // the folder itself), listed through the worker's adapter when it hosts files; in any order.
    [[nodiscard]] virtual QList<TerminalTreeEntry> terminalTree(WorkerID workerID, QString path)
    {
        Q_UNUSED(workerID);
        Q_UNUSED(path);
        return {};
    }
    // The one observer (a second replaces the first).
    virtual void observeTerminals(TerminalObserver observer) { Q_UNUSED(observer); }
    // The terminal of that name: the worker's extra container terminals first, then, for
    // "main", the worker's own adapter. None when there is no such terminal.
    [[nodiscard]] virtual std::shared_ptr<ITerminalDriver> terminalDriver(WorkerID workerID, QString name) = 0;
    // The worker's extra container terminals; none when it has no entry.
    [[nodiscard]] virtual std::optional<QList<TerminalSession>> containerSessions(WorkerID workerID) const = 0;
    virtual QCoro::Task<void> openWorkerTerminal(WorkerID workerID, QString name, std::optional<QString> command) = 0;
    virtual QCoro::Task<void> closeWorkerTerminal(WorkerID workerID, QString name) = 0;
    // Closes every extra container terminal of the worker and forgets its entry. Never throws.
    virtual QCoro::Task<void> closeContainerTerminals(WorkerID workerID) = 0;
    // Tells every paired device the worker's list of terminals.
    virtual QCoro::Task<void> publishTerminalSessions(WorkerID workerID) = 0;
    // Opens a terminal worker on the host: `command` (empty: a login shell) run in a terminal
    // the companion supervises, titled `name`, with `environment` over the launch
    // environment; `agentID` and `modelProvider` pick its credentials. The new worker's id,
    // or none when no worker was opened (the status line says why). Never throws.
    [[nodiscard]] virtual QCoro::Task<std::optional<WorkerID>> openTerminalWorker(
        AgentProvider provider, QString command, QString name, TerminalHost host, std::optional<QString> agentID,
        std::optional<QString> modelProvider, StringMap environment) = 0;
    // Lists a folder (relative to the worker's workspace) inside the container; throws when
    // the container engine cannot.
    [[nodiscard]] virtual QCoro::Task<QList<TerminalTreeEntry>> containerWorkspaceListing(QString containerName,
                                                                                        QString path) = 0;
};

} // namespace quillmar::runtime
