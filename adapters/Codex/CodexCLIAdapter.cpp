/*
 * Runs codex as a child process in "app-server" mode and talks JSON-RPC with it, one message a
 * line. start() finds the binary, prepares its arguments and environment, launches it and sends
 * "initialize"; the reply makes openThread() ask for a thread, and the reply to that gives the
 * conversation id which turns need. Every line received passes first through handleResponse(),
 * which keeps the handshake and turn state, and then through the translator, whose events and
 * approvals are dispatched. State shared between these steps is guarded by m_mutex, which is
 * released before anything is written to the process.
 */
#include "adapters/Codex/CodexCLIAdapter.h"

#include "adapters/ACP/JsonRpc.h"
#include "adapters/Codex/CodexLogging.h"
#include "adapters/Framework/AgentLookup.h"
#include "adapters/Framework/JsonLine.h"
#include "models/Coding/Text.h"
#include "models/Workers/ModelCallTrouble.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <tuple>

namespace quillmar::codex {

// Stops the build here, with a readable cause, when the class no longer meets what the framework
// asks of an adapter.
static_assert(adapters::AgentAdapterKind<CodexCLIAdapter>);

using adapters::AdapterError;
using adapters::AgentLookup;
using adapters::DiscoveredAgent;
using Translator = CodexStreamTranslator;

namespace {

// handleResponse() recognises the two handshake replies by these ids alone. No other request may
// use 0 or 1, or its reply would open a second thread or be read for a conversation id.
constexpr qint64 kInitializeID = 0;
constexpr qint64 kThreadStartID = 1;
const QString kServerTablePrefix = QStringLiteral("[mcp_servers.");

using namespace acp::jsonrpc;

// Names that pass can stand unquoted in a dotted key such as "mcp_servers.docs.command". An empty
// text, a dot, a quote or a space makes a name fail.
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
    // An odd number of triple quotes means one is still open: a value of """abc counts 1 and goes
    // on, """abc""" counts 2 and ends on its line.
    return value.count(QStringLiteral("\"\"\"")) % 2 != 0 || value.count(QStringLiteral("'''")) % 2 != 0;
}

// The provider id of the configuration written for a base URL.
const QString kProviderID = QStringLiteral("quillmar");
const QString kBaseURLVariable = QStringLiteral("OPENAI_BASE_URL");
const QString kKeyVariable = QStringLiteral("OPENAI_API_KEY");
const QString kModelVariable = QStringLiteral("OPENAI_MODEL");

// A TOML basic string: backslash, quote and control characters escaped.
QString tomlString(const QString& value)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar character : value) {
        if (character == u'\\' || character == u'"') {
            quoted += u'\\';
            quoted += character;
        } else if (character.unicode() < 0x20 || character.unicode() == 0x7f) {
            quoted += QStringLiteral("\\u%1").arg(character.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            quoted += character;
        }
    }
    return quoted + u'"';
}

// The variable as codex will see it: the launch's entry, else this process's own.
QString launchValue(const QMap<QString, QString>& environment, const QString& name)
{
    // An entry that is present but empty still hides this process's own variable; the result is
    // then empty.
    const auto entry = environment.constFind(name);
    if (entry != environment.cend())
        return text::trimmed(*entry);
    return text::trimmed(qEnvironmentVariable(name.toLatin1().constData()));
}

void logLeftOut(const QString& name, const char* reason)
{
    // The name only: the table may carry credentials.
    qCWarning(lcCodexAdapter) << "mcp: left out" << name << reason;
}

} // namespace

std::shared_ptr<CodexCLIAdapter> CodexCLIAdapter::create(const Clock& clock,
                                                         adapters::AgentProcessSettings processSettings)
{
    return std::shared_ptr<CodexCLIAdapter>(new CodexCLIAdapter(clock, processSettings));
}

