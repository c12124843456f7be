#include "adapters/ClaudeCode/ClaudeCodeAdapter.h"

#include "adapters/Framework/AdapterError.h"
#include "adapters/Framework/AdapterHealth.h"
#include "adapters/Framework/AgentLookup.h"
#include "adapters/Framework/CommandPrompts.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"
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

QJsonObject serverEntry(const MCPServerLaunch& server)
{
    QJsonObject entry;
    if (server.remote) {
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
    if (file->write(bytes) != bytes.size() || !file->flush()) {
        file->close();
        QFile::remove(path);
        throw AdapterError::spawnFailed();
    }
    file->close();
    return path;
}

void logTermination(const adapters::AgentExit& exit, bool detaching)
{
    qCInfo(lcClaudeAdapter) << "exit: claude ended" << (exit.code ? "with status" : "by signal")
                            << exit.code.value_or(exit.signal.value_or(0)) << (detaching ? "(stopping)" : "");
}

void logInterruptFallback() { qCInfo(lcClaudeAdapter) << "stop: interrupt request not written, signalling"; }

} // namespace

std::shared_ptr<ClaudeCodeAdapter> ClaudeCodeAdapter::create(std::optional<QString> executableOverride,
                                                             const Clock& clock,
                                                             adapters::AgentProcessSettings processSettings)
{
    return std::shared_ptr<ClaudeCodeAdapter>(
        new ClaudeCodeAdapter(std::move(executableOverride), clock, std::move(processSettings)));
}

ClaudeCodeAdapter::ClaudeCodeAdapter(std::optional<QString> executableOverride, const Clock& clock,
                                     adapters::AgentProcessSettings processSettings)
    : m_clock(clock), m_process(std::move(processSettings)), m_executableOverride(std::move(executableOverride))
{
}

ClaudeCodeAdapter::~ClaudeCodeAdapter()
{
    m_process.stop();
    removeMCPConfig();
}

void ClaudeCodeAdapter::setExtraEnvironment(QMap<QString, QString> environment)
{
    const std::lock_guard lock(m_mutex);
    m_extraEnvironment = std::move(environment);
}

void ClaudeCodeAdapter::setOnApprovalRequest(adapters::ApprovalRequestHandler handler)
{
    m_callbacks.setOnApprovalRequest(std::move(handler));
}

void ClaudeCodeAdapter::setOnChatMessage(adapters::ChatMessageHandler handler)
{
    m_callbacks.setOnChatMessage(std::move(handler));
}

void ClaudeCodeAdapter::setAdmittedMCPServers(QList<MCPServerLaunch> servers)
{
    const std::lock_guard lock(m_mutex);
    m_admittedMCPServers = std::move(servers);
}

RuntimeManifest ClaudeCodeAdapter::manifest() const
{
    RuntimeManifest manifest;
    manifest.id = kManifestID;
    manifest.name = QStringLiteral("Claude Code");
    manifest.provider = kProvider;
    manifest.vendor = QStringLiteral("Anthropic");
    manifest.category = QStringLiteral("coding");
    manifest.homepage = QUrl(kHomepage);
    {
        const std::lock_guard lock(m_mutex);
        manifest.runtimeVersion = m_discoveredVersion;
    }
    manifest.sdkVersion = RuntimeManifest::currentSDKVersion;
    manifest.capabilities = {RuntimeCapability::voice,   RuntimeCapability::approvals,     RuntimeCapability::streaming,
                             RuntimeCapability::usage,   RuntimeCapability::context,       RuntimeCapability::sessionLimits,
                             RuntimeCapability::tools,   RuntimeCapability::commands};
    manifest.supportedProtocols = {RuntimeProtocolDescriptor{QStringLiteral("claude-stream-json"), QStringLiteral("1"),
                                                             QStringLiteral("stdio")}};
    return manifest;
}

QCoro::Task<RuntimeHealth> ClaudeCodeAdapter::health()
{
    adapters::HealthFlags flags;
    {
        const std::lock_guard lock(m_mutex);
        flags.attached = m_worker.has_value();
        flags.midTask = m_midTask;
        flags.crashed = m_crashed;
    }
    flags.alive = m_process.isRunning();
    co_return adapters::adapterHealth(flags);
}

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
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    if (keys.isEmpty())
        return arguments;
    arguments.append(QStringLiteral("--allowedTools"));
    for (const QString& key : std::as_const(keys))
        arguments.append(QStringLiteral("mcp__") + key + QStringLiteral("__*"));
    return arguments;
}

