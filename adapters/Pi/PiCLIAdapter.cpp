/*
 * Runs the pi command once for each accepted prompt and turns what it prints into worker events
 * and at most one chat message. `start` comes first: it settles the executable and stores the
 * worker, without which `send` throws and `emitKind` stays silent. `send` claims `m_current`,
 * announces the task and launches the child; the child's output goes to `readOutput`, its exit to
 * `finishRun`, which frees the claim and reports the end. `m_mutex` guards the adapter's state and
 * each run's own mutex guards what was parsed from it; events go out with neither held.
 */
#include "adapters/Pi/PiCLIAdapter.h"

#include "adapters/Framework/AdapterError.h"
#include "adapters/Framework/AgentLookup.h"
#include "adapters/Framework/CommandPrompts.h"
#include "adapters/Framework/TranslatorOutput.h"
#include "adapters/Pi/PiLogging.h"
#include "models/Coding/Text.h"
#include "models/Workers/ModelCallTrouble.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <utility>

namespace quillmar::pi {

// Stops the build here, rather than at some distant use, when the class no longer meets
// `AgentAdapterKind`.
static_assert(adapters::AgentAdapterKind<PiCLIAdapter>);

using adapters::AdapterError;

namespace {

const QString kProgram = QStringLiteral("pi");
// A task's title is the start of its prompt, cut to this many characters.
constexpr qsizetype kTitleCharacters = 80;
// A summary taken from raw error text keeps its end, not its start.
constexpr qsizetype kSummaryCharacters = 200;

// The first `limit` bytes, without a character cut in two.
QByteArray cutAtCharacter(const QByteArray& bytes, qsizetype limit)
{
    // The byte at `end` is the first one left out; while it is a UTF-8 continuation byte
    // (10xxxxxx) the cut would split a character, so it moves back. "aé" is 61 C3 A9: a limit of 2
    // finds A9 at index 2, steps to 1, and returns "a". Bytes within the limit come back whole.
    qsizetype end = std::min(limit, bytes.size());
    while (end > 0 && end < bytes.size() && (quint8(bytes[end]) & 0xC0) == 0x80)
        --end;
    return bytes.left(end);
}

// The events of pi's JSON mode this adapter reads; every other line (the streamed deltas, each
// holding the whole message so far, and the turn ends holding the whole run) is skipped as it
// arrives, never kept.
constexpr std::array<QByteArrayView, 2> kReadEvents{QByteArrayView(R"({"type":"message_end")"),
                                                    QByteArrayView(R"({"type":"auto_retry_start")")};
// A line of a read event longer than this is dropped (a message of the answer's size with its
// escapes, and room for the rest).
constexpr qsizetype kMaxEventBytes = 3 * PiCLIAdapter::kMaxAnswerBytes;

// Tests the complete prefix, closing quote included, so a longer event name does not pass. It
// relies on "type" being the first key and on there being no space in between.
bool startsAnEvent(const QByteArray& line)
{
    return std::any_of(kReadEvents.begin(), kReadEvents.end(), [&](QByteArrayView prefix) { return line.startsWith(prefix); });
}

// The text of an assistant message's text parts, each on its own line, as pi's text mode prints them.
QString messageText(const QJsonObject& message)
{
    // Parts of other types are left out: text "a", a tool call and text "b" give "a\nb". Content
    // that is not an array gives an empty string.
    QStringList parts;
    for (const QJsonValue& part : message.value(QStringLiteral("content")).toArray()) {
        const QJsonObject object = part.toObject();
        if (object.value(QStringLiteral("type")).toString() == u"text")
            parts.append(object.value(QStringLiteral("text")).toString());
    }
    return parts.join(u'\n');
}

} // namespace

// One prompt's run: its child, the lines of pi's JSON mode as they come, and what they told.
struct PiCLIAdapter::Run {
    explicit Run(const adapters::AgentProcessSettings& settings) : process(settings) {}

