#pragma once
// A worker whose terminal is a pane of the Corrandel terminal-session server, which keeps
// panes alive without the companion. The handle asks the server for a pane running the
// worker's command (the control's reconcile run, which reuses a live pane or creates one), or
// adopts a pane it is given, and mirrors that pane through the terminal program: first the
// pane's text as it stands, then its live output. Like the pseudo-terminal handle it is the
// worker's agent adapter, a terminal driver and a file host, and it types prompts and
// commands by the same rules (see TerminalTyping.h), bracketed paste followed from the
// pane's output.
//
// One attachment at a time: attaching again closes the previous attachment first, so no
// output is handed out twice. A paused owner stops taking frames; the attachment then holds
// the terminal program (and through it the pane's program) once its frames fill up.
//
// Health asks the server for the pane's foreground processes; when the server does not
// answer, the health is `unknown`, never `healthy`.
//
// The pane's environment (provider keys, the signal token) goes only in the reconcile run's
// request over the peer-checked local client; it is never logged.
//
// Thread: the main thread (the attachment's frames are read on the thread that attached); the
// output handler runs there. Create it in a shared pointer: its tasks hold it weakly.

#include "adapters/Corrandel/CorrandelControl.h"
#include "adapters/Corrandel/CorrandelTerminal.h"
#include "adapters/Framework/AgentAdapterBase.h"
#include "adapters/Terminal/InboxFileHost.h"
#include "adapters/Terminal/TerminalDriver.h"
#include "adapters/Terminal/TerminalInbox.h"
#include "adapters/Terminal/TerminalPasteMode.h"

#include "models/Foundation/Error.h"

#include <QMap>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace quillmar::corrandel {
class CorrandelTerminalAttachment;
}

namespace quillmar::terminal {

// The server gave the worker's terminal no pane; the message is the run's first failure.
class CorrandelSurfaceFailure : public Error {
public:
    explicit CorrandelSurfaceFailure(QString message) : Error(0, std::move(message)) {}
};

class CorrandelWorkerHandle final : public adapters::AgentAdapterBase,
                                    public TerminalDriver,
                                    public InboxFileHost,
                                    public std::enable_shared_from_this<CorrandelWorkerHandle> {
public:
    struct Launch {
        QString executable;
        QStringList args;
        QMap<QString, QString> environment;
        QString currentDirectory;
        // Text in the name or an argument of the worker's process while it runs.
        QString processMarker;
    };

    // Everything the handle needs that is not the terminal's own.
    struct Link {
        corrandel::CorrandelClient client;
        corrandel::CorrandelControl control;
        corrandel::CorrandelTerminalBridge bridge;
    };

    static constexpr AgentProvider kProvider = AgentProvider::external;
    // The size a pane is attached at; the view resizes it afterwards.
    static constexpr qint64 kAttachColumns = 120;
    static constexpr qint64 kAttachRows = 40;
    static inline const QString kNoPaneText = QStringLiteral("corrandel did not give this terminal a pane");

    static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();

    // `sessionID` is "main" for the worker's own terminal (and the tab of its surface);
    // `adoptedPane` is a pane to take over instead of asking for one.
    CorrandelWorkerHandle(const Clock& clock, WorkerID workerID, QString sessionID, AgentProvider manifestProvider,
                          QString displayName, Launch launch, Link link,
                          std::optional<TerminalInbox::Location> inbox, std::optional<QString> localRoot,
                          std::optional<QString> adoptedPane = std::nullopt);
    ~CorrandelWorkerHandle() override;
    CorrandelWorkerHandle(const CorrandelWorkerHandle&) = delete;
    CorrandelWorkerHandle& operator=(const CorrandelWorkerHandle&) = delete;

    [[nodiscard]] const WorkerID& workerID() const { return m_workerID; }
    [[nodiscard]] const QString& sessionID() const { return m_sessionID; }
    [[nodiscard]] const Launch& launch() const { return m_launch; }
    [[nodiscard]] const std::optional<QString>& localRoot() const { return m_localRoot; }
    [[nodiscard]] std::optional<QString> paneID() const;

    // The agent adapter.
    [[nodiscard]] AgentProvider provider() const override { return kProvider; }
    [[nodiscard]] RuntimeManifest manifest() const override;
    [[nodiscard]] QCoro::Task<RuntimeHealth> health() override;
    // Attaches to the adopted pane, or obtains one (then reports "Terminal — <name>"). Throws
    // the client's, control's or bridge's error, or `CorrandelSurfaceFailure`.
    QCoro::Task<> start(Worker worker, QString folder) override;
    QCoro::Task<> handle(WorkerCommand command) override;
    // Throws `AdapterError` multiLineRefused for a prompt of several lines while the pane's
    // program takes no bracketed paste.
    QCoro::Task<> send(QString prompt) override;
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override;
    // Ends the output task, closes the attachment, finishes the stream, closes the pane on the
    // server and drops the inbox's open transfers (placed files and the staging folder stay).
    QCoro::Task<> stop() override;
    // The program is quitting: all of `stop` but the pane's closing. The pane stays on the
    // server with its program, to be adopted at the next start; this handle forgets it.
    QCoro::Task<> release() override;

    // The terminal.
    void setOnOutput(OutputHandler handler) override;
    // Attaches or obtains a pane in the background; a failure ends the stream with a failed
    // "finishedTask" carrying its text.
    void startTerminal() override;
    void writeInput(QByteArray bytes) override;
    void resize(qint64 cols, qint64 rows) override;
    [[nodiscard]] QCoro::Task<QList<TerminalChunk>> replay() override;
    [[nodiscard]] std::optional<QString> rootDirectory() const override { return m_localRoot; }
    [[nodiscard]] QString backendLabel() const override;
    void pauseOutput() override;
    void resumeOutput() override;

    // The pane the reconcile run gave `surface`: created, then respawned, then reused.
    [[nodiscard]] static std::optional<QString> paneIn(const corrandel::CorrandelReconcileOutcome& outcome,
                                                       const corrandel::CorrandelSurfaceID& surface);

private:
    class Pump;

    [[nodiscard]] QCoro::Task<> ensurePane();
    [[nodiscard]] QCoro::Task<> attach(QString paneID);
    [[nodiscard]] QCoro::Task<> attachOrObtain();
    static QCoro::Task<> launchInBackground(std::weak_ptr<CorrandelWorkerHandle> weak);
    static QCoro::Task<> pump(std::weak_ptr<CorrandelWorkerHandle> weak,
                              std::shared_ptr<corrandel::CorrandelTerminalAttachment> attachment,
                              std::shared_ptr<Pump> state);
    void emitOutput(const QByteArray& bytes);
    void closed(const QString& reason);
    void sendControl(const corrandel::CorrandelTerminalControl& control);

    const WorkerID m_workerID;
    const QString m_sessionID;
    const AgentProvider m_manifestProvider;
    const QString m_displayName;
    const Launch m_launch;
    const Link m_link;
    const std::optional<QString> m_localRoot;
    const std::optional<QString> m_adoptedPane;

    mutable std::mutex m_lock;
    quint64 m_seq = 0;
    std::optional<QString> m_paneID;
    std::shared_ptr<corrandel::CorrandelTerminalAttachment> m_attachment;
    std::shared_ptr<Pump> m_pump;
    TerminalPasteMode m_pasteMode;
    bool m_outputPaused = false;

    OutputHandler m_onOutput;
};

} // namespace quillmar::terminal
