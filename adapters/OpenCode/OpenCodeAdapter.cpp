/*
 * Runs the OpenCode server as a child process on the loopback address and drives it over HTTP.
 * `start` writes the folder's permission configuration, launches the server and leaves the rest to
 * a detached thread, which waits for the port, the health check and the agents' rules before it
 * opens the event stream and a session. Event lines are translated into worker events and pending
 * approvals, and the decisions on those go back as further requests. Requests run on a thread of
 * their own while the caller blocks, and `m_mutex` guards the state these threads share. When the
 * process is gone, `exited` restores the folder's configuration.
 */
#include "adapters/OpenCode/OpenCodeAdapter.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Http/HttpClient.h"
#include "adapters/Framework/AgentLookup.h"
#include "adapters/Framework/JsonLine.h"
#include "adapters/OpenCode/OpenCodeConfig.h"
#include "adapters/OpenCode/OpenCodeLogging.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <qcorotask.h>

#include <csignal>
#include <condition_variable>
#include <thread>

namespace quillmar::opencode {

static_assert(adapters::AgentAdapterKind<OpenCodeAdapter>);

using adapters::AdapterError;
using Translator = OpenCodeStreamTranslator;
using namespace std::chrono_literals;

namespace {

const QString kProgram = QStringLiteral("opencode");
const QRegularExpression kListening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
constexpr qsizetype kLoggedCharacters = 120;

// Applied to the session ID, which becomes part of request paths. The empty string and "a/b" do
// not match, so an ID cannot add a path segment of its own.
bool isSafeID(const QString& id)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_]+$"));
    return safe.match(id).hasMatch();
}

// A server's answer for the log: its first characters, control characters escaped.
QString loggedText(const QByteArray& body)
{
    QString logged;
    for (const QChar c : text::prefixCharacters(text::fromUtf8Lossy(body), kLoggedCharacters)) {
        if (text::isControl(c))
            logged += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            logged += c;
    }
    return logged;
}

// Four 32-bit words from the system's generator are 16 bytes, or 32 hex digits. Hex needs no
// quoting in the environment or in the authorization header.
QString freshPassword()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

} // namespace

// Requests and the event stream, on a thread of their own with an event loop: a response is
// read on the thread that opened it.
class OpenCodeAdapter::Http {
public:
    // Any status the server sends is an answer, even a refusal, so callers have to compare
    // `status` themselves. Only a request that fails to get an answer throws.
    struct Answer {
        int status = 0;
        QByteArray body;
    };

    Http()
    {
        m_thread.setObjectName(QStringLiteral("opencode-http"));
        m_context = new QObject;
        // Jobs are posted to this object and so run on the thread it lives on. It is moved before
        // the thread starts, and it is deleted through the thread's `finished` signal because it
        // belongs to that thread.
        m_context->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
    }
    ~Http()
    {
        // Open requests hold a token of this source, so they are told to stop before the loop is
        // told to quit.
        m_cancel.cancel();
        m_thread.quit();
        if (QThread::currentThread() != &m_thread)
            m_thread.wait();
    }

    // Has to run before the first `request`, which would otherwise build an address without a
    // host. Basic authorization is the base64 of "opencode:" followed by the password given to the
    // server at launch.
    void setServer(quint16 port, const QString& password)
    {
        const std::lock_guard lock(m_mutex);
        m_base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        m_authorization = "Basic " + QByteArray("opencode:" + password.toUtf8()).toBase64();
    }

    // Copies the address and the authorization under the lock, so the finished request can be sent
    // from any thread without it. Without a `body` neither content nor a content type is set, as
    // for the abort request.
    [[nodiscard]] http::HttpClientRequest request(const QByteArray& method, const QString& path,
                                                  std::optional<QJsonObject> body, std::chrono::milliseconds timeout) const
    {
        const std::lock_guard lock(m_mutex);
        http::HttpClientRequest request;
        request.method = method;
        request.url = QUrl(m_base + path);
        request.headers.append(http::HttpHeader{"Authorization", m_authorization});
        if (body) {
            request.headers.append(http::HttpHeader{"Content-Type", "application/json"});
            request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
        }
        request.transferTimeout = timeout;
        return request;
    }

