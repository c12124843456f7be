#include "adapters/Codex/CodexCLIAdapter.h"

#include "adapters/Codex/CodexLogging.h"
#include "adapters/Framework/AdapterError.h"
#include "adapters/Framework/AdapterHealth.h"
#include "adapters/Framework/AgentLookup.h"
#include "adapters/Framework/CommandPrompts.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <csignal>

namespace quillmar::codex {

static_assert(adapters::AgentAdapterKind<CodexCLIAdapter>);

using adapters::AdapterError;
using adapters::AgentLookup;
using adapters::DiscoveredAgent;
using Translator = CodexStreamTranslator;

namespace {

constexpr qint64 kInitializeID = 0;
constexpr qint64 kThreadStartID = 1;
constexpr qsizetype kPromptTitleCharacters = 80;
const QString kServerTablePrefix = QStringLiteral("[mcp_servers.");

const QString kId = QStringLiteral("id");
const QString kMethod = QStringLiteral("method");
const QString kParams = QStringLiteral("params");
const QString kResult = QStringLiteral("result");

bool isBareName(const QString& text)
{
    static const QRegularExpression bare(QStringLiteral("^[A-Za-z0-9_-]+$"));
    return bare.match(text).hasMatch();
}

// A value that goes on past its line: a line break in it, or a multi-line string opened
// and not closed on the line.
bool spansLines(const QString& value)
{
    if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
        return true;
    return value.count(QStringLiteral("\"\"\"")) % 2 != 0 || value.count(QStringLiteral("'''")) % 2 != 0;
}

void logLeftOut(const QString& name, const char* reason)
{
    // The name only: the table may carry credentials.
    qCWarning(lcCodexAdapter) << "mcp: left out" << name << reason;
}

void logExit(const adapters::AgentExit& exit, bool detaching)
{
    qCInfo(lcCodexAdapter) << "exit: app-server ended" << (exit.code ? "with status" : "by signal")
                           << exit.code.value_or(exit.signal.value_or(0)) << (detaching ? "(stopping)" : "");
}

// The answer's id when it is exactly an integer.
std::optional<qint64> integerID(const QJsonValue& id)
{
    if (!id.isDouble())
        return std::nullopt;
    constexpr qint64 kNotExact = std::numeric_limits<qint64>::min();
    const qint64 exact = id.toInteger(kNotExact);
    if (exact == kNotExact)
        return std::nullopt;
    return exact;
}

std::optional<QJsonObject> parsedObject(const QByteArray& line)
{
    QJsonValue parsed;
    try {
        parsed = parseJson(line);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    if (!parsed.isObject())
        return std::nullopt;
    return parsed.toObject();
}

} // namespace

std::shared_ptr<CodexCLIAdapter> CodexCLIAdapter::create(const Clock& clock,
                                                         adapters::AgentProcessSettings processSettings)
{
    return std::shared_ptr<CodexCLIAdapter>(new CodexCLIAdapter(clock, processSettings));
}

CodexCLIAdapter::CodexCLIAdapter(const Clock& clock, adapters::AgentProcessSettings processSettings)
    : m_clock(clock), m_process(processSettings)
{
}

CodexCLIAdapter::~CodexCLIAdapter() { m_events->finish(); }

void CodexCLIAdapter::setOnApprovalRequest(adapters::ApprovalRequestHandler handler)
{
    m_callbacks.setOnApprovalRequest(std::move(handler));
}

void CodexCLIAdapter::setOnChatMessage(adapters::ChatMessageHandler handler)
{
    m_callbacks.setOnChatMessage(std::move(handler));
}

void CodexCLIAdapter::setAdmittedMCPServers(QList<MCPServerLaunch> servers)
{
    const std::lock_guard lock(m_mutex);
    m_admittedMCPServers = std::move(servers);
}

void CodexCLIAdapter::setOutputSink(OutputSink sink)
{
    const std::lock_guard lock(m_mutex);
    m_outputSink = std::move(sink);
}

void CodexCLIAdapter::setLiveness(std::optional<bool> alive)
{
    const std::lock_guard lock(m_mutex);
    m_liveness = alive;
}

RuntimeManifest CodexCLIAdapter::manifest() const
{
    RuntimeManifest manifest;
    manifest.id = kManifestID;
    manifest.name = QStringLiteral("Codex CLI");
    manifest.provider = kProvider;
    manifest.vendor = QStringLiteral("OpenAI");
    manifest.category = QStringLiteral("coding");
    manifest.homepage = QUrl(kHomepage);
    {
        const std::lock_guard lock(m_mutex);
        manifest.runtimeVersion = m_discoveredVersion;
    }
    manifest.sdkVersion = RuntimeManifest::currentSDKVersion;
    manifest.capabilities = {RuntimeCapability::approvals, RuntimeCapability::streaming, RuntimeCapability::usage,
                             RuntimeCapability::context,   RuntimeCapability::tools,     RuntimeCapability::commands};
    manifest.supportedProtocols = {
        RuntimeProtocolDescriptor{QStringLiteral("codex-app-server"), QStringLiteral("2"), QStringLiteral("stdio")}};
    return manifest;
}

QCoro::Task<RuntimeHealth> CodexCLIAdapter::health()
{
    adapters::HealthFlags flags;
    {
        const std::lock_guard lock(m_mutex);
        flags.attached = m_worker.has_value();
        flags.alive = m_liveness.value_or(m_process.isRunning());
        flags.ready = m_handshakeComplete;
        flags.midTask = m_midTask;
        flags.crashed = m_crashed;
    }
    co_return adapters::adapterHealth(flags);
}

QCoro::Task<> CodexCLIAdapter::start(Worker worker, QString folder)
{
    {
        const std::lock_guard lock(m_mutex);
        m_worker = std::move(worker);
    }
    const auto discovered = co_await discover();
    if (!discovered)
        throw AdapterError::binaryNotFound(kProvider);

    adapters::AgentLaunch launch;
    {
        const std::lock_guard lock(m_mutex);
        m_discoveredVersion = discovered->version;
        m_workingDirectoryPath = folder;
        launch.arguments = QStringList{QStringLiteral("app-server")} + mcpOverrides(folder, m_admittedMCPServers);
    }
    launch.executable = discovered->executablePath;
    launch.workingDirectory = folder;
    const std::weak_ptr<CodexCLIAdapter> weak = weak_from_this();
    const bool launched = m_process.start(
        launch,
        [weak](const QByteArray& line) {
            if (const auto adapter = weak.lock())
                adapter->receiveLine(line);
        },
        [weak](const adapters::AgentExit& exit) {
            if (const auto adapter = weak.lock())
                adapter->processExited(exit);
        });
    if (!launched)
        throw AdapterError::spawnFailed();

    const QJsonObject clientInfo{{QStringLiteral("name"), QStringLiteral("quillmar_companion")},
                                 {QStringLiteral("title"), QStringLiteral("Quillmar Companion")},
                                 {QStringLiteral("version"), QStringLiteral("3")}};
    sendMessage(QJsonObject{{kId, kInitializeID},
                            {kMethod, QStringLiteral("initialize")},
                            {kParams, QJsonObject{{QStringLiteral("clientInfo"), clientInfo}}}});
}

void CodexCLIAdapter::receiveLine(const QByteArray& line)
{
    {
        const std::lock_guard lock(m_mutex);
        if (!m_worker)
            return;
    }
    handleResponse(line);
    QList<Translator::Output> outputs;
    {
        const std::lock_guard lock(m_mutex);
        const Translator::Context context{m_worker->id, m_currentTaskID};
        outputs = Translator::translate(line, context, m_sessionState, m_clock.now());
    }
    dispatch(outputs);
}

void CodexCLIAdapter::handleResponse(const QByteArray& line)
{
    const auto message = parsedObject(line);
    if (!message)
        return;
    if (message->contains(kMethod)) {
        const QJsonValue method = message->value(kMethod);
        if (method.toString() == u"turn/started") {
            const QJsonValue turnID =
                message->value(kParams).toObject().value(QStringLiteral("turn")).toObject().value(kId);
            if (turnID.isString()) {
                const std::lock_guard lock(m_mutex);
                m_currentTurnID = turnID.toString();
            }
        }
        // A request the system does not serve is refused at once rather than left waiting.
        const auto rpcID = acp::ACPStreamTranslator::parseRPCID(message->value(kId));
        if (method.isString() && rpcID && !Translator::isApprovalMethod(method.toString())) {
            try {
                writeLine(Translator::methodNotFoundResponse(*rpcID, method.toString()));
            } catch (const AdapterError&) {
                // Nobody left to answer.
            }
        }
        return;
    }
    const auto id = integerID(message->value(kId));
    if (id == kInitializeID) {
        openThread();
    } else if (id == kThreadStartID) {
        const QJsonValue threadID =
            message->value(kResult).toObject().value(QStringLiteral("thread")).toObject().value(kId);
        if (threadID.isString())
            threadOpened(threadID.toString());
    }
}

void CodexCLIAdapter::openThread()
{
    QString folder;
    {
        const std::lock_guard lock(m_mutex);
        m_handshakeComplete = true;
        folder = m_workingDirectoryPath.value_or(QDir::currentPath());
    }
    QJsonObject params{{QStringLiteral("cwd"), folder}, {QStringLiteral("approvalPolicy"), QStringLiteral("untrusted")}};
    const QString model = text::trimmed(qEnvironmentVariable("OPENAI_MODEL"));
    if (!model.isEmpty())
        params.insert(QStringLiteral("model"), model);
    try {
        sendMessage(QJsonObject{{kMethod, QStringLiteral("initialized")}});
        sendMessage(QJsonObject{{kId, kThreadStartID}, {kMethod, QStringLiteral("thread/start")}, {kParams, params}});
    } catch (const AdapterError&) {
        // The exit that follows reports the queued prompts.
    }
}

void CodexCLIAdapter::threadOpened(const QString& threadID)
{
    QStringList prompts;
    {
        const std::lock_guard lock(m_mutex);
        m_threadID = threadID;
        prompts = std::exchange(m_pendingPrompts, {});
    }
    for (const QString& prompt : prompts) {
        try {
            startTurn(prompt);
        } catch (const AdapterError&) {
            // As the caller of `send` would have: the prompt is lost with the pipe.
        }
    }
}

bool CodexCLIAdapter::queueUnlessThread(const QString& prompt)
{
    const std::lock_guard lock(m_mutex);
    if (m_threadID)
        return true;
    m_pendingPrompts.append(prompt);
    return false;
}

QCoro::Task<> CodexCLIAdapter::send(QString prompt)
{
    if (queueUnlessThread(prompt))
        startTurn(prompt);
    co_return;
}

void CodexCLIAdapter::startTurn(const QString& prompt)
{
    QString threadID;
    qint64 id = 0;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_threadID)
            throw AdapterError::notAttached();
        threadID = *m_threadID;
        m_currentTaskID = TaskID::random();
        id = m_nextRequestID++;
    }
    const QJsonArray input{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), prompt}}};
    const QJsonObject params{{QStringLiteral("threadId"), threadID}, {QStringLiteral("input"), input}};
    sendMessage(QJsonObject{{kId, id}, {kMethod, QStringLiteral("turn/start")}, {kParams, params}});
    emitKind(WorkerEventKind::startedTask(text::prefixCharacters(prompt, kPromptTitleCharacters)));
}

