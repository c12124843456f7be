/*
 * Launches one `claude` child per adapter and carries traffic both ways between it and the
 * framework. `start` settles on a program, writes the admitted servers to a configuration file and
 * launches; from then on `receiveLine` turns output lines into events, chat and approvals, while
 * `sendPrompt`, `handle` and `resolveApproval` write JSON lines to the child. The two directions
 * meet in the pending approvals: a permission request stores the child's own request id, and the
 * decision takes it out again to address the answer. Paths and approvals are copied or changed
 * under `m_mutex` in short blocks that end before a file is removed or a line is written.
 */
#include "adapters/ClaudeCode/ClaudeCodeAdapter.h"

#include "adapters/Framework/AgentLookup.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <csignal>

QUILLMAR_LOGGING_CATEGORY(lcClaudeAdapter, QUILLMAR_LOG_COMPANION, "claude-adapter")

namespace quillmar::claude {

// Fails the build here, not at some distant use, when the class stops meeting what the framework
// asks of an adapter.
static_assert(adapters::AgentAdapterKind<ClaudeCodeAdapter>);

using adapters::AdapterError;
using adapters::AgentLookup;
using adapters::DiscoveredAgent;
using Translator = ClaudeStreamTranslator;

namespace {

QJsonObject stringObject(const QMap<QString, QString>& map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// A remote server is described by transport and address, a local one by command and arguments.
// Headers and environment appear only when they hold something, so a plain local server gives just
// "command" and "args".
QJsonObject serverEntry(const MCPServerLaunch& server)
{
    QJsonObject entry;
    if (server.remote) {
        // An unset transport counts as http, so a remote entry is never without its type.
        entry.insert(QStringLiteral("type"), server.transport.isEmpty() ? QStringLiteral("http") : server.transport);
        entry.insert(QStringLiteral("url"), server.url);
        if (!server.headers.isEmpty())
            entry.insert(QStringLiteral("headers"), stringObject(server.headers));
    } else {
        entry.insert(QStringLiteral("command"), server.command);
        entry.insert(QStringLiteral("args"), QJsonArray::fromStringList(server.arguments));
        if (!server.environment.isEmpty())
            entry.insert(QStringLiteral("env"), stringObject(server.environment));
    }
    return entry;
}

// Writes the admitted servers to a new 0600 file in the private temporary folder.
QString writeMCPConfig(const QJsonObject& config)
{
    const QString path = paths::temporaryPath(u"quillmar-claude-mcp-") + QStringLiteral(".json");
    const auto file = paths::createExclusiveFile(path);
    const QByteArray bytes = canonicalJson(config);
    // A buffered write can succeed and the disk error show up only at the flush, so both are
    // checked; otherwise the child could be given a cut file. The partial file is removed here
    // because no member knows its path yet.
    if (file->write(bytes) != bytes.size() || !file->flush()) {
        file->close();
        QFile::remove(path);
        throw AdapterError::spawnFailed();
    }
    file->close();
    return path;
}

void logInterruptFallback() { qCInfo(lcClaudeAdapter) << "stop: interrupt request not written, signalling"; }

} // namespace

std::shared_ptr<ClaudeCodeAdapter> ClaudeCodeAdapter::create(std::optional<QString> executableOverride,
                                                             const Clock& clock,
                                                             adapters::AgentProcessSettings processSettings)
{
    // The constructor is private, so `std::make_shared` could not reach it; the plain `new` has to
    // stay inside the class.
    return std::shared_ptr<ClaudeCodeAdapter>(
        new ClaudeCodeAdapter(std::move(executableOverride), clock, std::move(processSettings)));
}

ClaudeCodeAdapter::ClaudeCodeAdapter(std::optional<QString> executableOverride, const Clock& clock,
                                     adapters::AgentProcessSettings processSettings)
    : ProcessAgentAdapter(clock, std::move(processSettings), lcClaudeAdapter, "claude"),
      m_executableOverride(std::move(executableOverride))
{
}

ClaudeCodeAdapter::~ClaudeCodeAdapter()
{
    // The child is stopped first, so that its configuration file is not taken away while it may
    // still read it.
    m_process.stop();
    removeMCPConfig();
}

RuntimeManifest ClaudeCodeAdapter::manifest() const
{
    return adapters::codingManifest(
        kManifestID, QStringLiteral("Claude Code"), kProvider, QStringLiteral("Anthropic"), QUrl(kHomepage),
        discoveredVersion(),
        {RuntimeCapability::voice, RuntimeCapability::approvals, RuntimeCapability::streaming,
         RuntimeCapability::usage, RuntimeCapability::context, RuntimeCapability::sessionLimits,
         RuntimeCapability::tools, RuntimeCapability::commands},
        {RuntimeProtocolDescriptor{QStringLiteral("claude-stream-json"), QStringLiteral("1"),
                                   QStringLiteral("stdio")}});
}

// The tail depends on the servers. Without a file the list ends at "--strict-mcp-config", so no
// MCP server is configured at all. With a file and the servers "b" and "a" it goes on with
// "--mcp-config", the file, "--allowedTools", "mcp__a__*" and "mcp__b__*".
QStringList ClaudeCodeAdapter::launchArguments(const std::optional<QString>& mcpConfigFile,
                                               const QList<MCPServerLaunch>& servers)
{
    QStringList arguments{QStringLiteral("--print"),        QStringLiteral("--output-format"),
                          QStringLiteral("stream-json"),    QStringLiteral("--input-format"),
                          QStringLiteral("stream-json"),    QStringLiteral("--verbose"),
                          // Permission requests come to us; without this Claude Code refuses
                          // every tool that needs approval by itself.
                          QStringLiteral("--permission-prompt-tool"), QStringLiteral("stdio"),
                          // The folder's own settings (hooks, allow rules, servers) may come
                          // from a cloned repository: only the user's own apply.
                          QStringLiteral("--setting-sources"), QStringLiteral("user"),
                          QStringLiteral("--strict-mcp-config")};
    if (!mcpConfigFile)
        return arguments;
    arguments << QStringLiteral("--mcp-config") << *mcpConfigFile;
    QStringList keys;
    for (const MCPServerLaunch& server : servers)
        keys.append(server.id);
    // `std::unique` drops only neighbouring duplicates, so the sort must come first. It also makes
    // the command line independent of the order in which servers were admitted.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.isEmpty())
        return arguments;
    arguments.append(QStringLiteral("--allowedTools"));
    // The middle part must be the same id under which `mcpConfig` files the server, since Claude
    // Code builds its tool names from that key. The wildcard covers all tools of that one server.
    for (const QString& key : std::as_const(keys))
        arguments.append(QStringLiteral("mcp__") + key + QStringLiteral("__*"));
    return arguments;
}

QJsonObject ClaudeCodeAdapter::mcpConfig(const QList<MCPServerLaunch>& servers)
{
    // Entries are keyed by id, so of two servers with the same id the later one replaces the
    // earlier.
    QJsonObject entries;
    for (const MCPServerLaunch& server : servers)
        entries.insert(server.id, serverEntry(server));
    return QJsonObject{{QStringLiteral("mcpServers"), entries}};
}

// Works in three steps: claim the one start, settle on a program, then launch it. Each failure is
// thrown as an `AdapterError`, and a failed start still uses up the adapter, because `m_started`
// is not reset.
QCoro::Task<> ClaudeCodeAdapter::start(Worker worker, QString folder)
{
    std::optional<QString> override;
    {
        // The block ends before `discover` is awaited: a mutex must not be held across a
        // suspension, since the coroutine might resume on another thread.
        const std::lock_guard lock(m_mutex);
        // The child is launched once; a second start leaves the first one as it is.
        if (m_started)
            throw AdapterError::spawnFailed();
        // Set before the first wait, so that of two overlapping starts only one gets past the
        // check.
        m_started = true;
        m_worker = std::move(worker);
        override = m_executableOverride;
    }

    QString path;
    std::optional<QString> version;
    if (override) {
        // An override is not probed, so the version stays empty and `versionHint` later names the
        // path alone.
        path = *override;
    } else {
        const auto found = co_await discover();
        if (!found)
            throw AdapterError::binaryNotFound(kProvider);
        path = found->executablePath;
        version = found->version;
    }

    QList<MCPServerLaunch> servers;
    adapters::AgentLaunch launch;
    {
        // Stored before the launch because lines may arrive as soon as the child runs, and a
        // failed turn's hint reads both values.
        const std::lock_guard lock(m_mutex);
        m_discoveredPath = path;
        m_discoveredVersion = version;
        servers = m_admittedMCPServers;
        launch.extraEnvironment = m_extraEnvironment;
    }
    std::optional<QString> configFile;
    // With no admitted servers no file is written, and `launchArguments` then leaves out both the
    // file and the allowed tools.
    if (!servers.isEmpty()) {
        configFile = writeMCPConfig(mcpConfig(servers));
        const std::lock_guard lock(m_mutex);
        // Recorded before the launch, so that the failure branch below and `exited` can both find
        // the file to remove.
        m_mcpConfigPath = configFile;
    }
    launch.executable = path;
    launch.arguments = launchArguments(configFile, servers);
    launch.workingDirectory = folder;

    if (!launchAgent(launch)) {
        removeMCPConfig();
        throw AdapterError::spawnFailed();
    }
}

void ClaudeCodeAdapter::receiveLine(const QByteArray& line)
{
    // A line that comes while the adapter is not attached is dropped before it can change the
    // session state.
    if (!isAttached())
        return;
    const QList<Translator::Output> outputs = withVersionHint(translateLine<Translator>(line, m_sessionState));
    // Each approval is stored twice: Claude's id to ours, to address the answer, and our id to the
    // uncut input, for the policy check. One lock covers both, as `resolveApproval` also takes
    // both out together.
    dispatchOutputs(outputs, [this](const Translator::Approval& approval) {
        const std::lock_guard lock(m_mutex);
        m_pendingApprovals.insert(approval.claudeRequestID, approval.request.id);
        m_policyInputs.insert(approval.request.id, approval.policyInput);
    });
}

// Works on copies of path and version, so the lock is not held while the outputs are rewritten.
// Only failed turns are touched; successful ones and other outputs pass through as they are.
QList<ClaudeStreamTranslator::Output> ClaudeCodeAdapter::withVersionHint(QList<Translator::Output> outputs) const
{
    std::optional<QString> path;
    std::optional<QString> version;
    {
        const std::lock_guard lock(m_mutex);
        path = m_discoveredPath;
        version = m_discoveredVersion;
    }
    for (Translator::Output& output : outputs) {
        const auto* event = output.as<Translator::Output::Event>();
        const auto* finished = event ? event->kind.as<WorkerEventKind::FinishedTask>() : nullptr;
        if (!finished || finished->success)
            continue;
        // The event is rebuilt whole to change its summary. A field added to `FinishedTask` must
        // be passed on here too, or failed turns would lose it.
        WorkerEventKind hinted = WorkerEventKind::finishedTask(false, versionHint(finished->summary, path, version),
                                                               finished->citations, finished->affordances,
                                                               finished->retryable, finished->failureKind,
                                                               finished->failureResetHint);
        output = Translator::Output::event(std::move(hinted));
    }
    return outputs;
}

std::optional<QString> ClaudeCodeAdapter::versionHint(const std::optional<QString>& summary,
                                                      const std::optional<QString>& path,
                                                      const std::optional<QString>& version)
{
    // The match is on plain text and respects case. For a matching summary, the path
    // "/usr/bin/claude" and the version "2.0.14", the text goes on with " Quillmar ran
    // /usr/bin/claude (2.0.14)." and the advice below.
    if (!summary || !path || !summary->contains(u"or newer is required"))
        return summary;
    QString hint = *summary + QStringLiteral(" Quillmar ran ") + *path;
    if (version)
        hint += QStringLiteral(" (") + *version + QStringLiteral(")");
    hint += QStringLiteral(". If another claude on this computer is newer, that is the ")
            + QStringLiteral("one to keep on your PATH, or remove this one.");
    return hint;
}

void ClaudeCodeAdapter::sendPrompt(const QString& prompt)
{
    const QJsonArray content{
        QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), prompt}}};
    const QJsonObject message{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), content}};
    const QJsonObject line{{QStringLiteral("type"), QStringLiteral("user")}, {QStringLiteral("message"), message}};
    {
        // The id is new for each prompt and set before the line is written: events need a task,
        // and the first answer may reach the reader thread before this method goes on.
        const std::lock_guard lock(m_mutex);
        m_currentTaskID = TaskID::random();
    }
    // `writeJson` throws when the line cannot be written, so a prompt that never reached the child
    // is not announced as a started task.
    writeJson(line);
    emitTaskStarted(prompt);
}