    // Sends the request and reads the whole answer; throws `OpenCodeServerError` (transport).
    Answer call(const http::HttpClientRequest& request)
    {
        const async::CancellationToken token = m_cancel.token();
        // Blocking here on the thread that does the work would stop the very loop the answer
        // needs, so a nested event loop is run instead.
        if (QThread::currentThread() == &m_thread)
            return QCoro::waitFor(perform(request, token));
        // Shared by the blocked caller and the job on the other thread; the shared pointer keeps
        // it alive until both have let go.
        struct Outcome {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<Answer> answer;
            std::exception_ptr error;
            bool finished = false;
        };
        auto outcome = std::make_shared<Outcome>();
        // Only the first call counts. A later one finds `finished` set and leaves the stored
        // answer or error alone.
        const auto settle = [outcome](std::optional<Answer> answer, std::exception_ptr error) {
            const std::lock_guard lock(outcome->mutex);
            if (outcome->finished)
                return;
            outcome->answer = std::move(answer);
            outcome->error = error;
            outcome->finished = true;
            outcome->done.notify_all();
        };
        // Settled as dropped when the thread has gone and the job with it.
        auto dropped = std::shared_ptr<void>(nullptr, [settle](void*) {
            settle(std::nullopt, std::make_exception_ptr(OpenCodeServerError(OpenCodeServerErrorCode::transport,
                                                                             QStringLiteral("The request was dropped."))));
        });
        QMetaObject::invokeMethod(
            m_context,
            [settle, dropped, request, token]() mutable {
                // The coroutine takes what it needs as parameters because those are copied into
                // its frame. Captures would live in the lambda object, which is gone once the
                // coroutine first suspends.
                [](auto settle, std::shared_ptr<void> dropped, http::HttpClientRequest request,
                   async::CancellationToken token) -> QCoro::Task<> {
                    std::optional<Answer> answer;
                    std::exception_ptr error;
                    try {
                        answer = co_await perform(request, token);
                    } catch (...) {
                        // An exception cannot cross threads by itself, so it is stored here and
                        // thrown again on the caller's thread.
                        error = std::current_exception();
                    }
                    settle(std::move(answer), error);
                    (void)dropped;
                }(settle, std::move(dropped), request, token);
            },
            Qt::QueuedConnection);
        std::unique_lock lock(outcome->mutex);
        // The predicate covers an answer that arrives before the wait begins, as well as spurious
        // wakeups.
        outcome->done.wait(lock, [&] { return outcome->finished; });
        if (outcome->error)
            std::rethrow_exception(outcome->error);
        return *outcome->answer;
    }

    // Reads the event stream on the thread: each line to `onLine`, then `onEnd` with why.
    void openEvents(const http::HttpClientRequest& request, std::function<void(const QByteArray&)> onLine,
                    std::function<void(const QString&)> onEnd)
    {
        // Returns at once. Both callbacks run on this object's thread, so a slow one also delays
        // the other requests handled there.
        const async::CancellationToken token = m_cancel.token();
        QMetaObject::invokeMethod(
            m_context,
            [request, token, onLine = std::move(onLine), onEnd = std::move(onEnd)] {
                readEvents(request, token, onLine, onEnd);
            },
            Qt::QueuedConnection);
    }

    // Nothing replaces the source afterwards, so requests made later carry a token of the same
    // cancelled source.
    void cancel() { m_cancel.cancel(); }

private:
    // Turns any `Error` from opening or reading into a transport error that keeps its message, so
    // callers meet one error type for a failed connection. Other exceptions pass through.
    static QCoro::Task<Answer> perform(http::HttpClientRequest request, async::CancellationToken token)
    {
        QString failure;
        try {
            http::HttpResponse response = co_await http::HttpClient::open(std::move(request), token);
            Answer answer;
            answer.status = response.status();
            answer.body = co_await response.readAll();
            co_return answer;
        } catch (const Error& error) {
            failure = error.message();
        }
        throw OpenCodeServerError(OpenCodeServerErrorCode::transport, failure);
    }

    static QCoro::Task<> readEvents(http::HttpClientRequest request, async::CancellationToken token,
                                    std::function<void(const QByteArray&)> onLine,
                                    std::function<void(const QString&)> onEnd)
    {
        // Stands when the server closes the stream in the ordinary way. A refusal or a failure
        // replaces it, and each of these paths arrives at the single `onEnd` call.
        QString reason = QStringLiteral("the event stream ended");
        try {
            http::HttpResponse response = co_await http::HttpClient::open(std::move(request), token);
            if (response.status() != 200) {
                reason = QStringLiteral("the event stream was refused with status %1").arg(response.status());
            } else {
                while (const auto line = co_await response.nextLine(http::kMaxLineBytes, http::LongLine::cut))
                    onLine(*line);
            }
        } catch (const Error& error) {
            reason = u"the event stream failed: " + error.message();
        } catch (...) {
            reason = QStringLiteral("the event stream failed");
        }
        onEnd(reason);
    }