    // Each run owns its process, so stopping an old run cannot touch a newer one.
    adapters::AgentProcess process;
    // Guards the fields below, which the output, error and exit callbacks share. It is never held
    // together with the adapter's `m_mutex`, so the two have no locking order to keep.
    std::mutex mutex;
    // The line being read: kept while it is one of the read events, else skipped to its end.
    QByteArray line;
    bool skipping = false;
    // Set when a line of a read event was dropped for its length; `finishRun` then logs the cut.
    bool outputCut = false;
    // The last message pi ended (kept when it was the assistant's).
    std::optional<QJsonObject> lastAssistant;
    // Tells whether `lastAssistant` is still the latest message. When a message of another role
    // ends after it, this turns false and `finishRun` takes no answer from the run.
    bool lastWasAssistant = false;
    QByteArray errorTail;
};

std::shared_ptr<PiCLIAdapter> PiCLIAdapter::create(std::optional<QString> executableOverride, const Clock& clock,
                                                   adapters::AgentProcessSettings processSettings)
{
    // The constructor is private, so `std::make_shared` cannot reach it. The object has to be
    // owned by a shared pointer, because `send` gives its callbacks a `weak_from_this()`, which is
    // empty otherwise, and the run's output and exit would be ignored.
    return std::shared_ptr<PiCLIAdapter>(new PiCLIAdapter(std::move(executableOverride), clock, processSettings));
}

PiCLIAdapter::PiCLIAdapter(std::optional<QString> executableOverride, const Clock& clock,
                           adapters::AgentProcessSettings processSettings)
    : AgentAdapterBase(clock), m_executableOverride(std::move(executableOverride)),
      m_processSettings(std::move(processSettings))
{
}

PiCLIAdapter::~PiCLIAdapter()
{
    // The pointer is copied under the lock and the process stopped outside it, since `finishRun`
    // takes the same mutex. By now the callbacks' weak pointers no longer lock, so a run ended
    // here reports no finished task.
    std::shared_ptr<Run> current;
    {
        const std::lock_guard lock(m_mutex);
        current = m_current;
    }
    if (current)
        current->process.stop();
    m_events->finish();
}

void PiCLIAdapter::setExtraEnvironment(QMap<QString, QString> environment)
{
    const std::lock_guard lock(m_mutex);
    m_extraEnvironment = std::move(environment);
}

RuntimeManifest PiCLIAdapter::manifest() const
{
    // Empty until `start` has probed it, and also when the probe found no version.
    std::optional<QString> version;
    {
        const std::lock_guard lock(m_mutex);
        version = m_discoveredVersion;
    }
    return adapters::codingManifest(
        kManifestID, QStringLiteral("Pi"), kProvider, QStringLiteral("Mario Zechner"), QUrl(kHomepage), version,
        {RuntimeCapability::commands},
        {RuntimeProtocolDescriptor{QStringLiteral("pi-cli"), QStringLiteral("1"), QStringLiteral("stdio")}});
}

QCoro::Task<std::optional<QString>> PiCLIAdapter::findExecutable()
{
    co_return co_await adapters::AgentLookup::locate(kProgram);
}

QCoro::Task<std::optional<QString>> PiCLIAdapter::probeVersion(QString path)
{
    co_return co_await adapters::AgentLookup::probeVersion(
        std::move(path), process::CommandRunner::live(),
        adapters::AgentLookup::VersionProbe::eitherStream());
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>> PiCLIAdapter::discover()
{
    const auto path = co_await findExecutable();
    // Only a missing executable means no agent; one whose version could not be read is still
    // reported, without a version.
    if (!path)
        co_return std::nullopt;
    auto version = co_await probeVersion(*path);
    co_return adapters::DiscoveredAgent{kProvider, *path, std::move(version)};
}

QCoro::Task<RuntimeHealth> PiCLIAdapter::health()
{
    // No await happens in this coroutine, so the lock is not held across a suspension. A worker
    // stays set after `stop`, so health then reads healthy again once the run has ended, not
    // unknown.
    const std::lock_guard lock(m_mutex);
    if (!m_worker)
        co_return RuntimeHealth::unknown;
    co_return m_current ? RuntimeHealth::busy : RuntimeHealth::healthy;
}

QCoro::Task<> PiCLIAdapter::start(Worker worker, QString folder)
{
    // A given override is taken as it is, without a lookup.
    std::optional<QString> path = m_executableOverride;
    if (!path)
        path = co_await findExecutable();
    if (!path)
        throw AdapterError::binaryNotFound(kProvider);
    // A version that cannot be read does not fail the start. Both awaits come before the lock, and
    // the four values are then stored in one step, so no other thread sees only some of them.
    auto version = co_await probeVersion(*path);
    {
        const std::lock_guard lock(m_mutex);
        m_worker = std::move(worker);
        m_workingDirectory = std::move(folder);
        m_executablePath = std::move(path);
        m_discoveredVersion = std::move(version);
    }
    // Comes after the worker is stored, because `emitKind` drops events while there is none.
    emitKind(WorkerEventKind::idle());
}

void PiCLIAdapter::emitKind(WorkerEventKind kind)
{
    std::optional<WorkerID> worker;
    std::optional<TaskID> task;
    {
        // Copies the ids and releases the lock before emitting, so a listener may call back into
        // the adapter. Callers must not hold `m_mutex`: it is not recursive.
        const std::lock_guard lock(m_mutex);
        if (!m_worker)
            return;
        worker = m_worker->id;
        task = m_currentTaskID;
    }
    m_events->emit(worker, task, std::move(kind), m_clock.now());
}

QCoro::Task<> PiCLIAdapter::send(QString prompt)
{
    adapters::AgentLaunch launch;
    std::shared_ptr<Run> run;
    bool noteMCP = false;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_executablePath || !m_workingDirectory)
            throw AdapterError::notAttached();
        // Testing for a run and claiming the slot happen under one lock, so of two prompts sent at
        // once exactly one gets a `run`. The launch values are copied in the same step, and a
        // later `setExtraEnvironment` affects only later runs.
        if (!m_current) {
            run = std::make_shared<Run>(m_processSettings);
            m_current = run;
            m_currentTaskID = TaskID::random();
            // True for the first accepted prompt only, so the folder is checked for ".mcp.json"
            // once per adapter, not once per prompt.
            noteMCP = !std::exchange(m_mcpNoted, true);
            launch.executable = *m_executablePath;
            launch.workingDirectory = *m_workingDirectory;
            launch.extraEnvironment = m_extraEnvironment;
        }
    }
    // A refused prompt is told as an error event and the coroutine ends normally; it does not
    // throw, and the running task goes on.
    if (!run) {
        emitKind(WorkerEventKind::error(kBusyMessage));
        co_return;
    }
    if (noteMCP && QFileInfo::exists(QDir(launch.workingDirectory).filePath(QStringLiteral(".mcp.json"))))
        qCInfo(lcPiAdapter) << "pi: MCP servers are not offered to pi workers";
    // The prompt goes to standard input: as an argument pi would read it as options or files.
    // The JSON mode tells of each retry as pi schedules it ("auto_retry_start"), which its text
    // mode keeps to itself.
    launch.arguments = {QStringLiteral("-p"), QStringLiteral("--no-extensions"), QStringLiteral("--offline"),
                        QStringLiteral("--mode"), QStringLiteral("json")};
    // Sent before the launch, so that no retry or finish event from the callbacks can come ahead
    // of it.
    emitKind(WorkerEventKind::startedTask(text::prefixCharacters(prompt, kTitleCharacters)));