QCoro::Task<> ClaudeCodeAdapter::handle(WorkerCommand command)
{
    // True means the command is dealt with; whatever is left is handled as a stop.
    if (co_await promptOrPause(command.kind))
        co_return;
    // The interrupt ends the turn and keeps the program; the signal would end the program.
    const QJsonObject request{{QStringLiteral("subtype"), QStringLiteral("interrupt")}};
    // The request id is random and not kept, because the translator tells nothing about the
    // child's answer to it.
    const QJsonObject line{{QStringLiteral("type"), QStringLiteral("control_request")},
                           {QStringLiteral("request_id"), uuidText(randomUuid())},
                           {QStringLiteral("request"), request}};
    // Only a failed write leads to the signal. An interrupt that was written but has no effect is
    // not followed by one.
    try {
        writeJson(line);
    } catch (const AdapterError&) {
        logInterruptFallback();
        m_process.signalGroup(SIGINT);
    }
}

// The decision carries our id while the child knows only its own, so the map is searched by value.
// Taking the entry out means an approval is answered once: a second decision for the same id finds
// no key and writes nothing.
QCoro::Task<> ClaudeCodeAdapter::resolveApproval(ApprovalDecision decision)
{
    std::optional<QString> key;
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_pendingApprovals.begin(); it != m_pendingApprovals.end(); ++it) {
            if (it.value() == decision.requestID) {
                // The key is copied before the erase, and the loop ends there because the erase
                // makes the iterator invalid.
                key = it.key();
                m_pendingApprovals.erase(it);
                break;
            }
        }
        m_policyInputs.remove(decision.requestID);
    }
    if (!key)
        co_return;
    const bool allowed = decision.verdict == ApprovalDecision::Verdict::approve;
    // Only an explicit approval allows the tool; any other verdict is sent as a denial.
    const QJsonObject behaviour{{QStringLiteral("behavior"), allowed ? QStringLiteral("allow") : QStringLiteral("deny")}};
    const QJsonObject response{{QStringLiteral("request_id"), *key},
                               {QStringLiteral("subtype"), allowed ? QStringLiteral("success") : QStringLiteral("error")},
                               {QStringLiteral("response"), behaviour}};
    writeJson(QJsonObject{{QStringLiteral("type"), QStringLiteral("control_response")},
                          {QStringLiteral("response"), response}});
}

