#include "QuillmarCompanion/Runtime/Preview/PreviewCenter.h"

#include "QuillmarCompanion/Runtime/Preview/SocketOwnership.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Policy/PreviewSniff.h"
#include "models/Catalog/ModelCatalog.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <array>
#include <utility>

namespace quillmar::runtime {

using namespace Qt::StringLiterals;

namespace {

const QString kNoDevServer = u"No dev-server is running for this worker yet."_s;

// Never forwarded, either way; compared in lower case.
constexpr std::array<QStringView, 13> kSkippedHeaders = {
    u"host",    u"connection", u"keep-alive",        u"proxy-authenticate", u"proxy-authorization",
    u"te",      u"trailer",    u"trailers",          u"transfer-encoding",  u"upgrade",
    u"accept-encoding",        u"content-encoding",  u"content-length",
};

[[nodiscard]] bool skipped(QStringView name)
{
    const QString lower = name.toString().toLower();
    return std::find(kSkippedHeaders.cbegin(), kSkippedHeaders.cend(), lower) != kSkippedHeaders.cend();
}

// A control-sequence introducer with its parameters, intermediates and final character.
const QRegularExpression& controlSequences()
{
    static const QRegularExpression expression(u"\x1B\\[[0-9;?]*[ -/]*[@-~]"_s);
    return expression;
}

[[nodiscard]] bool isThisComputer(const QString& host)
{
    return host == u"localhost" || host == u"127.0.0.1";
}

[[nodiscard]] Payload end(const QUuid& requestID, std::optional<QString> error)
{
    return Payload::PreviewResponseEndCase{.requestID = requestID, .error = std::move(error)};
}

[[nodiscard]] QString reachText(const QString& host, int port, const QString& description)
{
    return u"Your Mac couldn't reach the dev server on "_s + host + u':' + QString::number(port) + u" — "_s
        + description;
}

} // namespace

PreviewCenter::PreviewCenter(Deps deps)
    : m_deps(std::move(deps)),
      m_socketNotice(u"preview"_s, u"no preview socket"_s, u"the preview centre's web sockets"_s)
{
}

PreviewCenter::~PreviewCenter() = default;

QCoro::Task<void> PreviewCenter::openSocket(QUuid, WorkerID, QString, StringMap, DeviceReply)
{
    m_socketNotice.note();
    co_return;
}

QCoro::Task<void> PreviewCenter::sendSocketData(QUuid, bool, QByteArray)
{
    m_socketNotice.note();
    co_return;
}

QCoro::Task<void> PreviewCenter::closeSocket(QUuid)
{
    m_socketNotice.note();
    co_return;
}

std::optional<QString> PreviewCenter::containerName(WorkerID workerID) const
{
    if (const auto found = m_previewContainerNames.constFind(workerID); found != m_previewContainerNames.cend())
        return *found;
    return std::nullopt;
}

void PreviewCenter::setContainerName(const WorkerID& workerID, std::optional<QString> containerName)
{
    if (containerName)
        m_previewContainerNames.insert(workerID, *containerName);
    else
        m_previewContainerNames.remove(workerID);
}

std::optional<int> PreviewCenter::sniffedPort(const WorkerID& workerID) const
{
    if (const auto found = m_previewPorts.constFind(workerID); found != m_previewPorts.cend())
        return *found;
    return std::nullopt;
}

void PreviewCenter::sniffPort(const WorkerID& workerID, const QByteArray& output)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(output);
    // A chunk cut inside a character, or not text at all, is left out whole.
    if (decoder.hasError() || text.isEmpty())
        return;
    text.remove(controlSequences());
    QString& tail = m_previewSniffTails[workerID];
    tail += text;
    if (tail.size() > kTailCharacters)
        tail = tail.right(kTailCharacters);
    const std::optional<int> port = policy::PreviewSniff::port(tail);
    if (!port || sniffedPort(workerID) == port)
        return;
    m_previewPorts.insert(workerID, *port);
    qCInfo(lcRuntime).noquote() << u"preview: port %1 sniffed for worker %2"_s.arg(*port).arg(workerID.description());
    if (m_deps.tasks)
        m_deps.tasks->launch(u"previewPortSniffed"_s, report(weak_from_this(), *port, workerID));
}

QCoro::Task<void> PreviewCenter::report(std::weak_ptr<PreviewCenter> self, int port, WorkerID workerID)
{
    std::function<QCoro::Task<void>(std::optional<qint64>, WorkerID)> onPortSniffed;
    if (const auto alive = self.lock())
        onPortSniffed = alive->m_deps.onPortSniffed;
    if (onPortSniffed)
        co_await onPortSniffed(qint64(port), workerID);
}

