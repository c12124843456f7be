/*
 * Runs an agent as a child process and connects its lines, exit and prompts to the worker's event
 * stream. Prompts sent before the agent accepts them are queued, then sent when the conversation
 * opens or reported as undelivered if the process exits first. Process callbacks and callers share
 * the state behind m_mutex, so methods copy or change it under the lock and do their sending and
 * emitting after releasing it. Methods ending in Locked expect the caller to hold that mutex.
 */
#include "adapters/Framework/ProcessAgentAdapter.h"

#include "adapters/Framework/AdapterHealth.h"
#include "adapters/Framework/CommandPrompts.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

namespace quillmar::adapters {

ProcessAgentAdapter::ProcessAgentAdapter(const Clock& clock, AgentProcessSettings processSettings,
                                         LogCategory logCategory, const char* program)
    : AgentAdapterBase(clock), m_process(std::move(processSettings)), m_logCategory(logCategory), m_program(program)
{
}

void ProcessAgentAdapter::setExtraEnvironment(QMap<QString, QString> environment)
{
    const std::lock_guard lock(m_mutex);
    m_extraEnvironment = std::move(environment);
}

void ProcessAgentAdapter::setAdmittedMCPServers(QList<MCPServerLaunch> servers)
{
    const std::lock_guard lock(m_mutex);
    m_admittedMCPServers = std::move(servers);
}

void ProcessAgentAdapter::setOutputSink(OutputSink sink)
{
    const std::lock_guard lock(m_mutex);
    m_outputSink = std::move(sink);
}

void ProcessAgentAdapter::setLiveness(std::optional<bool> alive)
{
    const std::lock_guard lock(m_mutex);
    m_liveness = alive;
}

std::optional<qint64> ProcessAgentAdapter::processID() const
{
    if (!m_process.isRunning())
        return std::nullopt;
    return m_process.processID();
}

QCoro::Task<RuntimeHealth> ProcessAgentAdapter::health()
{
    HealthFlags flags;
    {
        const std::lock_guard lock(m_mutex);
        flags.attached = m_worker.has_value();
        // A value given to setLiveness overrides the process's own state; setting none returns to
        // asking the process.
        flags.alive = m_liveness.value_or(m_process.isRunning());
        flags.ready = readyLocked();
        flags.midTask = m_midTask;
        flags.crashed = m_crashed;
    }
    co_return adapterHealth(flags);
}

QCoro::Task<> ProcessAgentAdapter::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set before the process is stopped, so that handleTermination sees an intended exit and
        // does not record a crash. The lock is released first because that handler takes the same
        // mutex.
        m_detaching = true;
    }
    m_process.stop();
    m_events->finish();
    co_return;
}

bool ProcessAgentAdapter::launchAgent(const AgentLaunch& launch)
{
    // The callbacks hold a weak pointer because the adapter owns the process: a strong one stored
    // there would keep the adapter alive through its own member. A callback that comes after the
    // adapter is gone does nothing. The adapter must be owned by a shared_ptr, or the weak pointer
    // is empty and lines are dropped.
    const std::weak_ptr<ProcessAgentAdapter> weak = weak_from_this();
    return m_process.start(
        launch,
        [weak](const QByteArray& line) {
            if (const auto adapter = weak.lock())
                adapter->receiveLine(line);
        },
        [weak](const AgentExit& exit) {
            if (const auto adapter = weak.lock())
                adapter->handleTermination(exit);
        });
}

void ProcessAgentAdapter::handleTermination(const AgentExit& exit)
{
    bool detaching = false;
    QStringList undelivered;
    {
        const std::lock_guard lock(m_mutex);
        detaching = m_detaching;
        // A non-zero or otherwise failed exit counts as a crash unless it follows stop or an
        // interrupt.
        if (!m_detaching && !m_interrupted && !exit.isSuccess())
            m_crashed = true;
        // After a stop the queue is left alone, so deliberately ending an agent reports no
        // undelivered prompts.
        if (!detaching)
            undelivered = std::exchange(m_pendingPrompts, {});
    }
    logAgentExit(m_logCategory, m_program, exit, detaching);
    exited();
    if (!undelivered.isEmpty()) {
        const qsizetype count = undelivered.size();
        emitKind(WorkerEventKind::error(QStringLiteral("Runtime exited before it was ready; ") + QString::number(count)
                                        + QStringLiteral(" queued prompt") + (count == 1 ? QString() : QStringLiteral("s"))
                                        + QStringLiteral(" not delivered.")));
    }
    // Idle follows the error and precedes finish. Through emitKind it also clears the mid-task
    // flag when a worker is attached.
    emitKind(WorkerEventKind::idle());
    m_events->finish();
}