    QThread m_thread;
    QObject* m_context = nullptr;
    async::CancellationSource m_cancel;
    // Guards the address and the authorization, which the bootstrap thread writes and other
    // callers of `request` read.
    mutable std::mutex m_mutex;
    QString m_base;
    QByteArray m_authorization;
};

// The adapter has to be held by a shared pointer from the beginning, because `start` and
// `bootstrap` call `shared_from_this`.
std::shared_ptr<OpenCodeAdapter> OpenCodeAdapter::create(std::optional<QString> executableOverride, Timing timing,
                                                         const Clock& clock,
                                                         adapters::AgentProcessSettings processSettings)
{
    return std::shared_ptr<OpenCodeAdapter>(
        new OpenCodeAdapter(std::move(executableOverride), timing, clock, std::move(processSettings)));
}

OpenCodeAdapter::OpenCodeAdapter(std::optional<QString> executableOverride, Timing timing, const Clock& clock,
                                 adapters::AgentProcessSettings processSettings)
    : ProcessAgentAdapter(clock, std::move(processSettings), lcOpenCodeAdapter, "opencode serve"),
      m_executableOverride(std::move(executableOverride)), m_timing(timing), m_http(std::make_shared<Http>()),
      m_recordsFolder(OpenCodeConfig::defaultRecordsFolder())
{
}

// The event stream's callbacks hold only weak pointers, so an open stream does not prevent this
// from running. Cancelling ends that stream, and finishing the events tells their readers that no
// more will come.
OpenCodeAdapter::~OpenCodeAdapter()
{
    m_http->cancel();
    m_events->finish();
}

// Set this before `start`. The folder is read there to write the configuration's record and again
// in `exited` to restore from it, and both have to name the same place.
void OpenCodeAdapter::setRecordsFolder(QString folder)
{
    const std::lock_guard lock(m_mutex);
    m_recordsFolder = std::move(folder);
}

// The tap receives each non-empty data payload before it is translated, on the HTTP thread.
void OpenCodeAdapter::setEventTap(std::function<void(const QByteArray&)> tap)
{
    const std::lock_guard lock(m_mutex);
    m_eventTap = std::move(tap);
}