QJsonObject ClaudeCodeAdapter::mcpConfig(const QList<MCPServerLaunch>& servers)
{
    QJsonObject entries;
    for (const MCPServerLaunch& server : servers)
        entries.insert(server.id, serverEntry(server));
    return QJsonObject{{QStringLiteral("mcpServers"), entries}};
}

QCoro::Task<> ClaudeCodeAdapter::start(Worker worker, QString folder)
{
    std::optional<QString> override;
    {
        const std::lock_guard lock(m_mutex);
        // The child is launched once; a second start leaves the first one as it is.
        if (m_started)
            throw AdapterError::spawnFailed();
        m_started = true;
        m_worker = std::move(worker);
        override = m_executableOverride;
    }

    QString path;
    std::optional<QString> version;
    if (override) {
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
        const std::lock_guard lock(m_mutex);
        m_discoveredPath = path;
        m_discoveredVersion = version;
        servers = m_admittedMCPServers;
        launch.extraEnvironment = m_extraEnvironment;
    }
    std::optional<QString> configFile;
    if (!servers.isEmpty()) {
        configFile = writeMCPConfig(mcpConfig(servers));
        const std::lock_guard lock(m_mutex);
        m_mcpConfigPath = configFile;
    }
    launch.executable = path;
    launch.arguments = launchArguments(configFile, servers);
    launch.workingDirectory = folder;

    const std::weak_ptr<ClaudeCodeAdapter> weak = weak_from_this();
    const bool launched = m_process.start(
        launch,
        [weak](const QByteArray& line) {
            if (const auto adapter = weak.lock())
                adapter->receiveLine(line);
        },
        [weak](const adapters::AgentExit& exit) {
            if (const auto adapter = weak.lock())
                adapter->handleTermination(exit);
        });
    if (!launched) {
        removeMCPConfig();
        throw AdapterError::spawnFailed();
    }
}

void ClaudeCodeAdapter::receiveLine(const QByteArray& line)
{
    QList<Translator::Output> outputs;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_worker)
            return;
        const Translator::Context context{m_worker->id, m_currentTaskID};
        outputs = Translator::translate(QByteArrayView(line), context, m_sessionState, m_clock.now());
    }
    dispatchOutputs(outputs);
}

void ClaudeCodeAdapter::dispatchOutputs(const QList<Translator::Output>& outputs)
{
    for (const Translator::Output& output : outputs) {
        if (const auto* event = output.as<Translator::Output::Event>()) {
            const auto* finished = event->kind.as<WorkerEventKind::FinishedTask>();
            if (!finished || finished->success) {
                emitKind(event->kind);
                continue;
            }
            std::optional<QString> path;
            std::optional<QString> version;
            {
                const std::lock_guard lock(m_mutex);
                path = m_discoveredPath;
                version = m_discoveredVersion;
            }
            emitKind(WorkerEventKind::finishedTask(false, versionHint(finished->summary, path, version),
                                                   finished->citations, finished->affordances, finished->retryable));
        } else if (const auto* approval = output.as<Translator::Output::Approval>()) {
            {
                const std::lock_guard lock(m_mutex);
                m_pendingApprovals.insert(approval->claudeRequestID, approval->request.id);
                m_policyInputs.insert(approval->request.id, approval->policyInput);
            }
            emitKind(WorkerEventKind::needsApproval(approval->request.id));
            m_callbacks.approvalRequested(approval->request);
        } else if (const auto* chat = output.as<Translator::Output::Chat>()) {
            m_callbacks.chatMessage(chat->message);
        }
    }
}

std::optional<QString> ClaudeCodeAdapter::versionHint(const std::optional<QString>& summary,
                                                      const std::optional<QString>& path,
                                                      const std::optional<QString>& version)
{
    if (!summary || !path || !summary->contains(u"or newer is required"))
        return summary;
    QString hint = *summary + QStringLiteral(" Quillmar ran ") + *path;
    if (version)
        hint += QStringLiteral(" (") + *version + QStringLiteral(")");
    hint += QStringLiteral(". If another claude on this Mac is newer, that is the ")
            + QStringLiteral("one to keep on your PATH, or remove this one.");
    return hint;
}

void ClaudeCodeAdapter::emitKind(WorkerEventKind kind)
{
    std::optional<WorkerID> worker;
    std::optional<TaskID> task;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_worker)
            return;
        if (const std::optional<bool> midTask = adapters::midTaskAfter(kind))
            m_midTask = *midTask;
        worker = m_worker->id;
        task = m_currentTaskID;
    }
    if (!task)
        return;
    m_events->emit(worker, task, std::move(kind), m_clock.now());
}

