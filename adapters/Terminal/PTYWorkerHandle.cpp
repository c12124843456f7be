/*
 * Runs a worker's command in a local pseudo-terminal and carries bytes both ways. Output arrives
 * by signal in received, which numbers it, keeps it in a replay ring and hands it to the handler;
 * prompts and commands leave through writeInput. The program's end and a failed launch both go
 * through terminated, which emits the finished event and closes the stream. m_lock guards the
 * ring, the sequence number, the paste mode and the last size.
 */
#include "adapters/Terminal/PTYWorkerHandle.h"

#include "adapters/Terminal/PtyProcess.h"
#include "adapters/Terminal/TerminalTyping.h"

#include <algorithm>

namespace quillmar::terminal {
namespace {

quint16 clampedSide(qint64 value)
{
    // Clamped before narrowing: cast straight to 16 bits, 65537 would wrap to 1. Zero and negative
    // sizes become 1.
    return static_cast<quint16>(std::clamp<qint64>(value, 1, PTYWorkerHandle::kMaximumSide));
}

} // namespace

PTYWorkerHandle::PTYWorkerHandle(const Clock& clock, WorkerID workerID, QString sessionID,
                                 AgentProvider manifestProvider, QString displayName, Launch launch,
                                 std::optional<TerminalInbox::Location> inbox, std::optional<QString> rootDirectory)
    : AgentAdapterBase(clock), InboxFileHost(std::move(inbox), rootDirectory), m_workerID(std::move(workerID)),
      m_sessionID(std::move(sessionID)), m_manifestProvider(manifestProvider), m_displayName(std::move(displayName)),
      m_launch(std::move(launch)), m_rootDirectory(std::move(rootDirectory)),
      m_ring(kReplayCapacity, TerminalReplayRing::Geometry{80, 24}), m_process(std::make_unique<PtyProcess>())
{
    // A terminal sized before it started opens at that size.
    m_process->setWindowSizeQuery([this] { return windowSize(); });
    // The process is both sender and context, so these connections end with it and the captured
    // handle is not called afterwards.
    QObject::connect(m_process.get(), &PtyProcess::dataReceived, m_process.get(),
                     [this](const QByteArray& bytes) { received(bytes); });
    QObject::connect(m_process.get(), &PtyProcess::terminated, m_process.get(),
                     [this](std::optional<int> exitCode) { terminated(exitCode); });
}

PTYWorkerHandle::~PTYWorkerHandle() = default;

QCoro::Task<std::optional<adapters::DiscoveredAgent>> PTYWorkerHandle::discover() { co_return std::nullopt; }

PTYWorkerHandle::WindowSize PTYWorkerHandle::windowSize() const
{
    const std::lock_guard guard(m_lock);
    return m_lastSize;
}

RuntimeManifest PTYWorkerHandle::manifest() const
{
    RuntimeManifest manifest;
    manifest.id = QStringLiteral("terminal-") + rawValue(m_manifestProvider);
    manifest.name = m_displayName;
    manifest.provider = m_manifestProvider;
    manifest.sdkVersion = 3;
    manifest.capabilities = {RuntimeCapability::streaming, RuntimeCapability::commands};
    return manifest;
}

QCoro::Task<RuntimeHealth> PTYWorkerHandle::health()
{
    co_return m_process->isRunning() ? RuntimeHealth::healthy : RuntimeHealth::offline;
}

QCoro::Task<> PTYWorkerHandle::start(Worker worker, QString folder)
{
    Q_UNUSED(worker);
    Q_UNUSED(folder);
    const bool launched = launch();
    // Emitted even when the launch failed, so the stream then shows a start followed by a failed
    // finish.
    m_events->emit(m_workerID, std::nullopt, terminalStarted(m_displayName), m_clock.now());
    if (!launched)
        terminated(kNotStartedExitCode);
    co_return;
}

void PTYWorkerHandle::startTerminal()
{
    if (!launch())
        terminated(kNotStartedExitCode);
}

// True means that a program is running, not that this call started it. Without the isRunning
// check, a refused second start would make the callers report a live terminal as ended.
bool PTYWorkerHandle::launch()
{
    // A second start while the program runs is refused by the launcher and changes nothing.
    return m_process->start(m_launch.executable, m_launch.args, m_launch.environment, m_launch.currentDirectory)
           || m_process->isRunning();
}

QCoro::Task<> PTYWorkerHandle::handle(WorkerCommand command)
{
    writeInput(commandBytes(command.kind));
    co_return;
}

std::optional<QByteArray> PTYWorkerHandle::typedPrompt(const QString& prompt, bool bracketedPaste)
{
    // The namespace is needed: the bare name would find this method and call it without end.
    return terminal::typedPrompt(prompt, bracketedPaste);
}

QCoro::Task<> PTYWorkerHandle::send(QString prompt)
{
    bool bracketed = false;
    {
        const std::lock_guard guard(m_lock);
        bracketed = m_pasteMode.isBracketed();
    }
    typePrompt(prompt, bracketed);
    co_return;
}

QCoro::Task<> PTYWorkerHandle::resolveApproval(ApprovalDecision decision)
{
    Q_UNUSED(decision);
    co_return;
}

QCoro::Task<> PTYWorkerHandle::stop()
{
    m_process->stop();
    m_files.removeAll();
    m_events->finish();
    co_return;
}

void PTYWorkerHandle::setOnOutput(OutputHandler handler) { m_onOutput = std::move(handler); }

void PTYWorkerHandle::writeInput(QByteArray bytes)
{
    if (bytes.isEmpty())
        return;
    m_process->write(bytes);
}

void PTYWorkerHandle::resize(qint64 cols, qint64 rows)
{
    const quint16 columns = clampedSide(cols);
    const quint16 lines = clampedSide(rows);
    {
        const std::lock_guard guard(m_lock);
        // WindowSize takes rows first and the ring columns first: resize(120, 40) stores {40, 120,
        // 0, 0} but passes 120, 40 to the ring.
        m_lastSize = WindowSize{lines, columns, 0, 0};
        m_ring.updateGeometry(columns, lines);
    }
    // Before the start there is no descriptor; the stored size is then picked up through the
    // window size query.
    if (m_process->terminalDescriptor() >= 0)
        m_process->setWindowSize(columns, lines);
}

QCoro::Task<QList<TerminalChunk>> PTYWorkerHandle::replay()
{
    QList<TerminalChunk> chunks;
    // Bytes and number are copied under one lock, so the chunk carries the number of the last
    // output it contains.
    const std::lock_guard guard(m_lock);
    if (!m_ring.isEmpty())
        chunks.append(TerminalChunk{m_workerID, m_sessionID, m_ring.bytes().toByteArray(), m_seq});
    co_return chunks;
}

void PTYWorkerHandle::pauseOutput() { m_process->pauseReading(); }

std::optional<qint64> PTYWorkerHandle::processID() const
{
    const qint64 pid = m_process->processID();
    return pid > 0 ? std::optional<qint64>(pid) : std::nullopt;
}

void PTYWorkerHandle::resumeOutput() { m_process->resumeReading(); }

void PTYWorkerHandle::received(const QByteArray& bytes)
{
    quint64 seq = 0;
    {
        const std::lock_guard guard(m_lock);
        seq = ++m_seq;
        m_ring.append(bytes);
        m_pasteMode.feed(bytes);
    }
    // Outside the lock, because a handler that calls resize or replay would otherwise block on it.
    if (m_onOutput)
        m_onOutput(TerminalChunk{m_workerID, m_sessionID, bytes, seq});
}

void PTYWorkerHandle::terminated(std::optional<int> exitCode)
{
    QString summary = QStringLiteral("Terminal session ended");
    if (exitCode)
        summary += QStringLiteral(" (exit %1)").arg(*exitCode);
    // An end without an exit code counts as a success, like code 0; any other code is a failure.
    const bool success = !exitCode || *exitCode == 0;
    if (!success) {
        // What the program said last, "command not found" or its own message, stays readable
        // after the terminal is gone; the terminal itself says why it ended, under it.
        QString tail;
        {
            const std::lock_guard guard(m_lock);
            // Taken before the notice below enters the ring, or the summary would quote itself.
            tail = lastLines(m_ring.bytes(), kLastLines);
        }
        // Sent through received, so the notice is numbered, replayed and shown like program
        // output. The escape sequence first resets colours and styles the program left on.
        received(QByteArrayLiteral("\r\n\x1b[0m[") + summary.toUtf8() + QByteArrayLiteral("]\r\n"));
        if (!tail.isEmpty())
            summary += QStringLiteral(". Its last lines:\n") + tail;
    }
    // With exit code 127 and one line left, the text reads "Terminal session ended (exit 127). Its
    // last lines:" and then that line. It has to be emitted before the stream is finished.
    m_events->emit(m_workerID, std::nullopt, terminalFinished(success, summary), m_clock.now());
    m_events->finish();
}

} // namespace quillmar::terminal