void ClaudeCodeAdapter::removeMCPConfig()
{
    std::optional<QString> path;
    {
        const std::lock_guard lock(m_mutex);
        // Taking the path out under the lock gives it to one caller only. The destructor, `exited`
        // and a failed launch can all come here, and the later ones find nothing to do.
        path = std::exchange(m_mcpConfigPath, std::nullopt);
    }
    if (path)
        QFile::remove(*path);
}

std::optional<adapters::PolicyInput> ClaudeCodeAdapter::policyInput(const QUuid& requestID) const
{
    const std::lock_guard lock(m_mutex);
    // An unknown or already resolved id gives an empty optional, the same as a request that came
    // without input.
    return m_policyInputs.value(requestID);
}

std::optional<QString> ClaudeCodeAdapter::mcpConfigPath() const
{
    const std::lock_guard lock(m_mutex);
    return m_mcpConfigPath;
}

QStringList ClaudeCodeAdapter::fixedCandidates()
{
    QStringList candidates;
    for (const QString& folder : AgentLookup::standardFolders())
        candidates << folder + QStringLiteral("/claude");
    // With HOME unset the joined path would begin at the root of the file system.
    if (qEnvironmentVariableIsSet("HOME"))
        candidates << qEnvironmentVariable("HOME") + QStringLiteral("/.claude/local/claude");
    return candidates;
}