CodexCLIAdapter::CodexCLIAdapter(const Clock& clock, adapters::AgentProcessSettings processSettings)
    : ProcessAgentAdapter(clock, std::move(processSettings), lcCodexAdapter, "app-server")
{
}

CodexCLIAdapter::~CodexCLIAdapter() { m_events->finish(); }

RuntimeManifest CodexCLIAdapter::manifest() const
{
    return adapters::codingManifest(
        kManifestID, QStringLiteral("Codex CLI"), kProvider, QStringLiteral("OpenAI"), QUrl(kHomepage),
        discoveredVersion(),
        {RuntimeCapability::approvals, RuntimeCapability::streaming, RuntimeCapability::usage,
         RuntimeCapability::context, RuntimeCapability::tools, RuntimeCapability::commands},
        {RuntimeProtocolDescriptor{QStringLiteral("codex-app-server"), QStringLiteral("2"), QStringLiteral("stdio")}});
}

// The parameters are taken by value because the coroutine goes on after the caller's expression
// has ended. It throws an AdapterError when no binary is found, the codex home cannot be written
// or the launch fails. It finishes once "initialize" is written, without waiting for the reply.
QCoro::Task<> CodexCLIAdapter::start(Worker worker, QString folder)
{
    {
        const std::lock_guard lock(m_mutex);
        m_worker = std::move(worker);
    }
    // Awaited between the two locked blocks: a mutex held over a suspension would block everyone
    // else who needs it until the search is done.
    const auto discovered = co_await discover();
    if (!discovered)
        throw AdapterError::binaryNotFound(kProvider);

    adapters::AgentLaunch launch;
    {
        const std::lock_guard lock(m_mutex);
        m_discoveredVersion = discovered->version;
        m_workingDirectoryPath = folder;
        MCPOverrides overrides = mcpOverrides(folder, m_admittedMCPServers);
        launch.arguments = QStringList{QStringLiteral("app-server")} + overrides.arguments;
        launch.extraEnvironment = m_extraEnvironment;
        // These entries go in before prepareCodexHome() is called, which must read the variables
        // from the environment codex will really get.
        for (auto entry = overrides.environment.cbegin(); entry != overrides.environment.cend(); ++entry)
            launch.extraEnvironment.insert(entry.key(), entry.value());
        // Without its own home codex would take the user's provider and never the base URL.
        if (!prepareCodexHome(launch.extraEnvironment))
            throw AdapterError::spawnFailed();
    }
    launch.executable = discovered->executablePath;
    launch.workingDirectory = folder;
    if (!launchAgent(launch))
        throw AdapterError::spawnFailed();

    // Has to be the first message on the connection; everything after it is driven by the replies,
    // in handleResponse().
    writeJson(QJsonObject{{kId, kInitializeID},
                          {kMethod, QStringLiteral("initialize")},
                          {kParams, QJsonObject{{QStringLiteral("clientInfo"), clientInfo()}}}});
}

void CodexCLIAdapter::setReconnectLimit(int limit)
{
    const std::lock_guard lock(m_mutex);
    // Zero or a negative limit becomes 1, which ends the turn at the first counted wait.
    m_reconnectLimit = std::max(1, limit);
}

// Gives codex a configuration folder of its own when a usable base URL is set. Without one it
// returns true and leaves the environment untouched, so codex uses the user's own home. False
// means that the folder or the file could not be made. start() calls it with m_mutex held, so it
// must not take that lock itself.
bool CodexCLIAdapter::prepareCodexHome(QMap<QString, QString>& environment)
{
    QMap<QString, QString> seen;
    for (const QString& name : {kBaseURLVariable, kKeyVariable, kModelVariable})
        seen.insert(name, launchValue(environment, name));
    const std::optional<QString> config = providerConfig(seen);
    if (!config)
        return true;
    // Held in a member because QTemporaryDir deletes the folder when it is destroyed, and codex
    // needs it for as long as it runs. A later start uses the same folder again.
    if (!m_codexHome)
        m_codexHome = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillmar-codex-XXXXXX"));
    if (!m_codexHome->isValid()) {
        qCWarning(lcCodexAdapter) << "codex home: cannot make a folder:" << m_codexHome->errorString();
        return false;
    }
    // QSaveFile puts the file in place only on commit(), so a failed write leaves no half-written
    // configuration behind.
    QSaveFile file(m_codexHome->filePath(QStringLiteral("config.toml")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config->toUtf8()) < 0 || !file.commit()) {
        qCWarning(lcCodexAdapter) << "codex home: cannot write its configuration:" << file.errorString();
        return false;
    }
    // Set last, so that codex is never pointed at a folder without its configuration.
    environment.insert(QStringLiteral("CODEX_HOME"), m_codexHome->path());
    return true;
}

