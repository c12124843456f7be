#pragma once
// A worker's terminals as the phone drives them: the terminal roles its adapters and
// container sessions play, the runtime's operations over the terminals of one worker, and
// the opening of a worker whose whole interface is a terminal.
// Main thread only.

#include "adapters/Terminal/TerminalDriver.h"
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

// The terminal roles of a worker's adapters and container sessions are the terminal layer's
// own; these names stay for the hub's older callers.
using ITerminalDriver = terminal::TerminalDriver;
using ITerminalFileHost = terminal::TerminalFileHost;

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
    // Lists a folder (relative to the worker's workspace) inside the container. Never throws:
    // a refused path or a listing the engine cannot give answers an empty list.
    [[nodiscard]] virtual QCoro::Task<QList<TerminalTreeEntry>> containerWorkspaceListing(QString containerName,
                                                                                        QString path) = 0;
};

} // namespace quillmar::runtime