    const std::weak_ptr<PiCLIAdapter> weak = weak_from_this();
    const auto keep = [](QByteArray& into, QByteArrayView chunk) { into.append(chunk.data(), chunk.size()); };
    // The callbacks hold the run strongly, so its buffers outlive a cleared `m_current`, but the
    // adapter only weakly, so a running child does not keep it alive.
    const bool launched = run->process.startJob(
        launch,
        [weak, run](QByteArrayView chunk) {
            if (const auto adapter = weak.lock())
                adapter->readOutput(*run, chunk);
        },
        [run, keep](QByteArrayView chunk) {
            const std::lock_guard lock(run->mutex);
            keep(run->errorTail, chunk);
            // Drops from the front what exceeds the limit: 65,536 bytes kept plus a chunk of 100
            // make 65,636, and the oldest 100 go. The cut may fall inside a character, which the
            // lossy decoding in `finishRun` accepts.
            if (run->errorTail.size() > kErrorTailBytes)
                run->errorTail.remove(0, run->errorTail.size() - kErrorTailBytes);
        },
        [weak, run](const adapters::AgentExit& exit) {
            if (const auto adapter = weak.lock())
                adapter->finishRun(run, exit);
        },
        prompt.toUtf8());
    // Without a child no exit will come to free the claim, so it is freed here; otherwise each
    // later prompt would be refused as busy.
    if (!launched) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_current == run)
                m_current.reset();
        }
        throw AdapterError::spawnFailed();
    }
}