// Builds the text of config.toml, or nothing when the base URL is missing or unusable. The scheme
// must be spelled out: "localhost:8080/v1" parses with "localhost" as its scheme and no host, and
// is refused.
std::optional<QString> CodexCLIAdapter::providerConfig(const QMap<QString, QString>& environment)
{
    const QString baseURL = text::trimmed(environment.value(kBaseURLVariable));
    const QUrl url(baseURL, QUrl::StrictMode);
    if (baseURL.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (url.scheme() != u"http" && url.scheme() != u"https"))
        return std::nullopt;
    QString config;
    // The model and provider keys must come before the table below: in TOML a key after a table
    // header belongs to that table.
    const QString model = text::trimmed(environment.value(kModelVariable));
    if (!model.isEmpty())
        config += u"model = " + tomlString(model) + u'\n';
    config += u"model_provider = " + tomlString(kProviderID) + u"\n\n";
    config += u"[model_providers." + kProviderID + u"]\n";
    config += QStringLiteral("name = \"OpenAI-compatible server\"\n");
    config += u"base_url = " + tomlString(baseURL) + u'\n';
    // The key stays in the environment; the file only names its variable.
    if (!text::trimmed(environment.value(kKeyVariable)).isEmpty())
        config += u"env_key = " + tomlString(kKeyVariable) + u'\n';
    config += QStringLiteral("wire_api = \"responses\"\n"
                             "request_max_retries = 4\n"
                             "stream_max_retries = 5\n"
                             "supports_websockets = false\n");
    return config;
}

// Counts the waits codex announces without an end, and interrupts the turn when the limit is
// reached. With a limit of 3 the first two return early; the third records the reason and sends
// "turn/interrupt". A "turn/started" message sets the count back to 0.
void CodexCLIAdapter::countReconnect(const QJsonObject& params)
{
    const QJsonValue willRetry = params.value(QStringLiteral("willRetry"));
    if (!willRetry.isBool() || !willRetry.toBool())
        return;
    const QJsonObject error = params.value(QStringLiteral("error")).toObject();
    // A counted attempt ("Reconnecting... 2/5") is one of codex's own retries, which end by
    // themselves; only the open-ended wait is counted here.
    static const QRegularExpression counted(QStringLiteral("\\d+\\s*/\\s*\\d+"));
    if (counted.match(error.value(QStringLiteral("message")).toString()).hasMatch())
        return;
    std::optional<int> status;
    const QJsonObject info = error.value(QStringLiteral("codexErrorInfo")).toObject();
    // The status sits one level down, under a key that differs with the kind of error, so each
    // entry is looked into whatever its name. If the info is no object the loop does not run and
    // the reason is made without a status.
    for (auto entry = info.constBegin(); entry != info.constEnd(); ++entry) {
        const QJsonValue code = entry->toObject().value(QStringLiteral("httpStatusCode"));
        if (code.isDouble())
            status = code.toInt();
    }
    QString reason = ModelCallTrouble::reason(status);
    const QString details = text::trimmed(error.value(QStringLiteral("additionalDetails")).toString());
    if (!details.isEmpty())
        reason += u" (" + details + u')';

    QString threadID;
    QString turnID;
    qint64 id = 0;
    {
        const std::lock_guard lock(m_mutex);
        // The order of the tests matters. Once a reason is set nothing more is counted, so a turn
        // is interrupted once. The count rises before the ids are checked, so waits without a
        // known turn count too, and the next one with a turn may end it at once.
        if (m_gaveUpReason || ++m_reconnects < m_reconnectLimit || !m_conversationID || !m_currentTurnID)
            return;
        // Recorded before the interrupt is written, since receiveLine() needs it when the end of
        // the turn comes back.
        m_gaveUpReason = reason;
        threadID = *m_conversationID;
        turnID = *m_currentTurnID;
        id = m_nextRequestID++;
    }
    qCInfo(lcCodexAdapter) << "turn: ending it after" << m_reconnectLimit << "waits on the model server";
    const QJsonObject interrupt{{QStringLiteral("threadId"), threadID}, {QStringLiteral("turnId"), turnID}};
    try {
        writeJson(QJsonObject{{kId, id}, {kMethod, QStringLiteral("turn/interrupt")}, {kParams, interrupt}});
    } catch (const AdapterError&) {
        // The exit that follows ends the turn.
    }
}

