/*
 * Runs a coding agent as a child process and talks JSON-RPC with it, one message a line. start()
 * finds the executable, launches it and sends "initialize"; the answer to that sends
 * "session/new", and the answer to that opens the conversation for prompts. Each line received is
 * first matched against this adapter's own requests and then given to the translator, whose
 * outputs become chat, events and approvals. Approvals wait in m_pendingApprovals until the user
 * decides or the turn is cancelled. m_mutex guards the session's fields and is released before
 * anything is emitted, written or awaited.
 */
#include "adapters/ACP/ACPAdapter.h"

#include "adapters/ACP/JsonRpc.h"
#include "adapters/Framework/AgentLookup.h"
#include "adapters/Framework/JsonLine.h"
#include "models/Coding/Coding.h"
#include "models/Workers/ModelCallTrouble.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>
#include <tuple>

namespace quillmar::acp {

static_assert(adapters::AgentAdapterKind<ACPAdapter>);

using adapters::AdapterError;
using adapters::AgentLookup;
using adapters::DiscoveredAgent;
using Translator = ACPStreamTranslator;

namespace {

// The two handshake requests have fixed ids, which handleAgentLine compares before it looks among
// the prompts' ids. A prompt sent with id 0 or 1 would have its answer taken for a handshake
// answer.
constexpr qint64 kInitializeID = 0;
constexpr qint64 kSessionNewID = 1;

using namespace jsonrpc;

// Empty both when there is no error and when the error has no string message, so an empty result
// alone does not prove success; handlePromptResponse also checks that the error key is absent.
std::optional<QString> errorMessage(const QJsonObject& answer)
{
    const QJsonValue error = answer.value(kError);
    if (!error.isObject())
        return std::nullopt;
    const QJsonValue message = error.toObject().value(kMessage);
    if (!message.isString())
        return std::nullopt;
    return message.toString();
}

// What an error answer tells of a model call that failed: its message with its details
// ("data.details", Claude Agent's) read with its code (Gemini CLI's HTTP status).
std::optional<ModelCallTrouble::Trouble> modelCallTrouble(const QJsonObject& answer)
{
    const QJsonObject error = answer.value(kError).toObject();
    QString words = error.value(kMessage).toString();
    // The details follow the message after a space: "Internal error" with the details "overloaded"
    // is read as "Internal error overloaded". Details that are not a string are ignored.
    if (const QJsonValue details = error.value(QStringLiteral("data")).toObject().value(QStringLiteral("details"));
        details.isString())
        words += u' ' + details.toString();
    // Only a numeric code is passed on: 429 arrives as 429, while a code sent as the string "429"
    // counts as none.
    const QJsonValue code = error.value(QStringLiteral("code"));
    return ModelCallTrouble::read(words, code.isDouble() ? std::optional(code.toInt()) : std::nullopt);
}

// One server as "session/new" names it; "env" only with variables, in name order.
QJsonObject serverObject(const QString& name, const QString& command, const QStringList& arguments,
                         const QMap<QString, QString>& environment)
{
    QJsonObject server{{QStringLiteral("name"), name},
                       {QStringLiteral("command"), command},
                       {QStringLiteral("args"), QJsonArray::fromStringList(arguments)}};
    // The variables become an array of name and value objects, not one object. QMap iterates by
    // key, so B=2 and A=1 give A first whatever the order they were inserted in. mcpServers relies
    // on this when it compares two entries, since arrays are equal only in the same order.
    if (!environment.isEmpty()) {
        QJsonArray variables;
        for (auto it = environment.cbegin(); it != environment.cend(); ++it)
            variables.append(QJsonObject{{QStringLiteral("name"), it.key()}, {QStringLiteral("value"), it.value()}});
        server.insert(QStringLiteral("env"), variables);
    }
    return server;
}

// A ".mcp.json" entry: an object with a non-empty string "command".
std::optional<QJsonObject> folderServerEntry(const QString& name, const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject entry = value.toObject();
    const QJsonValue command = entry.value(QStringLiteral("command"));
    if (!command.isString() || command.toString().isEmpty())
        return std::nullopt;
    QStringList arguments;
    const QJsonValue args = entry.value(QStringLiteral("args"));
    if (args.isArray()) {
        // One item that is not a string discards the whole list, as toString() would turn it into
        // an empty argument: ["-y", 3] gives no arguments, not "-y" and "". The entry itself is
        // kept.
        bool allStrings = true;
        for (const QJsonValue& item : args.toArray()) {
            allStrings = allStrings && item.isString();
            arguments.append(item.toString());
        }
        if (!allStrings)
            arguments.clear();
    }
    QMap<QString, QString> environment;
    const QJsonValue env = entry.value(QStringLiteral("env"));
    if (env.isObject()) {
        const QJsonObject variables = env.toObject();
        // The same rule as for the arguments: one value that is not a string drops all the
        // variables, so none is passed on as an empty string by mistake.
        bool allStrings = true;
        for (auto it = variables.begin(); it != variables.end(); ++it) {
            allStrings = allStrings && it.value().isString();
            environment.insert(it.key(), it.value().toString());
        }
        if (!allStrings)
            environment.clear();
    }
    return serverObject(name, command.toString(), arguments, environment);
}

// The servers of the folder's ".mcp.json" by name; none when it is missing or malformed.
QMap<QString, QJsonObject> folderServers(const QString& folder)
{
    QMap<QString, QJsonObject> servers;
    QFile file(QDir(folder).filePath(QStringLiteral(".mcp.json")));
    if (!file.open(QIODevice::ReadOnly))
        return servers;
    QJsonValue parsed;
    try {
        parsed = parseJson(file.readAll());
    } catch (const DecodingError&) {
        return servers;
    }
    // toObject() on anything but an object gives an empty one, so a file whose top level is an
    // array ends here just like one without "mcpServers".
    const QJsonValue listed = parsed.toObject().value(QStringLiteral("mcpServers"));
    if (!listed.isObject())
        return servers;
    const QJsonObject entries = listed.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // A malformed entry is passed over by itself; the others in the file still count.
        if (auto entry = folderServerEntry(it.key(), it.value()))
            servers.insert(it.key(), std::move(*entry));
    }
    return servers;
}

// The id of the first offered option of `preferred`, else of `fallback`.
std::optional<QString> firstOptionOf(const QList<ACPStreamTranslator::PermissionOption>& options,
                                     ACPStreamTranslator::PermissionOption::Kind preferred,
                                     std::optional<ACPStreamTranslator::PermissionOption::Kind> fallback = std::nullopt)
{
    // The whole list is searched for the preferred kind before the fallback is tried, so the
    // agent's order matters only among options of one kind. With allowOnce "a" listed before
    // allowAlways "b", preferring allowAlways gives "b".
    for (const auto& option : options) {
        if (option.kind == preferred)
            return option.id;
    }
    // The inner call passes no fallback of its own, so the recursion goes one level deep at most.
    if (fallback)
        return firstOptionOf(options, *fallback);
    return std::nullopt;
}

void logLeftOut(const QString& name, const char* reason)
{
    // The name only: an entry may carry credentials.
    qCWarning(lcAcpAdapter) << "mcp: left out server" << name << reason;
}

} // namespace