void PreviewCenter::forget(const WorkerID& workerID, bool closeSockets)
{
    // No preview socket is held yet, so there is none to close.
    Q_UNUSED(closeSockets);
    m_previewPorts.remove(workerID);
    m_previewSniffTails.remove(workerID);
    m_previewContainerNames.remove(workerID);
    m_previewHosts.remove(workerID);
    m_ownership.removeIf([&](const auto& entry) { return entry.key().first == workerID; });
}

QString PreviewCenter::addressPrefix(const QString& hostAddress)
{
    const QStringList parts = hostAddress.split(u'.', Qt::SkipEmptyParts);
    return QStringList(parts.mid(0, 3)).join(u'.') + u'.';
}

QCoro::Task<std::optional<QString>> PreviewCenter::containerAddress(process::CommandRunner runner,
                                                                    QString containerName, QString toolPath,
                                                                    QString prefix)
{
    process::CommandResult result;
    QStringList arguments;
    arguments << QStringLiteral("inspect") << containerName;
    try {
        result = co_await runner.run(toolPath, std::move(arguments), kInspectTimeout);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"preview: inspect of "_s + loggable(containerName) + u" failed: "_s
                + messageOf(error);
        co_return std::nullopt;
    }
    co_return policy::PreviewSniff::lanAddress(result.stdout + u'\n' + result.stderr, prefix);
}

QCoro::Task<QString> PreviewCenter::previewHost(WorkerID workerID)
{
    const std::shared_ptr<PreviewCenter> self = shared_from_this();
    if (const auto found = m_previewHosts.constFind(workerID); found != m_previewHosts.cend())
        co_return *found;
    const std::optional<QString> container = containerName(workerID);
    const std::optional<QString> tool =
        container && m_deps.containerCLIPath ? m_deps.containerCLIPath() : std::optional<QString>();
    if (container && tool) {
        const QString hostAddress = m_deps.sandboxHostAddress ? m_deps.sandboxHostAddress() : QString();
        QString prefix = addressPrefix(hostAddress);
        QCoro::Task<std::optional<QString>> lookup = containerAddress(m_deps.runner, *container, *tool, std::move(prefix));
        const std::optional<QString> address = co_await std::move(lookup);
        const QString host = address.value_or(u"127.0.0.1"_s);
        m_previewHosts.insert(workerID, host);
        co_return host;
    }
    m_previewHosts.insert(workerID, u"localhost"_s);
    co_return u"localhost"_s;
}

bool PreviewCenter::ownsPort(const WorkerID& workerID, int port)
{
    const std::chrono::nanoseconds now = m_deps.clock.continuousNow();
    const std::pair key(workerID, port);
    if (const auto kept = m_ownership.constFind(key); kept != m_ownership.cend() && now < kept->until)
        return kept->owned;
    const QList<qint64> roots = m_deps.workerProcesses ? m_deps.workerProcesses(workerID) : QList<qint64>();
    const bool owned = !roots.isEmpty() && SocketOwnership::ownsListeningPort(roots, port);
    m_ownership.insert(key, Verdict{owned, now + kOwnershipFor});
    return owned;
}

QCoro::Task<std::optional<PreviewCenter::Target>> PreviewCenter::target(WorkerID workerID)
{
    const std::shared_ptr<PreviewCenter> self = shared_from_this();
    if (workerID == LocalModelServer::previewWorkerID())
        co_return Target{u"127.0.0.1"_s, LocalModelServer::kPort, m_localModelSession};
    std::optional<qint64> port = sniffedPort(workerID);
    if (!port && m_deps.stampedPreviewPort)
        port = m_deps.stampedPreviewPort(workerID);
    // A kept value that is no port is no port.
    if (port && (*port < 1 || *port > 65535))
        port.reset();
    if (!port) {
        qCCritical(lcRuntime).noquote()
            << u"preview: no dev-server port for worker %1"_s.arg(workerID.description().toUpper());
        co_return std::nullopt;
    }
    const QString host = co_await previewHost(workerID);
    if (isThisComputer(host) && !ownsPort(workerID, int(*port))) {
        qCWarning(lcRuntime).noquote()
            << u"preview: port %1 is not held by worker %2's processes; not reached"_s.arg(*port).arg(
                   workerID.description().toUpper());
        co_return std::nullopt;
    }
    co_return Target{host, int(*port), m_previewSession};
}

QCoro::Task<void> PreviewCenter::handle(PreviewRequest request, DeviceReply reply)
{
    const std::shared_ptr<PreviewCenter> self = shared_from_this();
    try {
        co_await exchange(std::move(request), std::move(reply));
    } catch (const async::AsyncError&) {
        // The runtime stops: nothing more is sent.
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"preview: request failed: "_s + messageOf(error);
    }
}