void CodexCLIAdapter::dispatch(const QList<Translator::Output>& outputs)
{
    for (const Translator::Output& output : outputs) {
        if (const auto* event = output.as<Translator::Output::Event>()) {
            emitKind(event->kind);
        } else if (const auto* approval = output.as<Translator::Output::Approval>()) {
            {
                const std::lock_guard lock(m_mutex);
                m_pendingApprovals.insert(approval->request.id,
                                          PendingApproval{approval->rpcID, approval->method, approval->policyInput});
            }
            emitKind(WorkerEventKind::needsApproval(approval->request.id));
            m_callbacks.approvalRequested(approval->request);
        } else if (const auto* chat = output.as<Translator::Output::Chat>()) {
            m_callbacks.chatMessage(chat->message);
        }
    }
}

void CodexCLIAdapter::emitKind(WorkerEventKind kind)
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
    m_events->emit(worker, task, std::move(kind), m_clock.now());
}

QCoro::Task<> CodexCLIAdapter::handle(WorkerCommand command)
{
    if (auto prompt = adapters::commandPrompt(command.kind)) {
        co_await send(std::move(*prompt));
        co_return;
    }
    if (auto event = adapters::pauseOrResume(m_process, command.kind)) {
        emitKind(std::move(*event));
        co_return;
    }

    std::optional<QString> threadID;
    std::optional<QString> turnID;
    qint64 id = 0;
    {
        const std::lock_guard lock(m_mutex);
        threadID = m_threadID;
        turnID = m_currentTurnID;
        if (threadID && turnID)
            id = m_nextRequestID++;
        else
            m_interrupted = true;
    }
    if (!threadID || !turnID) {
        // The user's interrupt: the exit it causes is no crash.
        m_process.signalGroup(SIGINT);
        co_return;
    }
    const QJsonObject params{{QStringLiteral("threadId"), *threadID}, {QStringLiteral("turnId"), *turnID}};
    sendMessage(QJsonObject{{kId, id}, {kMethod, QStringLiteral("turn/interrupt")}, {kParams, params}});
}