void PiCLIAdapter::readOutput(Run& run, QByteArrayView chunk)
{
    // Complete lines are gathered under the run's lock and handled after it is released, because
    // handling a retry emits an event.
    QList<QByteArray> lines;
    {
        const std::lock_guard lock(run.mutex);
        while (!chunk.isEmpty()) {
            const qsizetype end = chunk.indexOf('\n');
            const QByteArrayView piece = end < 0 ? chunk : chunk.first(end);
            if (!run.skipping) {
                run.line.append(piece.data(), piece.size());
                // Compares only as many bytes as have arrived, so a line split between chunks is
                // kept while it can still become a read event. `{"type":"message_update"` matches
                // `{"type":"message_end"` for 17 bytes and is dropped once the 18th, "u" against
                // "e", is there.
                const bool read = std::any_of(kReadEvents.begin(), kReadEvents.end(), [&](QByteArrayView prefix) {
                    return run.line.startsWith(prefix.first(std::min(prefix.size(), run.line.size())));
                });
                if (!read || run.line.size() > kMaxEventBytes) {
                    // Only an overlong line of a read event counts as cut; skipping any other line
                    // loses nothing.
                    run.outputCut = run.outputCut || (read && run.line.size() > kMaxEventBytes);
                    run.skipping = true;
                    run.line.clear();
                }
            }
            // The rest of the line is still to come: `line` and `skipping` carry over to the next
            // chunk. An event counts only once its newline has arrived.
            if (end < 0)
                break;
            // The check above also passes a line that is merely the beginning of a prefix, or
            // empty, so the whole prefix is required here.
            if (!run.skipping && startsAnEvent(run.line))
                lines.append(std::exchange(run.line, QByteArray()));
            // A newline ends the skipping too, so the next line is judged afresh.
            run.line.clear();
            run.skipping = false;
            chunk = chunk.sliced(end + 1);
        }
    }
    for (const QByteArray& line : std::as_const(lines)) {
        // A line that does not parse gives an empty object, whose empty type matches neither
        // branch, and is passed over.
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        const QString type = event.value(QStringLiteral("type")).toString();
        if (type == u"auto_retry_start") {
            // pi waits before it tries the call again: the worker tells why meanwhile.
            const std::optional<ModelCallTrouble::Trouble> trouble =
                ModelCallTrouble::read(event.value(QStringLiteral("errorMessage")).toString());
            // A count that is missing or not a number is passed on as absent, not as 0.
            const QJsonValue attempt = event.value(QStringLiteral("attempt"));
            const QJsonValue attempts = event.value(QStringLiteral("maxAttempts"));
            emitKind(WorkerEventKind::error(ModelCallTrouble::retrying(
                trouble ? trouble->reason : QStringLiteral("the model call failed"),
                attempt.isDouble() ? std::optional(attempt.toInt()) : std::nullopt,
                attempts.isDouble() ? std::optional(attempts.toInt()) : std::nullopt)));
        } else if (type == u"message_end") {
            const QJsonObject message = event.value(QStringLiteral("message")).toObject();
            const std::lock_guard lock(run.mutex);
            // Updated for each ended message, whatever its role; only an assistant's message
            // replaces the stored one.
            run.lastWasAssistant = message.value(QStringLiteral("role")).toString() == u"assistant";
            if (run.lastWasAssistant)
                run.lastAssistant = message;
        }
    }
}

