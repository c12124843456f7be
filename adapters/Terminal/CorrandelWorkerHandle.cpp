/*
 * Mirrors a server pane as a worker's terminal. A pane is obtained or adopted, its present text is
 * handed out, and a detached coroutine then passes on live frames until the attachment ends or is
 * cancelled. Input goes the other way through sendControl to the current attachment and is dropped
 * when there is none, so a start has to come before input. The pane id, attachment, sequence
 * number, paste mode and pause flag change under m_lock, which is held in short blocks and not
 * across a co_await or a call to the output handler.
 */
#include "adapters/Terminal/CorrandelWorkerHandle.h"

#include "adapters/Corrandel/CorrandelTerminalBridge.h"
#include "adapters/Terminal/TerminalTyping.h"

#include <qcorotimer.h>

#include <array>
#include <atomic>
#include <chrono>

namespace quillmar::terminal {

using corrandel::CorrandelTerminalAttachment;
using corrandel::CorrandelTerminalBridge;
using corrandel::CorrandelTerminalControl;
using corrandel::CorrandelTerminalFrame;

namespace {

// How often a paused output task looks whether it may take frames again.
constexpr std::chrono::milliseconds kPausedPoll{10};

} // namespace

// What the owner tells one output task: its end (a later attachment or stop) and the brake.
class CorrandelWorkerHandle::Pump {
public:
    // Goes from false to true once and is not set back: each attachment gets a fresh Pump, so an
    // old task cannot be revived by a new one. Atomic because the task reads it without m_lock.
    std::atomic<bool> cancelled = false;
    std::atomic<bool> paused = false;
};

// The bases are initialised before the members, so InboxFileHost has to take a copy of localRoot;
// moving it there would leave m_localRoot with an emptied value.
CorrandelWorkerHandle::CorrandelWorkerHandle(const Clock& clock, WorkerID workerID, QString sessionID,
                                             AgentProvider manifestProvider, QString displayName, Launch launch,
                                             Link link, std::optional<TerminalInbox::Location> inbox,
                                             std::optional<QString> localRoot, std::optional<QString> adoptedPane)
    : AgentAdapterBase(clock), InboxFileHost(std::move(inbox), localRoot), m_workerID(std::move(workerID)),
      m_sessionID(std::move(sessionID)), m_manifestProvider(manifestProvider), m_displayName(std::move(displayName)),
      m_launch(std::move(launch)), m_link(std::move(link)), m_localRoot(std::move(localRoot)),
      m_adoptedPane(std::move(adoptedPane))
{
}

// By now no task holds the handle strongly: the output task keeps a weak pointer between frames
// and will find it expired.
CorrandelWorkerHandle::~CorrandelWorkerHandle()
{
    // The output task holds the attachment: ending its stream here lets the task end and the
    // terminal program go with it.
    if (m_pump)
        m_pump->cancelled = true;
    if (m_attachment)
        m_attachment->close();
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>> CorrandelWorkerHandle::discover() { co_return std::nullopt; }

std::optional<QString> CorrandelWorkerHandle::paneID() const
{
    const std::lock_guard guard(m_lock);
    return m_paneID;
}

// The manifest names the provider the handle was built for, while provider() answers kProvider for
// this whole class.
RuntimeManifest CorrandelWorkerHandle::manifest() const
{
    RuntimeManifest manifest;
    manifest.id = QStringLiteral("corrandel-") + rawValue(m_manifestProvider);
    manifest.name = m_displayName;
    manifest.provider = m_manifestProvider;
    manifest.sdkVersion = 3;
    manifest.capabilities = {RuntimeCapability::streaming, RuntimeCapability::commands};
    return manifest;
}

QCoro::Task<RuntimeHealth> CorrandelWorkerHandle::health()
{
    const std::optional<QString> pane = paneID();
    if (!pane)
        co_return RuntimeHealth::offline;
    try {
        const corrandel::CorrandelPaneProcessInfo info = co_await m_link.client.processInfo(*pane);
        // Having a pane is not enough: the worker counts as healthy only while its process marker
        // is found among the pane's processes.
        co_return info.carries(m_launch.processMarker) ? RuntimeHealth::healthy : RuntimeHealth::offline;
    } catch (const std::exception&) {
        // A server that does not answer says nothing of the worker: not healthy.
        co_return RuntimeHealth::unknown;
    }
}

std::optional<QString> CorrandelWorkerHandle::paneIn(const corrandel::CorrandelReconcileOutcome& outcome,
                                                     const corrandel::CorrandelSurfaceID& surface)
{
    using Panes = QHash<corrandel::CorrandelSurfaceID, QString>;
    // The order decides when a surface is in more than one map: with "p7" under created and "p3"
    // under reused, the answer is "p7".
    const std::array<const Panes*, 3> order{&outcome.created, &outcome.respawned, &outcome.reused};
    for (const Panes* panes : order) {
        if (const auto found = panes->constFind(surface); found != panes->constEnd())
            return *found;
    }
    return std::nullopt;
}

QCoro::Task<> CorrandelWorkerHandle::ensurePane()
{
    corrandel::DesiredWorkerSurface desired;
    desired.worker = m_workerID;
    desired.tab = m_sessionID;
    desired.cwd = m_launch.currentDirectory;
    desired.command = QStringList{m_launch.executable} + m_launch.args;
    desired.env = m_launch.environment;
    desired.processMarker = m_launch.processMarker;
    // Taken from the same entry that is sent, so the key looked up in the outcome matches the one
    // asked for.
    const corrandel::CorrandelSurfaceID surface = desired.surface();
    QList<corrandel::DesiredWorkerSurface> surfaces;
    surfaces.append(desired);
    const corrandel::CorrandelReconcileOutcome outcome = co_await m_link.control.reconcile(std::move(surfaces));
    const std::optional<QString> pane = paneIn(outcome, surface);
    if (!pane)
        throw CorrandelSurfaceFailure(outcome.failures.isEmpty() ? kNoPaneText : outcome.failures.first());
    {
        // The id is stored before attaching, so if attach throws, stop can still close the pane
        // that was obtained.
        const std::lock_guard guard(m_lock);
        m_paneID = pane;
    }
    co_await attach(*pane);
}

QCoro::Task<> CorrandelWorkerHandle::attach(QString paneID)
{
    // The previous attachment goes first, with its task, so its output and the new one's
    // are never handed out together.
    std::shared_ptr<CorrandelTerminalAttachment> previous;
    {
        const std::lock_guard guard(m_lock);
        previous = std::exchange(m_attachment, nullptr);
        if (m_pump)
            m_pump->cancelled = true;
        // This drops only the handle's own reference. The old task shares the state, so it still
        // sees the cancelled flag set just above.
        m_pump.reset();
    }
    // Closed after the lock is released, so that nothing set off by the closing can block on
    // m_lock, which is not recursive.
    if (previous)
        previous->close();

    // The text is read before the new output task starts, so it gets the lower sequence numbers
    // and reaches the handler ahead of the live output. Going through emitOutput also feeds it to
    // the paste mode.
    try {
        const corrandel::CorrandelPaneText text = co_await m_link.client.read(paneID);
        if (!text.text.isEmpty())
            emitOutput(text.text.toUtf8());
    } catch (const std::exception&) {
        // The live output still comes; only the screen as it stood is missing.
    }

    // If this throws, the handle is left with no attachment and no output task, and input is
    // dropped until a later attach succeeds.
    std::shared_ptr<CorrandelTerminalAttachment> attachment = CorrandelTerminalAttachment::attach(
        m_link.bridge, paneID, CorrandelTerminalBridge::Mode::control(true), kAttachColumns, kAttachRows);
    auto state = std::make_shared<Pump>();
    {
        const std::lock_guard guard(m_lock);
        m_attachment = attachment;
        m_pump = state;
        // Copied under the lock that pauseOutput takes, so a pause is either seen here or finds
        // m_pump already set; it cannot fall between the two.
        state->paused = m_outputPaused;
    }
    // The task runs on after its Task object is dropped. Cancelling the shared state or ending the
    // attachment is what stops it.
    static_cast<void>(pump(weak_from_this(), std::move(attachment), std::move(state)));
}

// Static, with its arguments taken by value, so that the coroutine's frame owns all it needs and
// never touches a destroyed handle.
QCoro::Task<> CorrandelWorkerHandle::pump(std::weak_ptr<CorrandelWorkerHandle> weak,
                                          std::shared_ptr<CorrandelTerminalAttachment> attachment,
                                          std::shared_ptr<Pump> state)
{
    while (true) {
        const std::optional<CorrandelTerminalFrame> frame = co_await attachment->next();
        // While paused the frame in hand waits and no further one is taken: the attachment
        // holds the terminal program once its frames fill up, and the pane's program blocks
        // behind it.
        while (frame && state->paused && !state->cancelled)
            co_await QCoro::sleepFor(kPausedPoll);
        // Checked after the pause loop as well as after next(), so a frame held when the
        // attachment was replaced is thrown away instead of being mixed into the new output.
        if (!frame || state->cancelled)
            co_return;
        // The strong pointer lasts for one frame only. Held across next(), it would keep an
        // otherwise abandoned handle alive for as long as the pane is silent.
        const std::shared_ptr<CorrandelWorkerHandle> self = weak.lock();
        if (!self)
            co_return;
        if (const auto* output = std::get_if<CorrandelTerminalFrame::Output>(&frame->value))
            self->emitOutput(output->bytes);
        else
            self->closed(std::get<CorrandelTerminalFrame::Closed>(frame->value).reason);
    }
}

void CorrandelWorkerHandle::emitOutput(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    quint64 seq = 0;
    {
        const std::lock_guard guard(m_lock);
        // Numbers begin at 1, and empty output uses none up. The paste mode is fed under the same
        // lock because send reads it.
        seq = ++m_seq;
        m_pasteMode.feed(bytes);
    }
    // Called without the lock, since a handler that types or asks for a replay comes back to
    // m_lock and would deadlock.
    if (m_onOutput)
        m_onOutput(TerminalChunk{m_workerID, m_sessionID, bytes, seq});
}

void CorrandelWorkerHandle::closed(const QString& reason)
{
    // The closing of an attached terminal is reported as a success whatever the reason; a failed
    // finish comes only from launchInBackground.
    m_events->emit(m_workerID, std::nullopt,
                   terminalFinished(true, reason.isEmpty() ? QStringLiteral("terminal closed") : reason),
                   m_clock.now());
    m_events->finish();
}

QCoro::Task<> CorrandelWorkerHandle::attachOrObtain()
{
    // An adopted pane skips the reconcile run, so the launch command is not sent; health still
    // looks for its process marker.
    if (m_adoptedPane) {
        {
            const std::lock_guard guard(m_lock);
            m_paneID = m_adoptedPane;
        }
        co_await attach(*m_adoptedPane);
    } else {
        co_await ensurePane();
    }
}

QCoro::Task<> CorrandelWorkerHandle::start(Worker worker, QString folder)
{
    Q_UNUSED(worker);
    Q_UNUSED(folder);
    co_await attachOrObtain();
    // An adopted pane's program was running before, so no start is reported for it. When attaching
    // throws, this is not reached and the caller gets the error.
    if (!m_adoptedPane)
        m_events->emit(m_workerID, std::nullopt, terminalStarted(m_displayName), m_clock.now());
}

void CorrandelWorkerHandle::startTerminal() { static_cast<void>(launchInBackground(weak_from_this())); }

QCoro::Task<> CorrandelWorkerHandle::launchInBackground(std::weak_ptr<CorrandelWorkerHandle> weak)
{
    // Held strongly through the whole launch, unlike in pump, so the handle outlives each await in
    // attachOrObtain.
    const std::shared_ptr<CorrandelWorkerHandle> self = weak.lock();
    if (!self)
        co_return;
    QString failure;
    try {
        co_await self->attachOrObtain();
        co_return;
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    self->m_events->emit(self->m_workerID, std::nullopt, terminalFinished(false, failure), self->m_clock.now());
    self->m_events->finish();
}

QCoro::Task<> CorrandelWorkerHandle::handle(WorkerCommand command)
{
    writeInput(commandBytes(command.kind));
    co_return;
}

QCoro::Task<> CorrandelWorkerHandle::send(QString prompt)
{
    bool bracketed = false;
    {
        // Only the flag is read under the lock: typePrompt ends in sendControl, which takes m_lock
        // again.
        const std::lock_guard guard(m_lock);
        bracketed = m_pasteMode.isBracketed();
    }
    typePrompt(prompt, bracketed);
    co_return;
}

QCoro::Task<> CorrandelWorkerHandle::resolveApproval(ApprovalDecision decision)
{
    Q_UNUSED(decision);
    co_return;
}

QCoro::Task<> CorrandelWorkerHandle::stop()
{
    std::shared_ptr<CorrandelTerminalAttachment> attachment;
    std::optional<QString> pane;
    {
        const std::lock_guard guard(m_lock);
        if (m_pump)
            m_pump->cancelled = true;
        m_pump.reset();
        attachment = std::exchange(m_attachment, nullptr);
        pane = m_paneID;
    }
    if (attachment)
        attachment->close();
    // The stream is finished before the server is asked, so its readers do not wait for the pane
    // to close.
    m_events->finish();
    if (pane) {
        try {
            co_await m_link.control.terminate(*pane);
        } catch (const std::exception&) {
            // The pane may be gone already; nothing of the handle depends on it.
        }
    }
    // Open transfers would leave their partial files in the caches folder for good; the
    // staging folder and the files placed in it are the worker's and stay.
    m_files.dropTransfers();
}

QCoro::Task<> CorrandelWorkerHandle::release()
{
    {
        const std::lock_guard guard(m_lock);
        // With the id gone, stop finds no pane and skips terminate. From here health answers
        // offline and replay is empty.
        m_paneID.reset();
    }
    co_await stop();
}

// Output that arrives with no handler set is not kept here, though it still takes a sequence
// number.
void CorrandelWorkerHandle::setOnOutput(OutputHandler handler) { m_onOutput = std::move(handler); }

void CorrandelWorkerHandle::sendControl(const CorrandelTerminalControl& control)
{
    std::shared_ptr<CorrandelTerminalAttachment> attachment;
    {
        const std::lock_guard guard(m_lock);
        // The copied pointer keeps the attachment alive during the send, even if stop or attach
        // lets go of it meanwhile.
        attachment = m_attachment;
    }
    if (!attachment)
        return;
    try {
        attachment->send(control);
    } catch (const std::exception&) {
        // An observing attachment or an ended program: the input reaches nobody.
    }
}

void CorrandelWorkerHandle::writeInput(QByteArray bytes)
{
    if (bytes.isEmpty())
        return;
    sendControl(CorrandelTerminalControl::bytes(std::move(bytes)));
}

// The size is not remembered: without an attachment the call has no effect, and a new attachment
// begins at 120 by 40.
void CorrandelWorkerHandle::resize(qint64 cols, qint64 rows) { sendControl(CorrandelTerminalControl::resize(cols, rows)); }

QCoro::Task<QList<TerminalChunk>> CorrandelWorkerHandle::replay()
{
    const std::optional<QString> pane = paneID();
    if (!pane)
        co_return QList<TerminalChunk>{};
    QString text;
    try {
        text = (co_await m_link.client.read(*pane)).text;
    } catch (const std::exception&) {
        co_return QList<TerminalChunk>{};
    }
    if (text.isEmpty())
        co_return QList<TerminalChunk>{};
    quint64 seq = 0;
    {
        const std::lock_guard guard(m_lock);
        // The replay repeats the latest number instead of taking a new one: with m_seq at 7 it
        // carries 7, and the next live chunk is 8.
        seq = m_seq;
    }
    co_return QList<TerminalChunk>{TerminalChunk{m_workerID, m_sessionID, text.toUtf8(), seq}};
}

QString CorrandelWorkerHandle::backendLabel() const
{
    const std::lock_guard guard(m_lock);
    return m_paneID ? QStringLiteral("corrandel ") + *m_paneID : QStringLiteral("corrandel");
}

void CorrandelWorkerHandle::pauseOutput()
{
    const std::lock_guard guard(m_lock);
    // Kept on the handle too, so that a pause made before attaching, or between two attachments,
    // holds for the next output task.
    m_outputPaused = true;
    if (m_pump)
        m_pump->paused = true;
}

// The task notices this at its next poll, so a held frame goes out after about 10 ms at most,
// event loop permitting.
void CorrandelWorkerHandle::resumeOutput()
{
    const std::lock_guard guard(m_lock);
    m_outputPaused = false;
    if (m_pump)
        m_pump->paused = false;
}

} // namespace quillmar::terminal