bool ProcessAgentAdapter::isAttached() const
{
    const std::lock_guard lock(m_mutex);
    return m_worker.has_value();
}

bool ProcessAgentAdapter::queueUnlessReady(const QString& prompt)
{
    // The check and the append share one lock, so the drain in conversationOpened cannot fall
    // between them and leave this prompt behind in the queue.
    const std::lock_guard lock(m_mutex);
    if (acceptsPromptsLocked())
        return true;
    m_pendingPrompts.append(prompt);
    return false;
}

QCoro::Task<> ProcessAgentAdapter::send(QString prompt)
{
    if (queueUnlessReady(prompt))
        sendPrompt(prompt);
    co_return;
}

void ProcessAgentAdapter::conversationOpened(const QString& conversationID)
{
    QStringList prompts;
    {
        const std::lock_guard lock(m_mutex);
        m_conversationID = conversationID;
        // The id is stored and the queue emptied in one step. The prompts are sent after
        // unlocking, since starting a turn and emitting events need the mutex again.
        prompts = std::exchange(m_pendingPrompts, {});
    }
    for (const QString& prompt : std::as_const(prompts)) {
        // An AdapterError from one prompt does not keep the later ones from being sent, in the
        // order they were queued.
        try {
            sendPrompt(prompt);
        } catch (const AdapterError&) {
        }
    }
}

std::pair<QString, qint64> ProcessAgentAdapter::startTurnLocked()
{
    // Checked first, so a refused turn changes neither the current task nor the request counter.
    if (!m_conversationID)
        throw AdapterError::notAttached();
    m_currentTaskID = TaskID::random();
    return {*m_conversationID, m_nextRequestID++};
}

void ProcessAgentAdapter::emitKind(WorkerEventKind kind)
{
    std::optional<WorkerID> worker;
    std::optional<TaskID> task;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_worker)
            return;
        // Updated before the task check below, so an event that is then dropped for lack of a task
        // still changes the flag. With no worker the method has already returned and the flag
        // stays.
        if (const std::optional<bool> midTask = midTaskAfter(kind))
            m_midTask = *midTask;
        worker = m_worker->id;
        task = m_currentTaskID;
    }
    // Whether an event may go out without a task is the subclass's choice, asked outside the lock.
    if (!task && eventsNeedTask())
        return;
    m_events->emit(worker, task, std::move(kind), m_clock.now());
}

void ProcessAgentAdapter::emitTaskStarted(const QString& prompt)
{
    emitKind(WorkerEventKind::startedTask(text::prefixCharacters(prompt, kPromptTitleCharacters)));
}

QCoro::Task<bool> ProcessAgentAdapter::promptOrPause(WorkerCommand::Kind kind)
{
    // Status, summarize, why and retry become prompts and may be queued like any other; pause and
    // resume act on the process at once. Stop matches neither and gives false, which leaves it to
    // the caller.
    if (auto prompt = commandPrompt(kind)) {
        co_await send(std::move(*prompt));
        co_return true;
    }
    if (auto event = pauseOrResume(m_process, kind)) {
        emitKind(std::move(*event));
        co_return true;
    }
    co_return false;
}

void ProcessAgentAdapter::writeLine(const QByteArray& bytes)
{
    OutputSink sink;
    {
        const std::lock_guard lock(m_mutex);
        // The sink is copied so that it runs without the lock and may itself call methods that
        // take it. While one is set, the process receives nothing.
        sink = m_outputSink;
    }
    if (sink) {
        sink(bytes);
        return;
    }
    if (!m_process.write(bytes))
        throw AdapterError::notAttached();
}

void ProcessAgentAdapter::writeJson(const QJsonObject& message)
{
    QByteArray line;
    try {
        line = canonicalJson(message);
    } catch (const std::exception&) {
        // Unlike jsonLine, which falls back to a bare line feed, an encoding failure is raised
        // here and nothing is written.
        throw AdapterError::writeFailed();
    }
    line.append('\n');
    writeLine(line);
}

std::optional<QString> ProcessAgentAdapter::discoveredVersion() const
{
    const std::lock_guard lock(m_mutex);
    return m_discoveredVersion;
}

} // namespace quillmar::adapters
