#pragma once
// The owner of the terminals of workers that run on this computer: a worker's own terminal
// (its attached adapter, when that adapter is a terminal driver) and the extra terminals the
// user or the phone opens beside it, with the list of terminal sessions the phone is shown
// for each worker.
//
// Output of every terminal it routes goes through one ordered queue per terminal: a chunk
// passes every step (the paired devices, the window, the port sniffer, the workspace lease)
// before the next chunk of that terminal starts, so no receiver sees two chunks of one
// terminal out of order. While more than `kPauseAboveBytes` of one terminal wait in its queue
// its driver is paused, and resumed once less than `kResumeBelowBytes` wait; nothing is
// dropped.
//
// The name and command of a terminal the phone opens are outside input: they are checked
// before anything starts, and a worker has at most `kMaximumExtraTerminals` extra terminals.
// A stop is awaited no longer than `kStopBound`, so a hung terminal cannot stall a removal.
//
// Main thread only; output handlers may be called on any thread and only queue work here.

#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "QuillmarCompanion/Runtime/Terminals/CorrandelSurfaces.h"
#include "QuillmarCompanion/Runtime/Terminals/ExtraTerminals.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalWorkers.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "adapters/Terminal/PTYWorkerHandle.h"
#include "models/Foundation/Clock.h"
#include "models/Workers/Worker.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <chrono>
#include <deque>
#include <memory>

namespace quillmar::adapters {
class AgentAdapter;
class HostEnvironment;
} // namespace quillmar::adapters

namespace quillmar::terminal {
class CorrandelWorkerHandle;
}

namespace quillmar::runtime {

class IAgentAdapter;
class IBroadcaster;
class IPreviewCentre;
class TerminalSignals;
struct SandboxTerminalPorts;
struct SandboxTerminalRequest;

class TerminalService final : public IWorkerTerminals, public std::enable_shared_from_this<TerminalService> {
public:
    static constexpr qint64 kPauseAboveBytes = qint64(8) * 1024 * 1024;
    static constexpr qint64 kResumeBelowBytes = qint64(2) * 1024 * 1024;
    static constexpr qsizetype kMaximumNameLength = 64;
    static constexpr qsizetype kMaximumCommandLength = 4096;
    static constexpr int kMaximumExtraTerminals = 16;
    // The handles stop in stages within 3 s; the rest is slack for the event loop.
    static constexpr std::chrono::milliseconds kStopBound{4000};

    // Which steps a terminal's output passes: a worker's own terminal in a pseudo-terminal
    // or a terminal-session server pane also renews the worker's workspace lease; an extra
    // terminal does not; a reattached pane's own terminal passes the devices, the window and
    // the port sniffer only.
    enum class Route { ownPTY, ownPane, extra, reattached };

    struct Deps {
        const Clock& clock;
        // The worker's attached adapter; none when it is not attached.
        std::function<std::shared_ptr<IAgentAdapter>(const WorkerID&)> attached;
        // The worker directory's workers, in its order.
        std::function<QList<Worker>()> workers;
        std::shared_ptr<IBroadcaster> broadcaster;
        std::shared_ptr<IPreviewCentre> preview;
        // Renews the worker's workspace lease when it holds one.
        std::function<QCoro::Task<void>(WorkerID)> renewWorkspaceLease;
        // The login shell's environment with the companion's own over it; none: the shared one.
        std::shared_ptr<adapters::HostEnvironment> host;
        // SHELL of the companion's own environment; none when unset.
        std::function<std::optional<QString>()> shell;
        // Where extra terminals open besides a pseudo-terminal of this computer.
        ExtraTerminalPlaces places;
        // The terminal-session server's panes beyond extra terminals (CorrandelSurfaces.h).
        CorrandelOwners corrandel = {};
        // What opening a terminal worker on this computer reaches (TerminalWorkers.cpp).
        TerminalWorkerStarts workerStarts = {};
    };

    explicit TerminalService(Deps deps);
    ~TerminalService() override;
    TerminalService(const TerminalService&) = delete;
    TerminalService& operator=(const TerminalService&) = delete;

    // IWorkerTerminals.
    [[nodiscard]] QList<WorkerID> terminalWorkers() const override;
    [[nodiscard]] QList<TerminalTreeEntry> terminalTree(WorkerID workerID, QString path) override;
    void observeTerminals(TerminalObserver observer) override;
    [[nodiscard]] std::shared_ptr<ITerminalDriver> terminalDriver(WorkerID workerID, QString name) override;
    [[nodiscard]] std::optional<QList<TerminalSession>> containerSessions(WorkerID workerID) const override;
    QCoro::Task<void> openWorkerTerminal(WorkerID workerID, QString name, std::optional<QString> command) override;
    QCoro::Task<void> closeWorkerTerminal(WorkerID workerID, QString name) override;
    QCoro::Task<void> closeContainerTerminals(WorkerID workerID) override;
    QCoro::Task<void> publishTerminalSessions(WorkerID workerID) override;
    QCoro::Task<std::optional<WorkerID>> openTerminalWorker(AgentProvider provider, QString command, QString name,
                                                            TerminalHost host, std::optional<QString> agentID,
                                                            std::optional<QString> modelProvider,
                                                            StringMap environment) override;
    QCoro::Task<QList<TerminalTreeEntry>> containerWorkspaceListing(QString containerName, QString path) override;