RuntimeManifest OpenCodeAdapter::manifest() const
{
    return adapters::codingManifest(
        kManifestID, QStringLiteral("OpenCode"), kProvider, QStringLiteral("OpenCode"), QUrl(kHomepage),
        discoveredVersion(),
        {RuntimeCapability::approvals, RuntimeCapability::streaming, RuntimeCapability::usage,
         RuntimeCapability::tools, RuntimeCapability::commands},
        {RuntimeProtocolDescriptor{QStringLiteral("opencode-server"), QStringLiteral("1"), QStringLiteral("http")}});
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>> OpenCodeAdapter::discover()
{
    const auto path = co_await adapters::AgentLookup::locate(kProgram);
    if (!path)
        co_return std::nullopt;
    auto version = co_await adapters::AgentLookup::probeVersion(*path);
    co_return adapters::DiscoveredAgent{kProvider, *path, std::move(version)};
}

std::optional<QString> OpenCodeAdapter::detectBackend(const QString& folder)
{
    return OpenCodeConfig::detectBackend(folder);
}

// Reports where the folder's own configuration names plugins or MCP servers, or holds plugin
// files. `start` refuses to launch when the list is not empty, and puts its entries into the
// message.
QStringList OpenCodeAdapter::folderCodeAtStart(const QString& folder)
{
    QStringList found;
    const QDir root(folder);
    for (const QString& relative : {QStringLiteral("opencode.json"), QStringLiteral("opencode.jsonc"),
                                    QStringLiteral(".opencode/opencode.json"), QStringLiteral(".opencode/opencode.jsonc")}) {
        QFile file(root.filePath(relative));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.read(OpenCodeConfig::kMaxFileBytes + 1);
        const auto config = adapters::jsonObjectOfLine(bytes);
        // In a file that parses, a member that is missing, null, {} or [] does not count: {"mcp":
        // {}} adds nothing, while {"mcp": {"a": {}}} in opencode.json adds `opencode.json: "mcp"`.
        // In the text case the quoted word counts wherever it stands, even inside a comment.
        for (const QString& member : {QStringLiteral("plugin"), QStringLiteral("mcp")}) {
            // A file that does not parse (comments) is judged on its text.
            const bool named = config ? !config->value(member).isUndefined() && !config->value(member).isNull()
                                            && config->value(member) != QJsonValue(QJsonObject{})
                                            && config->value(member) != QJsonValue(QJsonArray{})
                                      : bytes.contains(QByteArray('"' + member.toUtf8() + '"'));
            if (named)
                found.append(relative + u": \"" + member + u'"');
        }
    }
    // An empty folder is accepted, but a single hidden entry is enough for it to be listed.
    for (const QString& relative : {QStringLiteral(".opencode/plugin"), QStringLiteral(".opencode/plugins")}) {
        if (QFileInfo(root.filePath(relative)).isDir()
            && !QDir(root.filePath(relative)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            found.append(relative);
    }
    return found;
}

// Collects each rule that would let an agent act without a question. Later rules are taken to
// override earlier ones, so only those after the last catch-all "ask" matter. With allow-all,
// ask-all, then allow "bash" for "ls", `last` is 1: the first rule is overridden and the third is
// reported.
QStringList OpenCodeAdapter::unaskedRules(const QJsonValue& agents, const QString& toolOutputPattern)
{
    QStringList found;
    if (!agents.isArray())
        return {QStringLiteral("the agent list is not a list")};
    const QJsonObject askAll{{QStringLiteral("permission"), QStringLiteral("*")},
                             {QStringLiteral("pattern"), QStringLiteral("*")},
                             {QStringLiteral("action"), QStringLiteral("ask")}};
    for (const QJsonValue& agentValue : agents.toArray()) {
        const QJsonObject agent = agentValue.toObject();
        const QString name = agent.value(QStringLiteral("name")).toString();
        const QJsonArray rules = agent.value(QStringLiteral("permission")).toArray();
        qsizetype last = -1;
        for (qsizetype i = 0; i < rules.size(); ++i) {
            // The whole object has to be equal, so a rule with an additional member does not count
            // as the catch-all.
            if (rules[i].toObject() == askAll)
                last = i;
        }
        if (last < 0) {
            found.append(u"agent \"" + name + u"\" has no catch-all \"ask\" rule");
            continue;
        }
        for (qsizetype i = last + 1; i < rules.size(); ++i) {
            const QJsonObject rule = rules[i].toObject();
            // Rules that do not allow, such as "ask" or "deny", cannot skip the question and are
            // passed over.
            if (rule.value(QStringLiteral("action")).toString() != u"allow")
                continue;
            const QString permission = rule.value(QStringLiteral("permission")).toString();
            const QString pattern = rule.value(QStringLiteral("pattern")).toString();
            // The one exception is access to the server's tool output folder, and only when the
            // pattern is exactly the expected one.
            if (permission == u"external_directory" && pattern == toolOutputPattern)
                continue;
            found.append(u"agent \"" + name + u"\" allows \"" + permission + u"\" for \"" + pattern + u'"');
        }
    }
    return found;
}

// Returns once the process is launched, not when it is ready; readiness is followed up in
// `bootstrap`. It throws when the program is not found, when the folder is refused and when the
// launch fails.
QCoro::Task<> OpenCodeAdapter::start(Worker worker, QString folder)
{
    QMap<QString, QString> environment;
    QString records;
    {
        const std::lock_guard lock(m_mutex);
        m_worker = std::move(worker);
        environment = m_extraEnvironment;
        records = m_recordsFolder;
    }
    QString executable;
    if (m_executableOverride) {
        executable = *m_executableOverride;
    } else {
        const auto found = co_await adapters::AgentLookup::locate(kProgram);
        if (!found)
            throw AdapterError::binaryNotFound(kProvider);
        executable = *found;
        auto version = co_await adapters::AgentLookup::probeVersion(executable);
        // Taken only after the probe, so the mutex is not held while the coroutine is suspended.
        const std::lock_guard lock(m_mutex);
        m_discoveredVersion = std::move(version);
    }

    // Checked before anything is written, so a refused folder keeps its files as they were.
    if (const QStringList code = folderCodeAtStart(folder); !code.isEmpty()) {
        throw OpenCodeServerError(OpenCodeServerErrorCode::refused,
                                  u"OpenCode was not started: the folder's configuration names code that would run at "
                                  u"its start (" + code.join(QStringLiteral(", ")) + u").");
    }
    OpenCodeConfig::writePermissionConfig(folder, records);
    {
        const std::lock_guard lock(m_mutex);
        // Set only once the configuration has been written. From here on `exited` has to run,
        // since it is what restores the folder.
        m_rulesHeld = true;
        m_folder = folder;
    }

    const QString password = freshPassword();
    const QString home = environment.value(QStringLiteral("HOME"), qEnvironmentVariable("HOME"));
    const QString dataHome = environment.value(QStringLiteral("XDG_DATA_HOME"),
                                               qEnvironmentVariable("XDG_DATA_HOME", home + QStringLiteral("/.local/share")));
    // This asks for every permission. `checkAgents` later verifies that the running server took it
    // up. Both values go into the local copy, so `m_extraEnvironment` never receives the password.
    environment.insert(QStringLiteral("OPENCODE_PERMISSION"), QStringLiteral("{\"*\":\"ask\"}"));
    environment.insert(QStringLiteral("OPENCODE_SERVER_PASSWORD"), password);
    {
        const std::lock_guard lock(m_mutex);
        // Compared for equality with the server's own rule, so it has to be derived from the same
        // environment that the server is given.
        m_toolOutputPattern = dataHome + QStringLiteral("/opencode/tool-output/*");
        m_serverPassword = password;
    }

    adapters::AgentLaunch launch;
    launch.executable = executable;
    // Port 0 leaves the choice open, so the real number is known only from the line the server
    // prints, which `receiveLine` reads.
    launch.arguments = {QStringLiteral("serve"), QStringLiteral("--port"), QStringLiteral("0"),
                        QStringLiteral("--hostname"), QStringLiteral("127.0.0.1")};
    launch.workingDirectory = folder;
    launch.extraEnvironment = environment;
    if (!launchAgent(launch)) {
        // No process came up whose end could trigger the clean-up, so it is called here to restore
        // the configuration just written.
        exited();
        throw AdapterError::spawnFailed();
    }
    // `bootstrap` blocks on waits and requests, so it gets its own thread. The captured pointer
    // keeps the adapter alive until it returns.
    std::thread([self = std::static_pointer_cast<OpenCodeAdapter>(shared_from_this())] { self->bootstrap(); }).detach();
}

// Looks through the server's output for its port. The first match is kept and wakes `bootstrap`;
// later matches change nothing.
void OpenCodeAdapter::receiveLine(const QByteArray& line)
{
    const auto match = kListening.match(text::fromUtf8Lossy(line));
    if (!match.hasMatch())
        return;
    const std::lock_guard lock(m_mutex);
    if (!m_port) {
        m_port = quint16(match.captured(1).toUInt());
        m_portChanged.notify_all();
    }
}

std::optional<quint16> OpenCodeAdapter::port() const
{
    const std::lock_guard lock(m_mutex);
    return m_port;
}

// Each step depends on the one before: the port gives the address, health shows that requests are
// answered, and the rules are checked before any prompt can be sent.
void OpenCodeAdapter::bootstrap()
{
    quint16 port = 0;
    QString password;
    {
        std::unique_lock lock(m_mutex);
        // Wakes for the port, for a detach or for the end of the process, which `exited` signals.
        // In the last two cases, and after the limit, the port usually stays unset and becomes 0,
        // which leads to `failStart`.
        m_portChanged.wait_for(lock, m_timing.readinessLimit,
                               [this] { return m_port.has_value() || m_detaching || !m_process.isRunning(); });
        port = m_port.value_or(0);
        password = m_serverPassword;
    }
    if (port == 0) {
        failStart();
        return;
    }
    m_http->setServer(port, password);
    if (!waitForHealthy() || !checkAgents()) {
        failStart();
        return;
    }
    // A strong pointer in the callbacks would keep the adapter alive for as long as the stream is
    // open.
    const std::weak_ptr<OpenCodeAdapter> weak = std::static_pointer_cast<OpenCodeAdapter>(shared_from_this());
    // Queued ahead of the session request and of any prompt, so that reading is under way by the
    // time a turn reports.
    m_http->openEvents(
        m_http->request("GET", QStringLiteral("/event"), std::nullopt, m_timing.requestTimeout),
        [weak](const QByteArray& line) {
            if (const auto adapter = weak.lock())
                adapter->receiveEventLine(line);
        },
        [weak](const QString& reason) {
            if (const auto adapter = weak.lock())
                adapter->eventStreamEnded(reason);
        });
    openSession();
}

// Polls until the server says it is healthy. The limit starts afresh here, so waiting for the port
// and for health can together take about twice `readinessLimit`. The deadline is checked only
// between attempts, and one that has begun may run past it.
bool OpenCodeAdapter::waitForHealthy()
{
    const auto deadline = std::chrono::steady_clock::now() + m_timing.readinessLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            const std::lock_guard lock(m_mutex);
            if (m_detaching)
                return false;
        }
        if (!m_process.isRunning())
            return false;
        try {
            const Http::Answer answer =
                m_http->call(m_http->request("GET", QStringLiteral("/global/health"), std::nullopt, m_timing.healthRequest));
            const auto body = adapters::jsonObjectOfLine(answer.body);
            // Only the JSON value true counts, not the text "true". A failed connection is caught
            // below and simply tried again, since the server may not be listening yet.
            if (answer.status == 200 && body && body->value(QStringLiteral("healthy")) == QJsonValue(true))
                return true;
        } catch (const Error&) {
        }
        std::this_thread::sleep_for(m_timing.healthInterval);
    }
    return false;
}

// Fails closed: a list that is refused, unreadable or of the wrong type counts as a reason to
// stop, just like a rule that allows too much.
bool OpenCodeAdapter::checkAgents()
{
    QStringList unasked;
    try {
        const Http::Answer answer =
            m_http->call(m_http->request("GET", QStringLiteral("/agent"), std::nullopt, m_timing.requestTimeout));
        QString toolOutput;
        {
            const std::lock_guard lock(m_mutex);
            toolOutput = m_toolOutputPattern;
        }
        unasked = answer.status == 200 ? unaskedRules(QJsonDocument::fromJson(answer.body).array(), toolOutput)
                                       : QStringList{QStringLiteral("the agent list was refused")};
        // `array()` turns any other document into an empty list, in which no rule would be found,
        // so the document itself has to be tested.
        if (answer.status == 200 && !QJsonDocument::fromJson(answer.body).isArray())
            unasked = {QStringLiteral("the agent list is not a list")};
    } catch (const Error& error) {
        unasked = {u"the agent list could not be read: " + error.message()};
    }
    if (unasked.isEmpty())
        return true;
    const QString message = u"OpenCode was stopped: it would act without asking (" + unasked.join(QStringLiteral("; "))
                            + u").";
    qCWarning(lcOpenCodeAdapter).noquote() << message;
    emitKind(WorkerEventKind::error(message));
    {
        const std::lock_guard lock(m_mutex);
        // Set before the process is stopped, so the flag is already up when its end is handled.
        m_crashed = true;
    }
    m_process.stop();
    return false;
}

// Ends a start that did not succeed and reports prompts that were still queued: one gives "1
// queued prompt not delivered.", two give "2 queued prompts not delivered.". During a detach it
// does nothing, since the end is then wanted.
void OpenCodeAdapter::failStart()
{
    QStringList undelivered;
    {
        const std::lock_guard lock(m_mutex);
        if (m_detaching)
            return;
        m_crashed = true;
        // Emptied under the lock, so no prompt is both reported here and sent elsewhere.
        undelivered = std::exchange(m_pendingPrompts, {});
    }
    if (const qsizetype count = undelivered.size(); count > 0) {
        emitKind(WorkerEventKind::error(QStringLiteral("Runtime exited before it was ready; ") + QString::number(count)
                                        + QStringLiteral(" queued prompt") + (count == 1 ? QString() : QStringLiteral("s"))
                                        + QStringLiteral(" not delivered.")));
    }
}

// Creates the session, then sends what was queued while the server was starting. A status other
// than 200, or an ID that is missing or has unexpected characters, ends the start.
void OpenCodeAdapter::openSession()
{
    std::optional<QString> id;
    try {
        const Http::Answer answer = m_http->call(m_http->request(
            "POST", QStringLiteral("/session"), QJsonObject{{QStringLiteral("title"), kSessionTitle}}, m_timing.requestTimeout));
        const auto body = adapters::jsonObjectOfLine(answer.body);
        const auto sessionID = body ? adapters::stringMember(*body, QStringLiteral("id")) : std::nullopt;
        if (answer.status == 200 && sessionID && isSafeID(*sessionID))
            id = sessionID;
        else
            qCWarning(lcOpenCodeAdapter).noquote() << "session refused: status" << answer.status << loggedText(answer.body);
    } catch (const Error& error) {
        qCWarning(lcOpenCodeAdapter).noquote() << "session not opened:" << error.message();
    }
    if (!id) {
        failStart();
        return;
    }
    QStringList prompts;
    {
        const std::lock_guard lock(m_mutex);
        // The ID is set and the queue emptied in one locked section, so no other holder of the
        // mutex sees an open session with prompts still waiting.
        m_sessionState.sessionID = id;
        m_conversationID = id;
        prompts = std::exchange(m_pendingPrompts, {});
    }
    // Sent in their original order and outside the lock, which `sendPrompt` takes itself. One that
    // fails is logged and does not hold back the next.
    for (const QString& prompt : std::as_const(prompts)) {
        try {
            sendPrompt(prompt);
        } catch (const Error& error) {
            qCWarning(lcOpenCodeAdapter).noquote() << "queued prompt not delivered:" << error.message();
        }
    }
}

// Blocks until the server has accepted the prompt; the results of the turn arrive later on the
// event stream.
void OpenCodeAdapter::sendPrompt(const QString& prompt)
{
    QString session;
    QMap<QString, QString> environment;
    {
        const std::lock_guard lock(m_mutex);
        session = startTurnLocked().first;
        environment = m_extraEnvironment;
        // Lets the next finish report through in `receiveEventLine`, which drops such reports when
        // no turn is running.
        m_turnRunning = true;
    }
    QJsonObject body{{QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                      {QStringLiteral("text"), prompt}}}}};
    const QString model = text::trimmed(environment.value(QStringLiteral("OPENCODE_MODEL"), qEnvironmentVariable("OPENCODE_MODEL")));
    // Split at the first slash: "a/b/c" gives provider "a" and model "b/c". With "x", "/x" or "x/"
    // one half would be missing, so no model is sent and the choice stays with the server.
    if (const qsizetype slash = model.indexOf(u'/'); slash > 0 && slash < model.size() - 1) {
        body.insert(QStringLiteral("model"), QJsonObject{{QStringLiteral("providerID"), model.left(slash)},
                                                         {QStringLiteral("modelID"), model.mid(slash + 1)}});
    }
    const auto request = m_http->request("POST", u"/session/" + session + u"/prompt_async", body, m_timing.requestTimeout);
    // Emitted before the request goes out, because events of the turn can arrive on the other
    // thread before the call returns.
    emitTaskStarted(prompt);
    const Http::Answer answer = m_http->call(request);
    if (answer.status < 200 || answer.status > 299) {
        qCWarning(lcOpenCodeAdapter).noquote() << "prompt refused: status" << answer.status << loggedText(answer.body);
        throw OpenCodeServerError(OpenCodeServerErrorCode::status,
                                  QStringLiteral("OpenCode refused the prompt with status %1.").arg(answer.status));
    }
}