QCoro::Task<> CodexCLIAdapter::resolveApproval(ApprovalDecision decision)
{
    std::optional<PendingApproval> pending;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_pendingApprovals.find(decision.requestID);
        if (found == m_pendingApprovals.end())
            co_return;
        pending = *found;
        m_pendingApprovals.erase(found);
    }
    const auto answer = decision.verdict == ApprovalDecision::Verdict::approve
                            ? Translator::ApprovalRPCDecision::approved
                            : Translator::ApprovalRPCDecision::denied;
    writeLine(Translator::approvalResponse(pending->rpcID, answer));
}

std::optional<QString> CodexCLIAdapter::policyInput(const QUuid& requestID) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_pendingApprovals.constFind(requestID);
    if (found == m_pendingApprovals.cend())
        return std::nullopt;
    return found->policyInput;
}

QCoro::Task<> CodexCLIAdapter::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_detaching = true;
    }
    m_process.stop();
    m_events->finish();
    co_return;
}

void CodexCLIAdapter::processExited(const adapters::AgentExit& exit)
{
    bool detaching = false;
    QStringList undelivered;
    {
        const std::lock_guard lock(m_mutex);
        detaching = m_detaching;
        if (!m_detaching && !m_interrupted && !exit.isSuccess())
            m_crashed = true;
        if (!detaching)
            undelivered = std::exchange(m_pendingPrompts, {});
    }
    logExit(exit, detaching);
    if (!undelivered.isEmpty()) {
        const qsizetype count = undelivered.size();
        emitKind(WorkerEventKind::error(QStringLiteral("Runtime exited before it was ready; ") + QString::number(count)
                                        + QStringLiteral(" queued prompt") + (count == 1 ? QString() : QStringLiteral("s"))
                                        + QStringLiteral(" not delivered.")));
    }
    emitKind(WorkerEventKind::idle());
    m_events->finish();
}