QCoro::Task<void> PreviewCenter::exchange(PreviewRequest request, DeviceReply reply)
{
    const QUuid requestID = request.requestID;
    const std::optional<Target> chosen = co_await target(request.workerID);
    if (!chosen) {
        Payload refused = end(requestID, kNoDevServer);
        co_await reply(std::move(refused));
        co_return;
    }
    const Target& to = *chosen;

    const QString path = request.path.startsWith(u'/') ? request.path : u'/' + request.path;
    // Host and port are set as parts: nothing in the phone's path reaches the authority.
    const qsizetype question = path.indexOf(u'?');
    const QString pathPart = question < 0 ? path : path.first(question);
    QUrl url;
    url.setScheme(u"http"_s);
    url.setHost(to.host);
    url.setPort(to.port);
    url.setPath(pathPart, QUrl::TolerantMode);
    if (question >= 0)
        url.setQuery(path.sliced(question + 1), QUrl::TolerantMode);
    qCInfo(lcRuntime).noquote() << u"preview: %1 http://%2:%3 %4"_s.arg(loggable(request.method), to.host)
                                       .arg(to.port)
                                       .arg(loggable(pathPart));
    if (!url.isValid() || url.host() != to.host || url.port() != to.port) {
        Payload bad = end(requestID, u"Bad preview URL: "_s + path);
        co_await reply(std::move(bad));
        co_return;
    }

    http::HttpClientRequest outgoing;
    outgoing.method = request.method.toUtf8();
    outgoing.url = url;
    outgoing.redirects = http::Redirects::none;
    outgoing.transferTimeout = to.session.timeout;
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        if (!skipped(it.key()))
            outgoing.headers.append(http::HttpHeader{it.key().toUtf8(), it.value().toUtf8()});
    }
    if (!request.body.isEmpty())
        outgoing.body = std::move(request.body);

    std::optional<http::HttpResponse> response;
    std::optional<QString> failure;
    try {
        QCoro::Task<http::HttpResponse> opening = http::HttpClient::open(std::move(outgoing), m_deps.stop, m_deps.clock);
        http::HttpResponse opened = co_await std::move(opening);
        response.emplace(std::move(opened));
    } catch (const http::HttpClientError& error) {
        failure = reachText(to.host, to.port, error.message());
    }
    if (failure) {
        Payload unreached = end(requestID, std::move(failure));
        co_await reply(std::move(unreached));
        co_return;
    }

    StringMap headers;
    for (const http::HttpHeader& header : response->headers()) {
        const QString name = QString::fromUtf8(header.name);
        if (skipped(name))
            continue;
        const QString value = QString::fromUtf8(header.value);
        const auto existing = headers.constFind(name);
        headers.insert(name, existing == headers.cend() ? value : *existing + u", "_s + value);
    }
    Payload head = Payload::PreviewResponseHeadCase{
        .requestID = requestID, .status = response->status(), .headers = std::move(headers)};
    if (!co_await reply.send(std::move(head)))
        co_return;

    QByteArray buffer;
    buffer.reserve(kChunkBytes);
    quint64 seq = 0;
    qint64 total = 0;
    for (;;) {
        std::optional<QByteArray> piece;
        try {
            // Whole chunks of `kChunkBytes`: the buffer never grows past one.
            piece = co_await response->nextChunk(kChunkBytes - buffer.size());
        } catch (const http::HttpClientError& error) {
            failure = reachText(to.host, to.port, error.message());
        }
        if (failure) {
            Payload unreached = end(requestID, std::move(failure));
        co_await reply(std::move(unreached));
            co_return;
        }
        if (!piece)
            break;
        total += piece->size();
        if (total > kMaximumResponseBytes) {
            response.reset();
            Payload refusal =
                end(requestID, u"Preview response exceeded %1 MB — refusing to buffer."_s.arg(
                                   kMaximumResponseBytes / (1024 * 1024)));
            co_await reply(std::move(refusal));
            co_return;
        }
        buffer += *piece;
        piece.reset();
        if (buffer.size() >= kChunkBytes) {
            Payload chunk = Payload::PreviewResponseChunkCase{
                .requestID = requestID, .seq = seq, .data = std::exchange(buffer, {})};
            if (!co_await reply.send(std::move(chunk)))
                co_return;
            ++seq;
            buffer.reserve(kChunkBytes);
        }
    }
    if (!buffer.isEmpty()) {
        Payload chunk = Payload::PreviewResponseChunkCase{.requestID = requestID, .seq = seq, .data = std::move(buffer)};
        if (!co_await reply.send(std::move(chunk)))
            co_return;
    }
    Payload done = end(requestID, std::nullopt);
    co_await reply(std::move(done));
}

} // namespace quillmar::runtime