    // The worker's list starts with its own terminal, once it has one and no list yet.
    void seedMainTerminalSession(const WorkerID& workerID);
    // "Shell", then "Shell 2", "Shell 3" … after the highest plain-shell number in the list.
    [[nodiscard]] QString nextShellTitle(const WorkerID& workerID) const;
    [[nodiscard]] static QString shellTitleAfter(const QList<TerminalSession>& sessions);
    // Builds, starts and records an extra terminal: a pane of the terminal-session server when
    // its panes are at hand, else a pseudo-terminal of this computer. False when nothing was
    // done (the name is in use, or a pane to adopt was asked for, which only the server can
    // give). `processMarker` names the process a pane runs (none: the executable's name).
    bool addTerminalSurface(const WorkerID& workerID, const QString& name, terminal::PTYWorkerHandle::Launch launch,
                            const QString& title, bool isAgent, std::optional<QString> localRoot,
                            std::optional<QString> processMarker = std::nullopt,
                            std::optional<QString> adoptPane = std::nullopt);

    // The output handler an opener installs on a worker's own terminal (or the service on an
    // extra one): every chunk into the terminal's ordered queue. Holds the service weakly.
    [[nodiscard]] terminal::TerminalDriver::OutputHandler outputHandler(Route route,
                                                                       std::weak_ptr<terminal::TerminalDriver> driver);
    // The steps of one chunk, each awaited: a pane worker's own terminal, a pseudo-terminal
    // worker's own terminal, an extra terminal.
    QCoro::Task<void> deliverTerminalChunk(TerminalChunk chunk);
    QCoro::Task<void> deliverPTYTerminalChunk(TerminalChunk chunk);
    QCoro::Task<void> forwardTerminalOutput(TerminalChunk chunk);

    // Tells the observer that the terminal workers may have changed (a worker attached or
    // detached).
    void changed() const;

    // The bytes waiting in the terminal's queue now.
    [[nodiscard]] qint64 queuedBytes(const WorkerID& workerID, const QString& name) const;

    // The title of an agent name: first character upper-cased, "Agent" when empty.
    [[nodiscard]] static QString capitalised(const QString& name);
    // Why the phone's name or command cannot open a terminal; none when they can.
    [[nodiscard]] static std::optional<QString> refusal(const QString& name, const std::optional<QString>& command);

    // Terminal signals: the taps fed from the output of these terminals and forgotten with
    // them, and the variables (and, for a zsh, the shell integration) an extra terminal's
    // pane is given.
    void setSignals(std::shared_ptr<TerminalSignals> signals);
    // The workers with an extra terminal of that name.
    [[nodiscard]] QList<WorkerID> extraTerminalOwners(const QString& name) const;

    // The terminal-session server's panes (CorrandelSurfaces.cpp): the surface reports of
    // this computer and of a host, closing, reading and typing into a pane.
    QCoro::Task<CorrandelAnswer<corrandel::HostSurfaceReport>> localCorrandelSurface();
    QCoro::Task<CorrandelAnswer<corrandel::HostSurfaceReport>> hostCorrandelSurface(VerifiedRuntimeHost host);
    // None on success. A worker closed on this computer without a live adapter gets a
    // finished "Terminal closed" event.
    QCoro::Task<std::optional<QString>> closeCorrandelPane(CorrandelSurfaceTarget target, QString paneID,
                                                           std::optional<WorkerID> workerID);
    QCoro::Task<CorrandelAnswer<corrandel::CorrandelPaneText>> readCorrandelPane(VerifiedRuntimeHost host,
                                                                                QString paneID);
    // Types the text, then "Enter"; a text with a line break or a control character is
    // refused and nothing is sent. None on success.
    QCoro::Task<std::optional<QString>> sendCorrandelLine(CorrandelSurfaceTarget target, QString paneID, QString text);
    // The subject of a worker whose attached adapter is a pane of this computer's server.
    [[nodiscard]] std::optional<corrandel::HostWorkerSubject> localCorrandelSubject(const Worker& worker) const;
    // Grows by one for every pane created, closed or exited on this computer's session.
    [[nodiscard]] quint64 corrandelSurfaceRevision() const { return m_corrandelSurfaceRevision; }
    [[nodiscard]] bool hasCorrandelEventWatch() const { return m_corrandelEventWatch != nullptr; }
    // Start-up: the panes a worker of the last run left (CorrandelReattach.cpp), then the
    // watch of the session's pane events (at most one).
    QCoro::Task<void> reattachCorrandelTerminals();
    void startCorrandelEventWatch();
    // A reattached worker's own terminal: the devices, the window, the port sniffer.
    QCoro::Task<void> forwardReattachedTerminalOutput(TerminalChunk chunk);