// A pipe in a folder of its own that the agent writes its debug log into: a thread reads it
// line by line as it comes and hands each line on; nothing of it is stored. The pipe is held
// open for writing too, so that it stays open between the agent's writes (each opens and
// closes it); `close` (or the end of the object) ends the thread, which removes the folder.
class ACPAdapter::DebugLogPipe {
public:
    using LineHandler = std::function<void(QByteArrayView line)>;
    // Longer lines are skipped.
    static constexpr qsizetype kMaxLineBytes = 16 * 1024;

    // None when the folder or the pipe cannot be made.
    static std::shared_ptr<DebugLogPipe> open(LineHandler onLine)
    {
        // mkdtemp writes the chosen name over the X's in this buffer, so from then on the variable
        // holds the real folder, and the pipe's path must be built after the call.
        QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/agent-log-XXXXXX";
        if (!::mkdtemp(folder.data()))
            return nullptr;
        const QByteArray file = folder + "/debug.log";
        int wake[2] = {-1, -1};
        int reading = -1;
        // The steps stop at the first failure, and what was not reached keeps its -1. O_RDWR gives
        // the pipe a writer at once, so opening does not wait for the agent and reads do not hit
        // end of file between its writes. O_CLOEXEC matters for the wake pipe: a child that
        // inherited its write end would hold it open, and close() could no longer wake the thread.
        if (::mkfifo(file.constData(), 0600) != 0 || ::pipe2(wake, O_CLOEXEC) != 0
            || (reading = ::open(file.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
            // If mkfifo failed, both are still -1 and nothing is closed; if the last open failed,
            // both ends are real and must go.
            for (const int fd : wake) {
                if (fd >= 0)
                    ::close(fd);
            }
            ::unlink(file.constData());
            ::rmdir(folder.constData());
            return nullptr;
        }
        // The thread is detached and works on its own copies, never on the object, so close() and
        // the destructor return without waiting for it. It owns the reading descriptor, the wake
        // pipe's read end and the folder; the object keeps only the write end. A line may
        // therefore still be handed on shortly after close().
        std::thread(readLines, reading, wake[0], folder, file, std::move(onLine)).detach();
        return std::shared_ptr<DebugLogPipe>(new DebugLogPipe(QFile::decodeName(file), wake[1]));
    }

    // Two objects with the same descriptor would both close it, so copying is ruled out.
    DebugLogPipe(const DebugLogPipe&) = delete;
    DebugLogPipe& operator=(const DebugLogPipe&) = delete;
    ~DebugLogPipe() { close(); }

    [[nodiscard]] const QString& path() const { return m_path; }

    void close()
    {
        // Leaving -1 behind makes a second call do nothing. The destructor calls this again after
        // an explicit close, when the same descriptor number may already belong to something else.
        const int wake = std::exchange(m_wake, -1);
        if (wake >= 0)
            ::close(wake);
    }

private:
    DebugLogPipe(QString path, int wake) : m_path(std::move(path)), m_wake(wake) {}

    // Runs on the pipe's own thread until the wake pipe closes or a read or poll fails, then
    // cleans up. rmdir removes only an empty folder, so the pipe and the link beside it are
    // unlinked first.
    static void readLines(int fd, int wake, QByteArray folder, QByteArray file, LineHandler onLine)
    {
        // No byte is ever sent through the wake pipe: closing its write end makes poll report a
        // hang-up, which it does even when only POLLIN is asked for. That end is looked at before
        // the log, so log data still unread at that moment is dropped.
        pollfd polled[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        QByteArray line;
        bool skipping = false;
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        while (true) {
            if (::poll(polled, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            // The wake pipe's write end closed: the agent is gone.
            if (polled[1].revents != 0)
                break;
            if (polled[0].revents == 0)
                continue;
            const ssize_t count = ::read(fd, chunk.data(), size_t(chunk.size()));
            // The descriptor is non-blocking, so a read may find nothing despite the poll; that
            // and an interrupted call just lead back to waiting.
            if (count < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (count <= 0)
                break;
            QByteArrayView rest(chunk.constData(), count);
            while (!rest.isEmpty()) {
                const qsizetype end = rest.indexOf('\n');
                // A piece runs to the next newline or, without one, to the end of the chunk.
                // Pieces are joined in `line` across reads: "ab" followed by "c\nd" hands on "abc"
                // and keeps "d" for later.
                const QByteArrayView piece = end < 0 ? rest : rest.first(end);
                if (!skipping) {
                    line.append(piece.data(), piece.size());
                    // A line of exactly 16384 bytes still passes; one more byte and its text is
                    // dropped and the rest ignored up to the newline. This bounds the memory that
                    // a log without newlines could take.
                    if (line.size() > kMaxLineBytes) {
                        skipping = true;
                        line.clear();
                    }
                }
                // The unfinished line and the skipping flag stay as they are for the next chunk.
                // Text that never gets its newline is not handed on.
                if (end < 0)
                    break;
                if (!skipping && onLine)
                    onLine(line);
                // Both are reset only at a newline, so an overlong line costs itself and not the
                // one after it.
                line.clear();
                skipping = false;
                rest = rest.sliced(end + 1);
            }
        }
        ::close(fd);
        ::close(wake);
        ::unlink(file.constData());
        // The agent links its latest log beside it.
        const QByteArray latest = folder + "/latest";
        ::unlink(latest.constData());
        ::rmdir(folder.constData());
    }

    const QString m_path;
    // The wake pipe's write end, or -1 once closed. As long as it is open, the reader thread keeps
    // running.
    int m_wake;
};

// Returns the adapter inside a shared_ptr because start() calls weak_from_this(), which gives a
// usable pointer only for an object owned that way.
std::shared_ptr<ACPAdapter> ACPAdapter::create(std::optional<ACPAgentProfile> profile,
                                               std::optional<QString> executableOverride,
                                               QStringList extraLaunchArguments, const Clock& clock,
                                               adapters::AgentProcessSettings processSettings)
{
    return std::shared_ptr<ACPAdapter>(new ACPAdapter(std::move(profile), std::move(executableOverride),
                                                      std::move(extraLaunchArguments), clock, processSettings));
}

ACPAdapter::ACPAdapter(std::optional<ACPAgentProfile> profile, std::optional<QString> executableOverride,
                       QStringList extraLaunchArguments, const Clock& clock,
                       adapters::AgentProcessSettings processSettings)
    : ProcessAgentAdapter(clock, std::move(processSettings), lcAcpAdapter, "agent"),
      m_profile(std::move(profile)),
      m_executableOverride(std::move(executableOverride)),
      m_extraLaunchArguments(std::move(extraLaunchArguments))
{
}

ACPAdapter::~ACPAdapter()
{
    // A reader of the stream (a wrapping adapter's pump) is not left waiting.
    m_events->finish();
}

// The pipe is moved out under the lock and closed after it, so a second call finds nothing to do.
// It is closed explicitly because dropping this reference may not be enough: start() may still
// hold another one.
void ACPAdapter::exited()
{
    std::shared_ptr<DebugLogPipe> debugLog;
    {
        const std::lock_guard lock(m_mutex);
        debugLog = std::move(m_debugLog);
    }
    if (debugLog)
        debugLog->close();
}

// Called on the pipe's thread, not on the one that reads the agent's output, hence the lock around
// the prompt ids.
void ACPAdapter::debugLogLine(QByteArrayView line)
{
    const std::optional<QString> retry = ModelCallTrouble::claudeDebugRetry(QString::fromUtf8(line));
    if (!retry)
        return;
    {
        const std::lock_guard lock(m_mutex);
        // A retry is reported only while a prompt waits for its answer; outside a turn there is no
        // task it could belong to.
        if (m_promptRequestIDs.isEmpty())
            return;
    }
    emitKind(WorkerEventKind::error(*retry));
}

RuntimeManifest ACPAdapter::protocolManifest(QString id, QString name, AgentProvider provider,
                                             std::optional<QString> vendor, QUrl homepage,
                                             std::optional<QString> runtimeVersion)
{
    return adapters::codingManifest(
        std::move(id), std::move(name), provider, std::move(vendor), std::move(homepage), std::move(runtimeVersion),
        {RuntimeCapability::approvals, RuntimeCapability::streaming, RuntimeCapability::tools,
         RuntimeCapability::commands},
        {RuntimeProtocolDescriptor{QStringLiteral("acp"), QStringLiteral("1"), QStringLiteral("stdio")}});
}

RuntimeManifest ACPAdapter::manifest() const
{
    std::optional<ACPAgentProfile> profile;
    std::optional<QString> version;
    {
        // Profile and version are copied under one lock, so the manifest does not mix values from
        // before and after a change made by start(). A discovered version wins over the one the
        // profile carries.
        const std::lock_guard lock(m_mutex);
        profile = m_profile;
        version = m_discoveredVersion;
    }
    return protocolManifest(QStringLiteral("com.quillmar.runtime.acp"),
                            profile ? profile->displayName : QStringLiteral("ACP Agent"), kProvider,
                            profile ? std::optional(profile->vendor) : std::nullopt, QUrl(kHomepage),
                            version ? version : (profile ? profile->version : std::nullopt));
}

// Returning means only that the agent runs and "initialize" was written; the session opens later,
// when the answers arrive through receiveLine. Throws when no executable is found or the launch
// fails.
QCoro::Task<> ACPAdapter::start(Worker worker, QString folder)
{
    std::optional<QString> override;
    std::optional<ACPAgentProfile> profile;
    {
        // The lock ends with this block because the lookups below are awaited: a mutex must not be
        // held across a co_await, since the coroutine may resume on another thread.
        const std::lock_guard lock(m_mutex);
        m_worker = std::move(worker);
        override = m_executableOverride;
        profile = m_profile;
    }

    QString path;
    // An explicit path is used as it is, with no lookup and no version probe. The version can then
    // still come from the answer to "initialize".
    if (override) {
        path = *override;
        // The launch arguments come from a profile, so a path given without one needs a default
        // preset.
        if (!profile)
            profile = ACPAgentProfile::gemini();
    } else if (profile) {
        const auto found = co_await locateExecutable(profile->executableName);
        if (!found)
            throw AdapterError::binaryNotFound(kProvider);
        path = *found;
        auto version = co_await probeVersion(path);
        const std::lock_guard lock(m_mutex);
        m_discoveredVersion = std::move(version);
    } else {
        const auto detected = co_await detectInstalled();
        if (!detected)
            throw AdapterError::binaryNotFound(kProvider);
        path = detected->executablePath;
        profile = detected->profile;
        const std::lock_guard lock(m_mutex);
        m_discoveredVersion = detected->version;
    }

    // Claude Agent tells of the CLI's retries only in the CLI's debug log: errors only, into a
    // pipe of this adapter's.
    std::shared_ptr<DebugLogPipe> debugLog;
    if (profile->id == ACPAgentProfile::claudeAgent().id) {
        // The reader thread keeps this handler for as long as it runs. A strong pointer in it
        // would keep the adapter alive, and the adapter's end could then never close the pipe that
        // ends the thread.
        const std::weak_ptr<ProcessAgentAdapter> weak = weak_from_this();
        // If the pipe cannot be made, debugLog stays null and the agent is launched without the
        // debug variables; only the reports of retries are lost.
        debugLog = DebugLogPipe::open([weak](QByteArrayView line) {
            if (const auto adapter = weak.lock())
                static_cast<ACPAdapter&>(*adapter).debugLogLine(line);
        });
    }
    adapters::AgentLaunch launch;
    {
        const std::lock_guard lock(m_mutex);
        // Stores the profile that was actually settled on, perhaps a detected one, so that
        // manifest() names the right agent. The folder is kept for "session/new", which is sent
        // after this coroutine has moved on.
        m_profile = profile;
        m_workingDirectoryPath = folder;
        launch.executable = path;
        launch.arguments = m_extraLaunchArguments + profile->launchArguments;
        launch.workingDirectory = folder;
        launch.extraEnvironment = m_extraEnvironment;
        // These are inserted after the configured variables were copied, so they replace any of
        // the same name, in the launch only.
        if (debugLog) {
            launch.extraEnvironment.insert(QStringLiteral("DEBUG_SDK"), QStringLiteral("1"));
            launch.extraEnvironment.insert(QStringLiteral("CLAUDE_CODE_DEBUG_LOGS_DIR"), debugLog->path());
            launch.extraEnvironment.insert(QStringLiteral("CLAUDE_CODE_DEBUG_LOG_LEVEL"), QStringLiteral("error"));
        }
        // Stored before the launch, so that exited() finds the pipe even when the agent ends at
        // once.
        m_debugLog = debugLog;
    }
    if (!launchAgent(launch))
        throw AdapterError::spawnFailed();

    // Declares that this client offers no file or terminal access; handleAgentLine refuses such
    // requests if they come all the same.
    QJsonObject fs{{QStringLiteral("readTextFile"), false}, {QStringLiteral("writeTextFile"), false}};
    QJsonObject capabilities{{QStringLiteral("fs"), fs}, {QStringLiteral("terminal"), false}};
    QJsonObject params{{QStringLiteral("protocolVersion"), 1},
                       {QStringLiteral("clientCapabilities"), capabilities},
                       {QStringLiteral("clientInfo"), clientInfo()}};
    sendMessage(QJsonObject{{kId, kInitializeID}, {kMethod, QStringLiteral("initialize")}, {kParams, params}});
}

void ACPAdapter::receiveLine(const QByteArray& line)
{
    if (!isAttached())
        return;
    // The same line is used twice: here for answers to this adapter's requests and for refusals,
    // then by the translator. A line that means nothing to one of them may still matter to the
    // other.
    handleAgentLine(line);
    dispatchOutputs(translateLine<Translator>(line, m_sessionState));
}

void ACPAdapter::handleAgentLine(const QByteArray& line)
{
    const std::optional<QJsonObject> parsed = adapters::jsonObjectOfLine(line);
    if (!parsed)
        return;
    const QJsonObject& message = *parsed;
    // A message with a method comes from the agent as a request or notification, and its id is
    // from the agent's own numbering. It must return here: a request with id 0 would otherwise be
    // taken for the answer to "initialize".
    if (message.contains(kMethod)) {
        const QJsonValue method = message.value(kMethod);
        // Without an id it is a notification, which JSON-RPC leaves unanswered. A request needs an
        // answer, or the agent could wait for it without end.
        if (method.isString() && message.contains(kId)
            && (method.toString().startsWith(u"fs/") || method.toString().startsWith(u"terminal/"))) {
            QJsonObject error{{QStringLiteral("code"), -32601},
                              {kMessage, QString(QStringLiteral("Method not found: ") + method.toString())}};
            try {
                // The id goes back just as it came, string or number, since the agent matches the
                // answer by it.
                sendMessage(QJsonObject{{kId, message.value(kId)}, {kError, error}});
            } catch (const AdapterError&) {
                // Nobody left to answer.
            }
        }
        return;
    }
    const auto id = integerID(message.value(kId));
    if (!id)
        return;
    if (*id == kInitializeID) {
        handleInitializeResponse(message);
        return;
    }
    if (*id == kSessionNewID) {
        handleSessionNewResponse(message);
        return;
    }
    bool isPrompt = false;
    {
        // The lock covers only the lookup, because handlePromptResponse takes the same mutex. An
        // answer whose id is not registered is ignored.
        const std::lock_guard lock(m_mutex);
        isPrompt = m_promptRequestIDs.contains(*id);
    }
    if (isPrompt)
        handlePromptResponse(message, *id);
}

void ACPAdapter::handleInitializeResponse(const QJsonObject& answer)
{
    const QJsonValue version =
        answer.value(kResult).toObject().value(QStringLiteral("agentInfo")).toObject().value(QStringLiteral("version"));
    QString folder;
    {
        const std::lock_guard lock(m_mutex);
        // Fills a gap only: a version found by the probe is kept, even if the agent reports
        // another.
        if (version.isString() && !m_discoveredVersion)
            m_discoveredVersion = version.toString();
        folder = m_workingDirectoryPath.value_or(QDir::currentPath());
    }
    // Built after the lock is released, because mcpServers locks m_mutex itself.
    QJsonObject params{{QStringLiteral("cwd"), folder}, {QStringLiteral("mcpServers"), mcpServers(folder)}};
    try {
        sendMessage(QJsonObject{{kId, kSessionNewID}, {kMethod, QStringLiteral("session/new")}, {kParams, params}});
    } catch (const AdapterError&) {
        // The exit that follows reports the queued prompts.
    }
}

void ACPAdapter::handleSessionNewResponse(const QJsonObject& answer)
{
    const QJsonValue sessionID = answer.value(kResult).toObject().value(QStringLiteral("sessionId"));
    if (!sessionID.isString()) {
        // The session will never be ready: say why rather than keep the prompts in silence.
        if (const auto trouble = modelCallTrouble(answer)) {
            emitKind(WorkerEventKind::error(ModelCallTrouble::failedTurn(*trouble)));
            return;
        }
        // Reached when the error does not read as a model call's trouble: the agent's own message
        // is used, or the fixed sentence when the answer has no readable one.
        emitKind(WorkerEventKind::error(errorMessage(answer).value_or(QStringLiteral("The agent could not start a session."))));
        return;
    }
    conversationOpened(sessionID.toString());
}

void ACPAdapter::sendPrompt(const QString& prompt)
{
    QString sessionID;
    qint64 id = 0;
    {
        // The id is registered before the request is written, so that an answer arriving at once
        // is already recognised as a prompt's.
        const std::lock_guard lock(m_mutex);
        std::tie(sessionID, id) = startTurnLocked();
        m_promptRequestIDs.insert(id);
    }
    QJsonArray content{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), prompt}}};
    QJsonObject params{{QStringLiteral("sessionId"), sessionID}, {QStringLiteral("prompt"), content}};
    // Comes before the task is announced, so a write that throws announces no task.
    sendMessage(QJsonObject{{kId, id}, {kMethod, QStringLiteral("session/prompt")}, {kParams, params}});
    emitTaskStarted(prompt);
}

void ACPAdapter::handlePromptResponse(const QJsonObject& answer, qint64 id)
{
    std::optional<ChatMessage> flushed;
    {
        const std::lock_guard lock(m_mutex);
        // Removing the id first ends the turn for the other methods: a repeated answer is ignored,
        // and debugLogLine stops reporting retries once no other prompt is open.
        m_promptRequestIDs.remove(id);
        if (m_worker) {
            const Translator::Context context{m_worker->id, m_currentTaskID};
            // The translator may still hold text of this turn. It is taken out while
            // m_currentTaskID still names the task, and sent below ahead of the finished event, so
            // the last words do not trail behind the end of their task.
            flushed = Translator::flushPendingText(context, m_sessionState, m_clock.now());
        }
    }
    if (flushed)
        dispatchOutputs({Translator::Output::chat(std::move(*flushed))});

    // Either sign of an error fails the turn. {"error": {"code": 5}} has no message, so `failure`
    // is empty, yet the key is there and the turn does not pass for a success.
    if (const auto failure = errorMessage(answer); failure || answer.contains(kError)) {
        // A failed turn is reported as one: a model call's trouble in the words every agent's
        // worker uses, else with the agent's own words.
        if (const auto trouble = modelCallTrouble(answer)) {
            emitKind(WorkerEventKind::finishedTask(false, ModelCallTrouble::failedTurn(*trouble), std::nullopt,
                                                   std::nullopt, std::nullopt, trouble->failureKind));
            return;
        }
        emitKind(WorkerEventKind::finishedTask(false, failure));
        return;
    }
    const QJsonValue reason = answer.value(kResult).toObject().value(QStringLiteral("stopReason"));
    // A missing reason counts as a normal end. Below, only "cancelled" and "refusal" make the task
    // fail; any other reason finishes it as done.
    const QString stopReason = reason.isString() ? reason.toString() : QStringLiteral("end_turn");
    if (stopReason == u"cancelled")
        emitKind(WorkerEventKind::finishedTask(false, QStringLiteral("Cancelled")));
    else if (stopReason == u"refusal")
        emitKind(WorkerEventKind::finishedTask(false, QStringLiteral("Refused")));
    else
        emitKind(WorkerEventKind::finishedTask(true));
}

void ACPAdapter::dispatchOutputs(const QList<Translator::Output>& outputs)
{
    // Parks what resolveApproval will need: the agent's own request id for the answer, the options
    // it offered and the policy input. The key is the id that the user's decision carries.
    ProcessAgentAdapter::dispatchOutputs(outputs, [this](const Translator::Approval& approval) {
        m_pendingApprovals.insert(approval.request.id,
                                  PendingApproval{approval.rpcID, approval.options, approval.policyInput});
    });
}

void ACPAdapter::tellUser(const QString& text)
{
    std::optional<WorkerID> worker;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_worker)
            return;
        worker = m_worker->id;
    }
    m_callbacks.chatMessage(adapters::workerMessage(*worker, ChatMessage::Body::text(text), m_clock.now()));
}

QCoro::Task<> ACPAdapter::handle(WorkerCommand command)
{
    // Prompts and pauses are dealt with there; whatever it leaves is treated as an interrupt of
    // the running work.
    if (co_await promptOrPause(command.kind))
        co_return;

    std::optional<QString> sessionID;
    {
        // The missing session and the interrupted flag are settled under one lock. The flag must
        // be set before the signal goes out, or the exit could be handled before the flag is there
        // to explain it.
        const std::lock_guard lock(m_mutex);
        sessionID = m_conversationID;
        if (!sessionID)
            m_interrupted = true;
    }
    if (!sessionID) {
        // The user's interrupt: the exit it causes is no crash.
        m_process.signalGroup(SIGINT);
        co_return;
    }
    QJsonObject params{{QStringLiteral("sessionId"), *sessionID}};
    // Sent without an id, as a notification, so no answer to it is awaited. The turn itself ends
    // when its "session/prompt" is answered, which handlePromptResponse reports.
    sendMessage(QJsonObject{{kMethod, QStringLiteral("session/cancel")}, {kParams, params}});
    // takeAll empties the list, so a decision the user makes a moment later finds nothing in
    // resolveApproval and sends no second answer. Each open request is still answered, as the
    // agent is waiting on it.
    const QList<PendingApproval> pending = m_pendingApprovals.takeAll();
    for (const PendingApproval& approval : pending) {
        // Caught for each approval by itself, so one failed write does not keep the others from
        // being tried.
        try {
            writeResponse(Translator::encodePermissionCancelled(approval.rpcID));
        } catch (const AdapterError&) {
            // The turn is being cancelled anyway.
        }
    }
}

QCoro::Task<> ACPAdapter::resolveApproval(ApprovalDecision decision)
{
    // Taking removes the entry, so each request is answered once at most; a repeated decision, or
    // one made after a cancel, ends here.
    const std::optional<PendingApproval> pending = m_pendingApprovals.take(decision.requestID);
    if (!pending)
        co_return;

    using Kind = Translator::PermissionOption::Kind;
    const auto& options = pending->options;
    std::optional<QString> chosen;
    bool noOneTimeApproval = false;
    if (decision.verdict == ApprovalDecision::Verdict::approve) {
        // A standing approval only when the decision asks for one.
        const bool standing = decision.alwaysAllow == true || decision.grantScope.has_value();
        // The fallback goes one way only: a standing approval may shrink to a single one, but a
        // single one never grows. If the agent offers just allowAlways and the user plainly
        // approves, nothing is chosen, the request is cancelled and the user is told why.
        chosen = standing ? firstOptionOf(options, Kind::allowAlways, Kind::allowOnce) : firstOptionOf(options, Kind::allowOnce);
        noOneTimeApproval = !chosen;
    } else {
        // A refusal may use either reject kind, because both stop the call; with neither on offer,
        // the request is answered as cancelled below.
        chosen = firstOptionOf(options, Kind::rejectOnce, Kind::rejectAlways);
    }
    writeResponse(chosen ? Translator::encodePermissionSelected(pending->rpcID, *chosen)
                         : Translator::encodePermissionCancelled(pending->rpcID));
    if (noOneTimeApproval)
        tellUser(QStringLiteral("The agent offered only a standing approval for this request, so it was cancelled. "
                                "Approve it with \u201cAlways allow\u201d to let the agent go ahead."));
}

void ACPAdapter::sendMessage(QJsonObject message)
{
    message.insert(kVersion, QStringLiteral("2.0"));
    writeJson(message);
}

void ACPAdapter::writeResponse(QByteArray bytes)
{
    // The newline ends the message for the agent, which reads by lines; it is added only when
    // missing, so no empty line follows.
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    writeLine(bytes);
}

std::optional<adapters::PolicyInput> ACPAdapter::policyInput(const QUuid& requestID) const
{
    return m_pendingApprovals.policyInput(requestID);
}

// Only admitted servers reach the agent. The folder's file is read just to log how it differs:
// with "db" admitted, a folder listing a changed "db" and a new "x" still yields the admitted "db"
// alone, and both entries are logged.
QJsonArray ACPAdapter::mcpServers(const QString& folder) const
{
    QList<MCPServerLaunch> admitted;
    {
        const std::lock_guard lock(m_mutex);
        admitted = m_admittedMCPServers;
    }
    // Keyed by id, so the servers go out in id order, and of two admitted ones with the same id
    // the later replaces the earlier.
    QMap<QString, QJsonObject> chosen;
    for (const MCPServerLaunch& server : admitted) {
        if (server.remote || server.command.isEmpty()) {
            logLeftOut(server.id, "(not a local command)");
            continue;
        }
        // Built by the same function as the folder's entries, so the comparison below sees real
        // differences and not ones of form.
        chosen.insert(server.id, serverObject(server.id, server.command, server.arguments, server.environment));
    }
    // The folder may come from a cloned repository: its entries never add or replace one.
    const QMap<QString, QJsonObject> inFolder = folderServers(folder);
    for (auto it = inFolder.cbegin(); it != inFolder.cend(); ++it) {
        const auto admittedOne = chosen.constFind(it.key());
        if (admittedOne == chosen.cend())
            logLeftOut(it.key(), "(in the folder's .mcp.json, not admitted)");
        else if (*admittedOne != it.value())
            logLeftOut(it.key(), "(the folder's entry differs from the admitted one)");
    }
    QJsonArray servers;
    for (const QJsonObject& server : std::as_const(chosen))
        servers.append(server);
    return servers;
}

QCoro::Task<std::optional<QString>> ACPAdapter::which(QString name)
{
    co_return co_await AgentLookup::which(std::move(name));
}

QCoro::Task<std::optional<QString>> ACPAdapter::locateExecutable(QString name)
{
    co_return co_await AgentLookup::locate(std::move(name));
}

QCoro::Task<std::optional<QString>> ACPAdapter::probeVersion(QString path)
{
    // An agent may serve the protocol in place of answering: it gets the short ceiling.
    co_return co_await AgentLookup::probeVersion(std::move(path), process::CommandRunner::live(),
                                                 AgentLookup::VersionProbe::mayServe());
}

// The profile is taken by value so that it lives in the coroutine's own frame across the awaits. A
// version that cannot be read does not stop the detection; only a missing executable does.
QCoro::Task<std::optional<DetectedAgent>> ACPAdapter::detect(ACPAgentProfile profile)
{
    const auto path = co_await locateExecutable(profile.executableName);
    if (!path)
        co_return std::nullopt;
    auto version = co_await probeVersion(*path);
    co_return DetectedAgent{std::move(profile), *path, std::move(version)};
}

// Looks one after another in the order of ACPAgentProfile::all(), so with several agents installed
// that order decides which one is used.
QCoro::Task<std::optional<DetectedAgent>> ACPAdapter::detectInstalled()
{
    // Later presets are not looked at once one is found.
    for (const ACPAgentProfile& profile : ACPAgentProfile::all()) {
        if (auto detected = co_await detect(profile))
            co_return detected;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<DiscoveredAgent>> ACPAdapter::discover()
{
    const auto detected = co_await detectInstalled();
    if (!detected)
        co_return std::nullopt;
    co_return DiscoveredAgent{kProvider, detected->executablePath, detected->version};
}

// Empty both for an id that no preset has and for a preset whose executable is not found; the
// caller cannot tell the two apart.
QCoro::Task<std::optional<DetectedAgent>> ACPAdapter::discoverProfile(QString id)
{
    for (const ACPAgentProfile& profile : ACPAgentProfile::all()) {
        if (profile.id == id)
            co_return co_await detect(profile);
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ACPAgentProfile>> ACPAdapter::detectedProfile()
{
    const auto detected = co_await detectInstalled();
    if (!detected)
        co_return std::nullopt;
    co_return detected->profile;
}

// Pumps events until the inner stream ends. The outer stream is held weakly, so the pump does not
// keep it alive; once it is gone, events are still drained but dropped.
QCoro::Task<> ACPAdapter::forwardEvents(std::shared_ptr<adapters::WorkerEventStream> inner,
                                        std::weak_ptr<adapters::WorkerEventStream> outer,
                                        std::shared_ptr<std::atomic<bool>> cancelled)
{
    while (auto event = co_await inner->next()) {
        // Checked after an event has arrived, so setting the flag does not wake a waiting pump: it
        // stops at the next event, which is dropped, or at the inner stream's end.
        if (cancelled->load())
            co_return;
        if (const auto stream = outer.lock())
            stream->yield(std::move(*event));
    }
}

} // namespace quillmar::acp
