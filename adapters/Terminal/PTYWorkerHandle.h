#pragma once
// A terminal program (an agent's command-line program or a plain shell) in a pseudo-terminal
// of the companion's own, seen three ways: as the worker's agent adapter, as the terminal a
// view shows and types into, and as the folder files are sent into. The handle never reads
// meaning into the output: its only worker events are the terminal's start and its end.
//
// Output goes two ways: each read is handed at once to the output handler as a numbered
// chunk, and kept in a bounded replay ring from which a view attaching later is redrawn.
//
// Typing a prompt: control characters other than tab and line breaks are removed first, so a
// prompt cannot type Ctrl-C or an escape sequence. A prompt of several lines is typed as one
// bracketed paste when the program has switched bracketed paste on; otherwise it is refused
// (each line would run on its own in a shell), and nothing is typed.
//
// Thread: the main thread; the output handler runs there too (the launcher's thread).

#include "adapters/Framework/AgentAdapterBase.h"
#include "adapters/Terminal/PtyProcess.h"
#include "adapters/Terminal/InboxFileHost.h"
#include "adapters/Terminal/TerminalDriver.h"
#include "adapters/Terminal/TerminalInbox.h"
#include "adapters/Terminal/TerminalPasteMode.h"
#include "adapters/Terminal/TerminalReplayRing.h"

#include <QStringList>

#include <memory>
#include <mutex>

namespace quillmar::terminal {

class PTYWorkerHandle final : public adapters::AgentAdapterBase, public TerminalDriver, public InboxFileHost {
public:
    struct Launch {
        // A path; it is not looked up.
        QString executable;
        QStringList args;
        // "NAME=value" entries; none gives the companion's own environment.
        std::optional<QStringList> environment;
        std::optional<QString> currentDirectory;
    };

    // The window size the terminal has: rows, columns, pixels across and down.
    using WindowSize = PtyProcess::WindowSize;

    static constexpr AgentProvider kProvider = AgentProvider::external;
    static constexpr qint64 kReplayCapacity = 262'144;
    static constexpr qint64 kMaximumSide = 9'999;
    // The exit reported for a program that could not be started (the launcher reports no exit
    // for it): the shell's "command not found", so the stream still ends, as a failure.
    static constexpr int kNotStartedExitCode = 127;
    // The lines of its output a failed session's end repeats.
    static constexpr int kLastLines = 8;

    static QCoro::Task<std::optional<adapters::DiscoveredAgent>> discover();

    // `sessionID` is "main" for the worker's own terminal; `manifestProvider` is the worker's
    // provider there and `external` for its further terminals.
    PTYWorkerHandle(const Clock& clock, WorkerID workerID, QString sessionID, AgentProvider manifestProvider,
                    QString displayName, Launch launch, std::optional<TerminalInbox::Location> inbox,
                    std::optional<QString> rootDirectory);
    ~PTYWorkerHandle() override;
    PTYWorkerHandle(const PTYWorkerHandle&) = delete;
    PTYWorkerHandle& operator=(const PTYWorkerHandle&) = delete;

    [[nodiscard]] const WorkerID& workerID() const { return m_workerID; }
    [[nodiscard]] const QString& sessionID() const { return m_sessionID; }
    [[nodiscard]] WindowSize windowSize() const;

    // The agent adapter.
    [[nodiscard]] AgentProvider provider() const override { return kProvider; }
    [[nodiscard]] RuntimeManifest manifest() const override;
    [[nodiscard]] QCoro::Task<RuntimeHealth> health() override;
    // Starts the program as `startTerminal` does, then reports the task "Terminal — <name>".
    QCoro::Task<> start(Worker worker, QString folder) override;
    QCoro::Task<> handle(WorkerCommand command) override;
    // Throws `AdapterError` multiLineRefused for a prompt of several lines while the program
    // takes no bracketed paste.
    QCoro::Task<> send(QString prompt) override;
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override;
    // Ends every process of the terminal's session, clears the inbox and finishes the stream;
    // the exit that follows adds no event.
    QCoro::Task<> stop() override;

    // The terminal.
    void setOnOutput(OutputHandler handler) override;
    void startTerminal() override;
    void writeInput(QByteArray bytes) override;
    // Each side is kept within 1 and `kMaximumSide`.
    void resize(qint64 cols, qint64 rows) override;
    [[nodiscard]] QCoro::Task<QList<TerminalChunk>> replay() override;
    [[nodiscard]] std::optional<QString> rootDirectory() const override { return m_rootDirectory; }
    [[nodiscard]] QString backendLabel() const override { return QStringLiteral("pty"); }
    void pauseOutput() override;
    void resumeOutput() override;
    // The terminal's child, as the driver and as the adapter.
    [[nodiscard]] std::optional<qint64> processID() const override;

    // What `send` types for `prompt`: none when it must be refused. Exposed for the tests of
    // the cleaning rules.
    [[nodiscard]] static std::optional<QByteArray> typedPrompt(const QString& prompt, bool bracketedPaste);

private:
    // False when the program could not be started.
    bool launch();
    void received(const QByteArray& bytes);
    void terminated(std::optional<int> exitCode);

    const WorkerID m_workerID;
    const QString m_sessionID;
    const AgentProvider m_manifestProvider;
    const QString m_displayName;
    const Launch m_launch;
    const std::optional<QString> m_rootDirectory;

    mutable std::mutex m_lock;
    quint64 m_seq = 0;
    TerminalReplayRing m_ring;
    WindowSize m_lastSize;
    TerminalPasteMode m_pasteMode;

    OutputHandler m_onOutput;
    // Last: it goes first, so no callback of it reaches a half-destroyed handle.
    std::unique_ptr<PtyProcess> m_process;
};

} // namespace quillmar::terminal