// handleResponse() must run before the reason is read: on "turn/started" it clears the old one,
// which would otherwise be put on the new turn's end. Lines that arrive when the adapter is no
// longer attached are dropped.
void CodexCLIAdapter::receiveLine(const QByteArray& line)
{
    if (!isAttached())
        return;
    handleResponse(line);
    QList<Translator::Output> outputs = translateLine<Translator>(line, m_sessionState);
    std::optional<QString> gaveUp;
    {
        const std::lock_guard lock(m_mutex);
        gaveUp = m_gaveUpReason;
    }
    if (gaveUp) {
        // The turn the adapter interrupted ends with why, not as the user's interrupt.
        for (Translator::Output& output : outputs) {
            const auto* event = output.as<Translator::Output::Event>();
            if (event && event->kind.is<WorkerEventKind::FinishedTask>())
                output = Translator::Output::event(
                    WorkerEventKind::finishedTask(false, *gaveUp, std::nullopt, std::nullopt, true));
        }
    }
    // The JSON-RPC id is kept under the approval's own id, because resolveApproval() gets the
    // latter and has to answer with the former.
    dispatchOutputs(outputs, [this](const Translator::Approval& approval) {
        m_pendingApprovals.insert(approval.request.id,
                                  PendingApproval{approval.rpcID, approval.method, approval.policyInput});
    });
}

// A message with a method comes from codex on its own account, as a notification or a request; one
// without is the reply to a request sent from here. Replies to "turn/start" and "turn/interrupt"
// need nothing done in this method. A line that is no JSON object is ignored.
void CodexCLIAdapter::handleResponse(const QByteArray& line)
{
    const auto message = adapters::jsonObjectOfLine(line);
    if (!message)
        return;
    if (message->contains(kMethod)) {
        const QJsonValue method = message->value(kMethod);
        if (method.toString() == u"turn/started") {
            const QJsonValue turnID =
                message->value(kParams).toObject().value(QStringLiteral("turn")).toObject().value(kId);
            const std::lock_guard lock(m_mutex);
            // A message without a string id leaves the former turn id in place, while the count
            // and reason below are reset all the same.
            if (turnID.isString())
                m_currentTurnID = turnID.toString();
            m_reconnects = 0;
            m_gaveUpReason.reset();
        } else if (method.toString() == u"error") {
            countReconnect(message->value(kParams).toObject());
        }
        // A request the system does not serve is refused at once rather than left waiting.
        const auto rpcID = acp::ACPStreamTranslator::parseRPCID(message->value(kId));
        // An id marks a request that waits for an answer; a notification has none and gets none.
        // Approval requests are left out here because resolveApproval() answers them once a
        // decision is made.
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
        // An error reply has no "result", so the chain of lookups ends in an undefined value and
        // no conversation is opened.
        const QJsonValue threadID =
            message->value(kResult).toObject().value(QStringLiteral("thread")).toObject().value(kId);
        if (threadID.isString())
            conversationOpened(threadID.toString());
    }
}