// Ends the task: picks the answer or the failure out of the run, frees the claim, then sends the
// chat message and last the finished event. The run counts as a success only when the process
// exited well and the last message reports no failure.
void PiCLIAdapter::finishRun(const std::shared_ptr<Run>& run, const adapters::AgentExit& exit)
{
    std::optional<QJsonObject> last;
    QByteArray errors;
    bool cut = false;
    {
        const std::lock_guard lock(run->mutex);
        if (run->lastWasAssistant)
            last = run->lastAssistant;
        cut = run->outputCut;
        errors = run->errorTail;
    }
    // As pi's text mode: the last message's text when it is the assistant's and did not fail.
    QString failure;
    QString answer;
    if (last) {
        const QString stopReason = last->value(QStringLiteral("stopReason")).toString();
        // pi can exit well although the model call failed, so the message's own stop reason is
        // looked at. Without an error message the text becomes "Request error" or "Request
        // aborted".
        if (stopReason == u"error" || stopReason == u"aborted") {
            failure = last->value(QStringLiteral("errorMessage")).toString();
            if (failure.isEmpty())
                failure = u"Request " + stopReason;
        } else {
            QByteArray bytes = messageText(*last).toUtf8();
            if (bytes.size() > kMaxAnswerBytes) {
                bytes = cutAtCharacter(bytes, kMaxAnswerBytes) + "\n…";
                cut = true;
            }
            // An answer of white space alone becomes empty here and is then treated as no answer.
            answer = text::trimmed(text::fromUtf8Lossy(bytes));
        }
    }
    if (cut)
        qCWarning(lcPiAdapter) << "pi: the answer was cut at 16 MiB";
    // The failed message's own words come before standard error, which is used only when there are
    // none.
    const QString errorText = failure.isEmpty() ? text::trimmed(text::fromUtf8Lossy(errors)) : text::trimmed(failure);
    const bool success = exit.isSuccess() && failure.isEmpty();
    std::optional<WorkerID> worker;
    {
        const std::lock_guard lock(m_mutex);
        if (m_worker)
            worker = m_worker->id;
        // Cleared before the end is reported, so a prompt sent on it is not refused as busy.
        if (m_current == run)
            m_current.reset();
    }
    if (worker && !answer.isEmpty())
        m_callbacks.chatMessage(adapters::workerMessage(*worker, ChatMessage::Body::text(answer), m_clock.now()));
    std::optional<QString> summary;
    std::optional<QString> failureKind;
    // With an answer there is no summary, even if the process exited badly. Without one, a
    // successful run still shows the end of what pi wrote on standard error.
    if (answer.isEmpty() && !errorText.isEmpty()) {
        // A model call that failed is told in the failed message's words ("401 …", "Connection
        // error."), or in the last line pi wrote on standard error.
        const std::optional<ModelCallTrouble::Trouble> trouble =
            success ? std::nullopt : ModelCallTrouble::read(errorText.section(u'\n', -1));
        if (trouble)
            failureKind = trouble->failureKind;
        summary = trouble ? ModelCallTrouble::failedTurn(*trouble) : text::suffixCharacters(errorText, kSummaryCharacters);
    }
    emitKind(WorkerEventKind::finishedTask(success, summary, std::nullopt, std::nullopt, std::nullopt, failureKind));
}

QCoro::Task<> PiCLIAdapter::handle(WorkerCommand command)
{
    // A command that carries a prompt goes the way of `send`, with its busy rule; of the others
    // only stop has an effect.
    if (auto prompt = adapters::commandPrompt(command.kind)) {
        co_await send(std::move(*prompt));
        co_return;
    }
    if (command.kind != WorkerCommand::Kind::stop)
        co_return;
    std::shared_ptr<Run> current;
    {
        const std::lock_guard lock(m_mutex);
        current = m_current;
    }
    // The claim is left for `finishRun` to clear when the child has really exited, so a prompt
    // sent before that is still refused as busy. With no run, the command does nothing.
    if (current)
        current->process.stop();
}

QCoro::Task<> PiCLIAdapter::resolveApproval(ApprovalDecision)
{
    // Nothing waits for a decision, as this adapter emits no approval requests.
    co_return;
}

std::optional<qint64> PiCLIAdapter::runningProcessID() const
{
    std::shared_ptr<Run> current;
    {
        const std::lock_guard lock(m_mutex);
        current = m_current;
    }
    // The copied pointer keeps the run alive here even if it ends meanwhile.
    return current ? current->process.processID() : std::nullopt;
}

QCoro::Task<> PiCLIAdapter::stop()
{
    std::shared_ptr<Run> current;
    {
        const std::lock_guard lock(m_mutex);
        m_detaching = true;
        current = m_current;
    }
    if (current)
        current->process.stop();
    // Unlike the stop command, this also finishes the event stream, so it is the end of the
    // adapter's use and not of one prompt.
    m_events->finish();
    co_return;
}

} // namespace quillmar::pi