    // Terminal workers inside a local box (SandboxTerminals.cpp): what they reach of the rest
    // of the runtime, and the opening of one whose id, title, command and credentials are
    // known. The worker's id, or none (the status line says why). Never throws.
    void setSandboxTerminals(SandboxTerminalPorts ports);
    QCoro::Task<std::optional<WorkerID>> openContainerTerminalWorker(SandboxTerminalRequest request);

private:
    struct Lane;
    struct Extra {
        std::shared_ptr<adapters::AgentAdapter> adapter;
        std::shared_ptr<terminal::TerminalDriver> driver;
    };
    using Key = std::pair<WorkerID, QString>;

    [[nodiscard]] std::shared_ptr<terminal::TerminalDriver> ownDriver(const WorkerID& workerID) const;
    [[nodiscard]] std::shared_ptr<Lane> laneFor(const TerminalChunk& chunk, Route route,
                                                const std::weak_ptr<terminal::TerminalDriver>& driver);
    void enqueue(Route route, const std::weak_ptr<terminal::TerminalDriver>& driver, TerminalChunk chunk);
    static QCoro::Task<void> drain(std::weak_ptr<TerminalService> self, std::shared_ptr<Lane> lane);
    QCoro::Task<void> deliver(TerminalChunk chunk, bool renewLease);
    QCoro::Task<void> boundedStop(std::shared_ptr<adapters::AgentAdapter> adapter);
    void forgetLanes(const WorkerID& workerID, const std::optional<QString>& name);
    void feedSignalTap(const TerminalChunk& chunk);
    void forgetSignals(const WorkerID& workerID, const std::optional<QString>& name);
    void prepareSignalEnvironment(QStringList& entries, const WorkerID& workerID, const QString& name,
                                  const QString& program, bool runsShell);

    // Extra terminals in panes and boxes (ExtraTerminals.cpp).
    bool addCorrandelSurface(const WorkerID& workerID, const QString& name,
                             const terminal::PTYWorkerHandle::Launch& launch, const QString& title, bool isAgent,
                             const std::optional<QString>& localRoot, const std::optional<QString>& processMarker,
                             const std::optional<QString>& adoptPane, const CorrandelPanes& panes);
    // Records a started terminal with its session and announces the list.
    void registerSurface(const WorkerID& workerID, const QString& name, Extra extra, const QString& title,
                         bool isAgent);
    void openContainerTerminal(const WorkerID& workerID, const QString& name, const std::optional<QString>& command,
                               const QString& container);
    // A terminal worker for a box host: the common first steps, then the box's own.
    QCoro::Task<std::optional<WorkerID>> openSandboxTerminalWorker(AgentProvider provider, QString command,
                                                                   QString name, QString image,
                                                                   std::optional<QString> agentID,
                                                                   std::optional<QString> modelProvider,
                                                                   StringMap environment);
    void setSandboxStatus(const QString& line) const;

    // Terminal-session server panes (CorrandelSurfaces.cpp, CorrandelReattach.cpp).
    struct CorrandelWatch;
    [[nodiscard]] std::optional<CorrandelPanes> corrandelServer() const;
    [[nodiscard]] bool corrandelSwitchedOn() const;
    // The client of the target, or the failure text when this computer's server is not usable.
    [[nodiscard]] CorrandelAnswer<corrandel::CorrandelClient> corrandelClient(const CorrandelSurfaceTarget& target,
                                                                             const QString& notRunning) const;
    static QCoro::Task<void> watchCorrandelEvents(std::weak_ptr<TerminalService> self,
                                                  std::shared_ptr<CorrandelWatch> watch);
    void bumpCorrandelSurfaceRevision();
    QCoro::Task<void> reattachMainPane(Worker worker, corrandel::CorrandelPane pane, QString shell,
                                       CorrandelPanes server);
    [[nodiscard]] std::shared_ptr<terminal::CorrandelWorkerHandle>
    adoptingHandle(const Worker& worker, const corrandel::CorrandelPane& pane, const QString& shell,
                   const CorrandelPanes& server, const QString& folder, bool inContainer,
                   const std::optional<QString>& container);
    void restoreTab(const Worker& worker, const corrandel::CorrandelPane& pane,
                    const corrandel::CorrandelSurfaceID& surface, const QString& shell);

    Deps m_deps;
    TerminalObserver m_observer;
    quint64 m_corrandelSurfaceRevision = 0;
    std::shared_ptr<CorrandelWatch> m_corrandelEventWatch;
    QHash<WorkerID, QMap<QString, Extra>> m_containerTerminals;
    QHash<WorkerID, QList<TerminalSession>> m_containerSessions;
    // The names of extra terminals being opened, so two opens of one name start one terminal.
    QSet<Key> m_opening;
    QHash<WorkerID, QHash<QString, std::shared_ptr<Lane>>> m_lanes;
    async::LaunchedTasks m_tasks;
    std::shared_ptr<TerminalSignals> m_signals;
    std::shared_ptr<SandboxTerminalPorts> m_sandbox;
};

} // namespace quillmar::runtime