// Runs on the HTTP thread. Lines without the "data:" prefix are ignored, and each data line is
// taken as a whole event: `data: {"type":"x"}` gives `{"type":"x"}`.
void OpenCodeAdapter::receiveEventLine(const QByteArray& line)
{
    if (!line.startsWith("data:"))
        return;
    const QByteArray payload = text::trimmedSpacesAndTabs(QString::fromUtf8(line.mid(5))).toUtf8();
    if (payload.isEmpty())
        return;
    std::function<void(const QByteArray&)> tap;
    {
        const std::lock_guard lock(m_mutex);
        // Copied under the lock and called outside it, so a tap that calls `setEventTap` does not
        // block on the mutex.
        tap = m_eventTap;
    }
    if (tap)
        tap(payload);
    QList<Translator::Output> outputs = translateLine<Translator>(payload, m_sessionState);
    {
        // An abort ends with two idle reports: only the first ends the turn.
        const std::lock_guard lock(m_mutex);
        outputs.removeIf([this](const Translator::Output& output) {
            const auto* event = output.as<Translator::Output::Event>();
            if (!event || !std::holds_alternative<WorkerEventKind::FinishedTask>(event->kind.value))
                return false;
            // The exchange returns the old flag. The first report finds true, is kept and clears
            // it; the second finds false and is removed.
            return !std::exchange(m_turnRunning, false);
        });
    }
    dispatchOutputs(outputs, [this](const Translator::Approval& approval) {
        // Keeps the server's own permission and session IDs under the request's ID, as
        // `resolveApproval` needs them for the address of its answer.
        m_pendingApprovals.insert(approval.request.id,
                                  PendingPermission{approval.permissionID, approval.sessionID, approval.policyInput});
    });
}