void ClaudeCodeAdapter::writeLine(const QJsonObject& object)
{
    QByteArray line;
    try {
        line = canonicalJson(object);
    } catch (const std::exception&) {
        throw AdapterError::writeFailed();
    }
    line.append('\n');
    if (!m_process.write(line))
        throw AdapterError::notAttached();
}

QCoro::Task<> ClaudeCodeAdapter::send(QString prompt)
{
    const QJsonArray content{
        QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), prompt}}};
    const QJsonObject message{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), content}};
    const QJsonObject line{{QStringLiteral("type"), QStringLiteral("user")}, {QStringLiteral("message"), message}};
    {
        const std::lock_guard lock(m_mutex);
        m_currentTaskID = TaskID::random();
    }
    writeLine(line);
    emitKind(WorkerEventKind::startedTask(text::prefixCharacters(prompt, kPromptTitleCharacters)));
    co_return;
}

QCoro::Task<> ClaudeCodeAdapter::handle(WorkerCommand command)
{
    if (auto prompt = adapters::commandPrompt(command.kind)) {
        co_await send(std::move(*prompt));
        co_return;
    }
    if (auto event = adapters::pauseOrResume(m_process, command.kind)) {
        emitKind(std::move(*event));
        co_return;
    }
    // The interrupt ends the turn and keeps the program; the signal would end the program.
    const QJsonObject request{{QStringLiteral("subtype"), QStringLiteral("interrupt")}};
    const QJsonObject line{{QStringLiteral("type"), QStringLiteral("control_request")},
                           {QStringLiteral("request_id"), uuidText(randomUuid())},
                           {QStringLiteral("request"), request}};
    try {
        writeLine(line);
    } catch (const AdapterError&) {
        logInterruptFallback();
        m_process.signalGroup(SIGINT);
    }
}

QCoro::Task<> ClaudeCodeAdapter::resolveApproval(ApprovalDecision decision)
{
    std::optional<QString> key;
    {
        const std::lock_guard lock(m_mutex);
        for (auto it = m_pendingApprovals.begin(); it != m_pendingApprovals.end(); ++it) {
            if (it.value() == decision.requestID) {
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
    const QJsonObject behaviour{{QStringLiteral("behavior"), allowed ? QStringLiteral("allow") : QStringLiteral("deny")}};
    const QJsonObject response{{QStringLiteral("request_id"), *key},
                               {QStringLiteral("subtype"), allowed ? QStringLiteral("success") : QStringLiteral("error")},
                               {QStringLiteral("response"), behaviour}};
    writeLine(QJsonObject{{QStringLiteral("type"), QStringLiteral("control_response")},
                          {QStringLiteral("response"), response}});
}

QCoro::Task<> ClaudeCodeAdapter::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_detaching = true;
    }
    m_process.stop();
    m_events->finish();
    co_return;
}

void ClaudeCodeAdapter::handleTermination(const adapters::AgentExit& exit)
{
    bool detaching = false;
    {
        const std::lock_guard lock(m_mutex);
        detaching = m_detaching;
        if (!m_detaching && !exit.isSuccess())
            m_crashed = true;
    }
    logTermination(exit, detaching);
    removeMCPConfig();
    emitKind(WorkerEventKind::idle());
    m_events->finish();
}

void ClaudeCodeAdapter::removeMCPConfig()
{
    std::optional<QString> path;
    {
        const std::lock_guard lock(m_mutex);
        path = std::exchange(m_mcpConfigPath, std::nullopt);
    }
    if (path)
        QFile::remove(*path);
}

std::optional<QString> ClaudeCodeAdapter::policyInput(const QUuid& requestID) const
{
    const std::lock_guard lock(m_mutex);
    return m_policyInputs.value(requestID);
}

std::optional<QString> ClaudeCodeAdapter::mcpConfigPath() const
{
    const std::lock_guard lock(m_mutex);
    return m_mcpConfigPath;
}

QStringList ClaudeCodeAdapter::fixedCandidates()
{
    QStringList candidates{QStringLiteral("/opt/homebrew/bin/claude"), QStringLiteral("/usr/local/bin/claude")};
    if (qEnvironmentVariableIsSet("HOME")) {
        const QString home = qEnvironmentVariable("HOME");
        candidates << home + QStringLiteral("/.local/bin/claude") << home + QStringLiteral("/.claude/local/claude");
    }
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
        const QFileInfo info(path);
        if (!info.isFile() || !info.isExecutable())
            continue;
        auto version = co_await AgentLookup::probeVersion(path);
        probed.append(Candidate{path, std::move(version)});
    }
    const auto best = newestCandidate(probed);
    if (!best)
        co_return std::nullopt;
    co_return DiscoveredAgent{kProvider, best->path, best->version};
}

} // namespace quillmar::claude