// Second step of the handshake, run on the reply to "initialize". The folder and model are copied
// under the lock so that the writing below can go on without it.
void CodexCLIAdapter::openThread()
{
    QString folder;
    QString model;
    {
        const std::lock_guard lock(m_mutex);
        m_handshakeComplete = true;
        folder = m_workingDirectoryPath.value_or(QDir::currentPath());
        // The model codex was started with: the launch's, else this process's.
        model = launchValue(m_extraEnvironment, kModelVariable);
    }
    QJsonObject params{{QStringLiteral("cwd"), folder}, {QStringLiteral("approvalPolicy"), QStringLiteral("untrusted")}};
    if (!model.isEmpty())
        params.insert(QStringLiteral("model"), model);
    try {
        // A notification, thus without an id and without a reply. It closes the handshake and has
        // to be sent before the first real request.
        writeJson(QJsonObject{{kMethod, QStringLiteral("initialized")}});
        writeJson(QJsonObject{{kId, kThreadStartID}, {kMethod, QStringLiteral("thread/start")}, {kParams, params}});
    } catch (const AdapterError&) {
        // The exit that follows reports the queued prompts.
    }
}

// Needs an open conversation, whose id startTurnLocked() hands out together with a new request id;
// that call expects m_mutex to be held.
void CodexCLIAdapter::startTurn(const QString& prompt)
{
    QString threadID;
    qint64 id = 0;
    {
        const std::lock_guard lock(m_mutex);
        std::tie(threadID, id) = startTurnLocked();
    }
    const QJsonArray input{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), prompt}}};
    const QJsonObject params{{QStringLiteral("threadId"), threadID}, {QStringLiteral("input"), input}};
    writeJson(QJsonObject{{kId, id}, {kMethod, QStringLiteral("turn/start")}, {kParams, params}});
    // Comes after the write on purpose: if writing throws, no task is reported as started.
    emitTaskStarted(prompt);
}