// Without the stream neither approval requests nor the ends of turns would be seen, so the server
// is not left running. If a detach is under way or the process has already ended, the closing
// stream is expected and nothing is reported.
void OpenCodeAdapter::eventStreamEnded(const QString& reason)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_detaching || !m_process.isRunning())
            return;
        m_crashed = true;
    }
    qCWarning(lcOpenCodeAdapter).noquote() << "stopping the server:" << reason;
    emitKind(WorkerEventKind::error(u"OpenCode stopped reporting: " + reason + u'.'));
    m_process.stop();
}

std::optional<adapters::PolicyInput> OpenCodeAdapter::policyInput(const QUuid& requestID) const
{
    return m_pendingApprovals.policyInput(requestID);
}

// Prompts and pauses are dealt with by `promptOrPause`; of the rest only a stop has an effect
// here.
QCoro::Task<> OpenCodeAdapter::handle(WorkerCommand command)
{
    if (co_await promptOrPause(command.kind))
        co_return;
    if (command.kind != WorkerCommand::Kind::stop)
        co_return;
    std::optional<QString> session;
    {
        // `openSession` sets the ID under the same mutex, so a stop either finds the session or
        // leaves `m_interrupted` set.
        const std::lock_guard lock(m_mutex);
        session = m_conversationID;
        if (!session)
            m_interrupted = true;
    }
    if (!session) {
        // There is no session to abort yet, so the whole process group gets the interrupt signal.
        m_process.signalGroup(SIGINT);
        co_return;
    }
    try {
        const Http::Answer answer =
            m_http->call(m_http->request("POST", u"/session/" + *session + u"/abort", std::nullopt, m_timing.requestTimeout));
        if (answer.status != 200)
            qCWarning(lcOpenCodeAdapter).noquote() << "abort refused: status" << answer.status << loggedText(answer.body);
    } catch (const Error& error) {
        qCWarning(lcOpenCodeAdapter).noquote() << "abort failed:" << error.message();
    }
}