QList<qint64> ClaudeCodeAdapter::versionParts(const std::optional<QString>& version)
{
    QList<qint64> parts;
    if (!version)
        return parts;
    const QStringList words = version->split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty())
        return parts;
    // A piece that is not wholly a number is dropped, not read up to its first letter:
    // "2.1.0-beta" gives 2, 1 and so ranks below "2.1.0".
    for (const QString& piece : words.first().split(u'.')) {
        bool ok = false;
        const qint64 number = piece.toLongLong(&ok, 10);
        if (ok)
            parts.append(number);
    }
    return parts;
}

std::optional<ClaudeCodeAdapter::Candidate> ClaudeCodeAdapter::newestCandidate(const QList<Candidate>& candidates)
{
    std::optional<Candidate> best;
    QList<qint64> bestParts;
    for (const Candidate& candidate : candidates) {
        const QList<qint64> parts = versionParts(candidate.version);
        // Compares number by number, so 2.0.14 beats 2.0.9, where a comparison as text would pick
        // the other. The test is strictly less, which keeps the earlier candidate on a tie. A
        // candidate without a readable version has an empty list and loses to one with numbers.
        if (!best || std::lexicographical_compare(bestParts.begin(), bestParts.end(), parts.begin(), parts.end())) {
            best = candidate;
            bestParts = parts;
        }
    }
    return best;
}

QCoro::Task<std::optional<DiscoveredAgent>> ClaudeCodeAdapter::discover()
{
    QStringList paths = fixedCandidates();
    // The search path's answer goes first, so that it wins a tie.
    if (auto found = co_await AgentLookup::which(QStringLiteral("claude")))
        paths.prepend(*found);
    QList<Candidate> probed;
    for (const QString& path : std::as_const(paths)) {
        // `isFile` follows symbolic links, so a linked `claude` counts, while a folder of that
        // name does not. Places without a program are passed over before the cost of running one.
        const QFileInfo info(path);
        if (!info.isFile() || !info.isExecutable())
            continue;
        auto version = co_await AgentLookup::probeVersion(path);
        // A program that gives no version stays a candidate, so that it can still be used when
        // nothing better is found.
        probed.append(Candidate{path, std::move(version)});
    }
    const auto best = newestCandidate(probed);
    // Empty only when no executable file was found; `start` turns this into "binary not found".
    if (!best)
        co_return std::nullopt;
    co_return DiscoveredAgent{kProvider, best->path, best->version};
}

} // namespace quillmar::claude