void CodexCLIAdapter::sendMessage(const QJsonObject& message)
{
    QByteArray line;
    try {
        line = canonicalJson(message);
    } catch (const std::exception&) {
        throw AdapterError::writeFailed();
    }
    line.append('\n');
    writeLine(line);
}

void CodexCLIAdapter::writeLine(const QByteArray& bytes)
{
    OutputSink sink;
    {
        const std::lock_guard lock(m_mutex);
        sink = m_outputSink;
    }
    if (sink) {
        sink(bytes);
        return;
    }
    if (!m_process.write(bytes))
        throw AdapterError::notAttached();
}

QStringList CodexCLIAdapter::mcpOverrides(const QString& folder, const QList<MCPServerLaunch>& admitted)
{
    QFile file(QDir(folder).filePath(QStringLiteral(".codex/config.toml")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QSet<QString> admittedIDs;
    for (const MCPServerLaunch& server : admitted)
        admittedIDs.insert(server.id);

    QStringList arguments;
    std::optional<QString> server;
    for (const QString& rawLine : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString line = text::trimmedSpacesAndTabs(rawLine);
        if (line.startsWith(kServerTablePrefix) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(kServerTablePrefix.size(), line.size() - kServerTablePrefix.size() - 1);
            server.reset();
            if (!isBareName(name))
                logLeftOut(name, "(not a bare server id)");
            else if (!admittedIDs.contains(name))
                logLeftOut(name, "(not admitted for this worker)");
            else
                server = name;
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            server.reset();
            continue;
        }
        if (!server)
            continue;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = text::trimmedSpacesAndTabs(line.left(equals));
        const QString value = text::trimmedSpacesAndTabs(line.mid(equals + 1));
        if (key.isEmpty() || value.isEmpty())
            continue;
        if (!isBareName(key)) {
            logLeftOut(*server + QLatin1Char('.') + key, "(not a bare key)");
            continue;
        }
        if (spansLines(value)) {
            logLeftOut(*server + QLatin1Char('.') + key, "(a value over several lines)");
            continue;
        }
        arguments << QStringLiteral("-c")
                  << (QStringLiteral("mcp_servers.") + *server + QLatin1Char('.') + key + QLatin1Char('=') + value);
    }
    return arguments;
}

QStringList CodexCLIAdapter::fixedCandidates()
{
    QStringList candidates = {QStringLiteral("/opt/homebrew/bin/codex"), QStringLiteral("/usr/local/bin/codex")};
    const QString home = qEnvironmentVariable("HOME");
    if (qEnvironmentVariableIsSet("HOME")) {
        candidates.append(home + QStringLiteral("/.cargo/bin/codex"));
        candidates.append(home + QStringLiteral("/.local/bin/codex"));
    }
    return candidates;
}

QCoro::Task<std::optional<QString>> CodexCLIAdapter::findOnPath()
{
    co_return co_await AgentLookup::which(QStringLiteral("codex"));
}

QCoro::Task<std::optional<QString>> CodexCLIAdapter::probeVersion(QString path)
{
    co_return co_await AgentLookup::probeVersion(std::move(path));
}

QCoro::Task<std::optional<DiscoveredAgent>> CodexCLIAdapter::discover()
{
    QStringList candidates = fixedCandidates();
    if (const auto onPath = co_await findOnPath())
        candidates.prepend(*onPath);
    for (const QString& candidate : std::as_const(candidates)) {
        const QFileInfo file(candidate);
        if (!file.isFile() || !file.isExecutable())
            continue;
        auto version = co_await probeVersion(candidate);
        co_return DiscoveredAgent{kProvider, candidate, std::move(version)};
    }
    co_return std::nullopt;
}

} // namespace quillmar::codex