// Taking the entry removes it, so a second decision for the same request, or one for an unknown
// ID, sends nothing. Every verdict other than approve is sent as "reject", and "once" limits the
// approval to this request.
QCoro::Task<> OpenCodeAdapter::resolveApproval(ApprovalDecision decision)
{
    const auto pending = m_pendingApprovals.take(decision.requestID);
    if (!pending)
        co_return;
    const QString response = decision.verdict == ApprovalDecision::Verdict::approve ? QStringLiteral("once")
                                                                                     : QStringLiteral("reject");
    const Http::Answer answer = m_http->call(
        m_http->request("POST", u"/session/" + pending->sessionID + u"/permissions/" + pending->permissionID,
                        QJsonObject{{QStringLiteral("response"), response}}, m_timing.requestTimeout));
    if (answer.status != 200) {
        qCWarning(lcOpenCodeAdapter).noquote() << "permission answer refused: status" << answer.status
                                               << loggedText(answer.body);
        throw OpenCodeServerError(OpenCodeServerErrorCode::status,
                                  QStringLiteral("OpenCode refused the permission answer with status %1.").arg(answer.status));
    }
}

// Requests are cancelled last. Doing it first would end the event stream while the process may
// still run, which `eventStreamEnded` reports as an error unless a detach is under way.
QCoro::Task<> OpenCodeAdapter::stop()
{
    co_await ProcessAgentAdapter::stop();
    m_http->cancel();
}

// Clears up after the process, or after a launch that failed. Open approvals are dropped because
// no server is left to answer.
void OpenCodeAdapter::exited()
{
    (void)m_pendingApprovals.takeAll();
    std::optional<QString> folder;
    QString records;
    {
        const std::lock_guard lock(m_mutex);
        // The exchange lets only one call restore the configuration, even if this runs twice.
        if (std::exchange(m_rulesHeld, false))
            folder = m_folder;
        records = m_recordsFolder;
        // Wakes a `bootstrap` still waiting for the port, which would otherwise sit out its whole
        // limit.
        m_portChanged.notify_all();
    }
    // Tells requests still in progress to stop, so their blocked callers need not wait for a
    // timeout.
    m_http->cancel();
    if (folder)
        OpenCodeConfig::restorePermissionConfig(*folder, records);
}

} // namespace quillmar::opencode