// promptOrPause() takes the commands it can serve; what is left is treated as an interrupt. With a
// known thread and turn that is a request to codex, otherwise a signal to its process group.
QCoro::Task<> CodexCLIAdapter::handle(WorkerCommand command)
{
    if (co_await promptOrPause(command.kind))
        co_return;

    std::optional<QString> threadID;
    std::optional<QString> turnID;
    qint64 id = 0;
    {
        const std::lock_guard lock(m_mutex);
        threadID = m_conversationID;
        turnID = m_currentTurnID;
        // Both ids are copied and the request id drawn under one lock, so they belong together.
        // m_interrupted is set before the signal goes out, so it is already there when the exit is
        // noticed.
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
    writeJson(QJsonObject{{kId, id}, {kMethod, QStringLiteral("turn/interrupt")}, {kParams, params}});
}

QCoro::Task<> CodexCLIAdapter::resolveApproval(ApprovalDecision decision)
{
    // take() removes the entry, so a second decision for the same request finds nothing and codex
    // gets one answer. An unknown id is ignored for the same reason.
    const std::optional<PendingApproval> pending = m_pendingApprovals.take(decision.requestID);
    if (!pending)
        co_return;
    // Any verdict other than approve is sent as a denial.
    const auto answer = decision.verdict == ApprovalDecision::Verdict::approve
                            ? Translator::ApprovalRPCDecision::approved
                            : Translator::ApprovalRPCDecision::denied;
    writeLine(Translator::approvalResponse(pending->rpcID, answer));
}

std::optional<adapters::PolicyInput> CodexCLIAdapter::policyInput(const QUuid& requestID) const
{
    // Finds the entry from the moment receiveLine() stores it until resolveApproval() takes it
    // out.
    return m_pendingApprovals.policyInput(requestID);
}

// Turns the server tables of the folder's .codex/config.toml into "-c" options, for admitted
// servers only. It reads line by line and is no full TOML parser: "command = "npx"" under
// [mcp_servers.docs] becomes mcp_servers.docs.command="npx". Without a readable file there are no
// overrides, whatever was admitted.
CodexCLIAdapter::MCPOverrides CodexCLIAdapter::mcpOverrides(const QString& folder, const QList<MCPServerLaunch>& admitted)
{
    QFile file(QDir(folder).filePath(QStringLiteral(".codex/config.toml")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The pointers refer into the caller's list, which must stay unchanged during the call. If an
    // id occurs twice the later entry counts.
    QHash<QString, const MCPServerLaunch*> admittedByID;
    for (const MCPServerLaunch& server : admitted)
        admittedByID.insert(server.id, &server);

    // Credentials never reach the command line, where every local user can read them: an
    // environment entry goes into codex's own environment and is named in "env_vars"
    // (codex hands exactly those on to the server); a header goes into a variable of its own
    // named in "env_http_headers". The values are the admitted ones, not the file's.
    MCPOverrides overrides;
    QMap<QString, QStringList> forwarded;
    QMap<QString, QStringList> headerPairs;
    int headerCount = 0;
    // Codex has one environment for all its servers, so a variable can hold one value. If "docs"
    // sets TOKEN to a and "wiki" wants b, the second is left out and logged; if both want a, both
    // get it. A variable not yet set here is compared with this process's own environment instead.
    const auto forward = [&](const QString& server, const QString& variable, const QString& value) {
        const auto taken = overrides.environment.constFind(variable);
        const bool clashes = taken != overrides.environment.cend()
            ? *taken != value
            : qEnvironmentVariableIsSet(variable.toLocal8Bit().constData()) && qEnvironmentVariable(variable.toLocal8Bit().constData()) != value;
        if (clashes) {
            logLeftOut(server + u".env." + variable, "(named like a variable codex already has)");
            return;
        }
        overrides.environment.insert(variable, value);
        forwarded[server].append(variable);
    };

    std::optional<QString> server;
    for (const QString& rawLine : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString line = text::trimmedSpacesAndTabs(rawLine);
        if (line.startsWith(kServerTablePrefix) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(kServerTablePrefix.size(), line.size() - kServerTablePrefix.size() - 1);
            // Reset before the checks, or the keys of a refused table would be added to the server
            // before it.
            server.reset();
            if (!isBareName(name))
                logLeftOut(name, "(not a bare server id)");
            else if (!admittedByID.contains(name))
                logLeftOut(name, "(not admitted for this worker)");
            else
                server = name;
            continue;
        }
        // A table of another kind ends the server's table; its keys are skipped until the next
        // admitted server.
        if (line.startsWith(QLatin1Char('['))) {
            server.reset();
            continue;
        }
        if (!server)
            continue;
        // The first equals sign divides the line, so a value may contain more of them, as a URL
        // with a query does.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        const QString key = text::trimmedSpacesAndTabs(line.left(equals));
        const QString value = text::trimmedSpacesAndTabs(line.mid(equals + 1));
        if (key.isEmpty() || value.isEmpty())
            continue;
        // Never null here: the server is set only after its name was found in the map.
        const MCPServerLaunch& launch = *admittedByID.value(*server);
        // From "env.TOKEN" the part after the first four characters is the variable. The value
        // written in the file is not used, only the fact that the key is there.
        if (key.startsWith(u"env.") && isBareName(key.mid(4))) {
            const QString variable = key.mid(4);
            if (!launch.environment.contains(variable))
                logLeftOut(*server + QLatin1Char('.') + key, "(no admitted value)");
            else
                forward(*server, variable, launch.environment.value(variable));
            continue;
        }
        if (key == u"env" || key == u"http_headers") {
            // Inline tables of values: only the admitted entries go on, as above.
            if (key == u"env") {
                // The inline table itself is not parsed. Its presence brings in every admitted
                // variable with a bare name, also those the file does not mention.
                for (auto it = launch.environment.cbegin(); it != launch.environment.cend(); ++it) {
                    if (isBareName(it.key()))
                        forward(*server, it.key(), it.value());
                }
                continue;
            }
            for (auto it = launch.headers.cbegin(); it != launch.headers.cend(); ++it) {
                if (!isBareName(it.key())) {
                    logLeftOut(*server + u".http_headers." + it.key(), "(not a bare header name)");
                    continue;
                }
                // The counter runs over all servers, so two servers with the same header get
                // different variables. A first header X-Key yields the pair "X-Key" =
                // "QUILLMAR_MCP_HEADER_1".
                const QString variable = QStringLiteral("QUILLMAR_MCP_HEADER_%1").arg(++headerCount);
                overrides.environment.insert(variable, it.value());
                headerPairs[*server].append(u'"' + it.key() + u"\" = \"" + variable + u'"');
            }
            continue;
        }
        if (!isBareName(key)) {
            logLeftOut(*server + QLatin1Char('.') + key, "(not a bare key)");
            continue;
        }
        // The loop sees one line at a time, so such a value would be passed on cut off.
        if (spansLines(value)) {
            logLeftOut(*server + QLatin1Char('.') + key, "(a value over several lines)");
            continue;
        }
        // The value goes on as it stands in the file, quotes included, because codex reads the
        // part after the equals sign as TOML.
        overrides.arguments << QStringLiteral("-c")
                            << (QStringLiteral("mcp_servers.") + *server + QLatin1Char('.') + key + QLatin1Char('=') + value);
    }
    // Written after the loop so that each server gets one complete list; a second option for the
    // same key would replace the first. The result looks like mcp_servers.docs.env_vars=["TOKEN",
    // "REGION"].
    for (auto it = forwarded.cbegin(); it != forwarded.cend(); ++it) {
        QStringList names;
        for (const QString& variable : it.value())
            names.append(u'"' + variable + u'"');
        // A variable named both as "env.TOKEN" and through "env" was forwarded twice with the same
        // value.
        names.removeDuplicates();
        overrides.arguments << QStringLiteral("-c")
                            << (QStringLiteral("mcp_servers.") + it.key() + u".env_vars=[" + names.join(u", ") + u']');
    }
    // The option carries header names and variable names; the header values travel in the
    // environment alone.
    for (auto it = headerPairs.cbegin(); it != headerPairs.cend(); ++it) {
        overrides.arguments << QStringLiteral("-c")
                            << (QStringLiteral("mcp_servers.") + it.key() + u".env_http_headers={ " + it.value().join(u", ") + u" }");
    }
    return overrides;
}

QStringList CodexCLIAdapter::fixedCandidates()
{
    QStringList folders = AgentLookup::standardFolders();
    // Cargo's own folder before "$HOME/.local/bin", which is the last standard folder.
    if (qEnvironmentVariableIsSet("HOME"))
        folders.insert(folders.size() - 1, qEnvironmentVariable("HOME") + QStringLiteral("/.cargo/bin"));
    QStringList candidates;
    for (const QString& folder : std::as_const(folders))
        candidates.append(folder + QStringLiteral("/codex"));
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

// The match on the PATH goes before the fixed places, and the first candidate that is an
// executable file wins. Its version is an extra: if the probe finds none, the binary is still
// taken and no further candidate is tried.
QCoro::Task<std::optional<DiscoveredAgent>> CodexCLIAdapter::discover()
{
    QStringList candidates = fixedCandidates();
    if (const auto onPath = co_await findOnPath())
        candidates.prepend(*onPath);
    // The list lives in the coroutine's frame, so the reference to the candidate stays valid while
    // the probe is awaited.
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
