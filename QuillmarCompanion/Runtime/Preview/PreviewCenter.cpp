/*
 * Relays HTTP and WebSocket traffic between a phone and a worker's dev server, and works out where
 * that server listens. The port comes from sniffed output or a stamped value; target() then tries
 * a port published on loopback, the container's address, and last this computer, where the
 * worker's own processes must hold the port. handle() streams a response as head, numbered chunks
 * and end. openSocket() connects a socket and launches receiveLoop(), while sendSocketData() feeds
 * the other direction through a bounded queue. Other calls can run during a co_await, so
 * openSocket() and loopbackPort() check their map again afterwards.
 */
#include "QuillmarCompanion/Runtime/Preview/PreviewCenter.h"

#include "QuillmarCompanion/Runtime/Preview/SocketOwnership.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Policy/PreviewSniff.h"
#include "models/Catalog/ModelCatalog.h"
#include "protocol/Messages/Payload.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>
#include <QNetworkRequest>
#include <QUrl>
#include <QWebSocket>

#include <array>
#include <deque>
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

// Tests a header name without regard to case, so "Content-Length" and "content-length" are both
// held back. exchange() uses it for the request's headers and again for the response's.
[[nodiscard]] bool skipped(QStringView name)
{
    const QString lower = name.toString().toLower();
    return std::find(kSkippedHeaders.cbegin(), kSkippedHeaders.cend(), lower) != kSkippedHeaders.cend();
}

// A control-sequence introducer with its parameters, intermediates and final character.
const QRegularExpression& controlSequences()
{
    // Takes out colour codes that would split a port from its host: "localhost:", then ESC[1m,
    // then "5173" becomes "localhost:5173". In ESC[1m the "1" is the parameter and "m" the final
    // character.
    static const QRegularExpression expression(u"\x1B\\[[0-9;?]*[ -/]*[@-~]"_s);
    return expression;
}

// Covers both names previewHost() falls back on. For these target() asks for proof that the worker
// holds the port, since other programs on this computer listen at the same address.
[[nodiscard]] bool isThisComputer(const QString& host)
{
    return host == u"localhost" || host == u"127.0.0.1";
}

// Builds the message that closes a preview response. Without an error the response is complete;
// with one it failed, possibly after a head and some chunks were already sent.
[[nodiscard]] Payload end(const QUuid& requestID, std::optional<QString> error)
{
    return Payload::PreviewResponseEndCase{.requestID = requestID, .error = std::move(error)};
}

[[nodiscard]] QString reachText(const QString& host, int port, const QString& description)
{
    return u"This computer couldn't reach the dev server on "_s + host + u':' + QString::number(port) + u" — "_s
        + description;
}

} // namespace

// One socket to a dev server: null while the open still looks up the host.
struct PreviewCenter::PreviewSocket {
    // Lets forget() find the sockets of one worker, as the map is keyed by socket id.
    WorkerID worker;
    // Owned by this entry: it has no parent, and the destructor disposes of it.
    QWebSocket* socket = nullptr;
    // The writing end of the stream that receiveLoop() reads. It is emptied when the socket ends,
    // so an engaged value means the end has not been handled yet.
    std::optional<async::StreamWriter<SocketMessage>> inbox;
    // Messages from the phone waiting for the connection, or for the message before them to leave.
    std::deque<SocketMessage> outgoing;
    // The sum of the data sizes in the queue. It must change with each push, pop and clear,
    // because sendSocketData() checks its limit against it.
    qint64 outgoingBytes = 0;
    // Replaced by a second open of its id: its loop ends without telling the phone.
    bool superseded = false;

    ~PreviewSocket()
    {
        // Signals are cut first, so the abort calls no handler for an entry that is going away.
        // deleteLater() leaves the deletion to the event loop, which keeps it safe to drop the
        // last reference from within one of the socket's own signals.
        if (socket) {
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
            socket->abort();
            socket->deleteLater();
        }
    }
};

PreviewCenter::PreviewCenter(Deps deps) : m_deps(std::move(deps)) {}

PreviewCenter::~PreviewCenter() = default;

namespace {

// Only these reach the dev server's opening request; compared in lower case.
constexpr std::array<QStringView, 3> kSocketHeaders = {u"origin", u"cookie", u"sec-websocket-protocol"};

// Tells the phone that a socket is over. The code is left unset; a reason is given only when the
// open was refused, and an ordinary end has none.
[[nodiscard]] Payload socketClose(const QUuid& socketID, std::optional<QString> reason)
{
    return Payload::PreviewSocketCloseCase{.socketID = socketID, .code = std::nullopt, .reason = std::move(reason)};
}

} // namespace

// Drops what is still queued and starts the closing handshake. It leaves the map to the caller.
// While the host is still being looked up there is no socket, and then only the queue is cleared.
void PreviewCenter::closeEntry(const std::shared_ptr<PreviewSocket>& entry, int code)
{
    entry->outgoing.clear();
    entry->outgoingBytes = 0;
    if (entry->socket)
        entry->socket->close(static_cast<QWebSocketProtocol::CloseCode>(code));
}

QCoro::Task<void> PreviewCenter::openSocket(QUuid socketID, WorkerID workerID, QString path, StringMap headers,
                                            DeviceReply reply)
{
    // Keeps this object alive across the awaits below, as the caller may let go of it meanwhile.
    const std::shared_ptr<PreviewCenter> self = shared_from_this();
    // One loop serves one id: an earlier socket of the id goes first.
    if (const std::shared_ptr<PreviewSocket> earlier = m_previewSockets.take(socketID)) {
        // Set before the close, so the old loop sees it when the socket ends and sends no close
        // message; the phone would take that for the end of the new socket, which has the same id.
        earlier->superseded = true;
        closeEntry(earlier, QWebSocketProtocol::CloseCodeNormal);
    }
    const auto entry = std::make_shared<PreviewSocket>();
    entry->worker = workerID;
    // Entered before the lookup, so that data sent by the phone meanwhile is queued, and a close
    // or second open can be noticed by the entry being gone or replaced.
    m_previewSockets.insert(socketID, entry);

    QCoro::Task<std::optional<Target>> choosing = target(workerID, Purpose::socket);
    const std::optional<Target> chosen = co_await std::move(choosing);
    // Compares the entry and not just the id, since a second open puts another entry under the
    // same id. After a plain close the phone is told; after a second open it is not.
    if (m_previewSockets.value(socketID) != entry) {
        // Closed (or opened again) while the host was looked up: nothing is connected.
        if (!entry->superseded) {
            Payload closed = socketClose(socketID, std::nullopt);
            co_await reply(std::move(closed));
        }
        co_return;
    }
    if (!chosen) {
        m_previewSockets.remove(socketID);
        Payload refused = socketClose(socketID, u"No dev-server is running."_s);
        co_await reply(std::move(refused));
        co_return;
    }
    // For "hmr?token=1" this gives "/hmr?token=1" with the question mark at 4, so the path is
    // "/hmr" and the query "token=1". Setting the query apart keeps the question mark from being
    // encoded as part of the path.
    const QString normalised = path.startsWith(u'/') ? path : u'/' + path;
    const qsizetype question = normalised.indexOf(u'?');
    QUrl url;
    url.setScheme(u"ws"_s);
    url.setHost(chosen->host);
    url.setPort(chosen->port);
    url.setPath(question < 0 ? normalised : normalised.first(question), QUrl::TolerantMode);
    if (question >= 0)
        url.setQuery(normalised.sliced(question + 1), QUrl::TolerantMode);
    // Only the path is logged; the query, which can carry tokens, is left out.
    qCInfo(lcRuntime).noquote() << u"preview: socket ws://%1:%2 %3"_s.arg(chosen->host)
                                       .arg(chosen->port)
                                       .arg(loggable(url.path()));
    // QUrl drops a host it can't accept, so comparing it with the chosen one catches a URL that no
    // longer points there.
    if (!url.isValid() || url.host() != chosen->host) {
        m_previewSockets.remove(socketID);
        Payload bad = socketClose(socketID, u"Bad socket URL."_s);
        co_await reply(std::move(bad));
        co_return;
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(int(std::chrono::milliseconds(chosen->session.timeout).count()));
    QString origin;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        const QString lower = it.key().toLower();
        // Headers outside the short list are dropped, among them those of the phone's own
        // handshake, because QWebSocket writes its own.
        if (std::find(kSocketHeaders.cbegin(), kSocketHeaders.cend(), lower) == kSocketHeaders.cend())
            continue;
        // The socket writes the origin it is made with; a second one would be a duplicate.
        if (lower == u"origin")
            origin = it.value();
        else
            request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    auto* socket = new QWebSocket(origin);
    socket->setMaxAllowedIncomingMessageSize(quint64(kMaximumIncomingMessageBytes));
    auto [inbox, writer] = async::Stream<SocketMessage>::make();
    // When the runtime stops, the wait in receiveLoop() ends with a cancelled error and not with
    // an ordinary end.
    inbox.cancelWhen(m_deps.stop);
    entry->socket = socket;
    entry->inbox.emplace(std::move(writer));
    // The handlers belong to the socket and the socket to the entry. A shared pointer in them
    // would close a ring, and the entry would never be destroyed.
    const std::weak_ptr<PreviewSocket> weak = entry;
    const auto deliver = [weak](bool isText, QByteArray data) {
        if (const auto alive = weak.lock(); alive && alive->inbox)
            alive->inbox->yield(SocketMessage{isText, std::move(data)});
    };
    // Text travels as UTF-8 bytes with a flag, so that both kinds of message fit one stream.
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [deliver](const QString& text) { deliver(true, text.toUtf8()); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                     [deliver](const QByteArray& data) { deliver(false, data); });
    // Sends what the phone queued before the connection was up.
    QObject::connect(socket, &QWebSocket::connected, socket, [weak] {
        if (const auto alive = weak.lock())
            sendQueued(alive);
    });
    QObject::connect(socket, &QWebSocket::bytesWritten, socket, [weak] {
        if (const auto alive = weak.lock())
            sendQueued(alive);
    });
    // The socket has ended for the loop once it is unconnected, or failed (a refused handshake
    // leaves it connecting), or not open within the session's time-out.
    const auto ended = [weak] {
        const auto alive = weak.lock();
        if (!alive || !alive->inbox)
            return;
        // Several signals can report the same end, so the first call empties the inbox and later
        // ones return early. This has to come before abort(), whose state change calls this
        // handler again.
        alive->inbox->finish();
        alive->inbox.reset();
        if (alive->socket && alive->socket->state() != QAbstractSocket::UnconnectedState)
            alive->socket->abort();
    };
    QObject::connect(socket, &QWebSocket::stateChanged, socket, [ended](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            ended();
    });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
                     [ended](QAbstractSocket::SocketError) { ended(); });
    // The socket is the timer's context, so the timer is void once the socket is deleted. A
    // connection that is open by then is left alone, however long it lasts.
    QTimer::singleShot(chosen->session.timeout, socket, [weak, ended] {
        if (const auto alive = weak.lock(); alive && alive->socket
            && alive->socket->state() != QAbstractSocket::ConnectedState)
            ended();
    });
    // Opened after the handlers are connected, so that no signal is missed.
    socket->open(request);
    if (m_deps.tasks)
        m_deps.tasks->launch(u"previewSocket"_s,
                             receiveLoop(weak_from_this(), socketID, entry, std::move(inbox), std::move(reply)));
}

// Called after each new message, on connection and whenever bytes have been written. A call that
// comes too early does nothing, as a later signal calls again; that is how the queue drains
// without a loop of its own.
void PreviewCenter::sendQueued(const std::shared_ptr<PreviewSocket>& entry)
{
    QWebSocket* const socket = entry->socket;
    // Each message once the one before has left.
    while (socket && socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() == 0
           && !entry->outgoing.empty()) {
        // Taken off the queue and out of the byte count before it is sent, so a nested call from a
        // signal would start at the next message and not send this one twice.
        SocketMessage message = std::move(entry->outgoing.front());
        entry->outgoing.pop_front();
        entry->outgoingBytes -= message.data.size();
        if (message.isText)
            socket->sendTextMessage(QString::fromUtf8(message.data));
        else
            socket->sendBinaryMessage(message.data);
    }
}

// Passes the dev server's messages to the phone one at a time, which keeps their order: the next
// is read only after the reply for the last has been awaited. It holds the centre weakly while it
// waits, so an idle socket doesn't keep the centre alive.
QCoro::Task<void> PreviewCenter::receiveLoop(std::weak_ptr<PreviewCenter> self, QUuid socketID,
                                             std::shared_ptr<PreviewSocket> entry, async::Stream<SocketMessage> inbox,
                                             DeviceReply reply)
{
    for (;;) {
        std::optional<SocketMessage> message;
        bool stopped = false;
        // Three outcomes leave this step: a message, an empty value once the stream is finished,
        // or a stop. Any other AsyncError leaves the message empty and so is treated as a finished
        // stream.
        try {
            message = co_await inbox.next();
        } catch (const async::AsyncError& error) {
            // The runtime stops (cancelled); a socket dropped unfinished ends like a close.
            stopped = error.code() == async::AsyncErrorCode::cancelled;
        }
        if (stopped)
            co_return;
        const std::shared_ptr<PreviewCenter> alive = self.lock();
        if (!alive)
            co_return;
        if (!message)
            break;
        // Closed meanwhile: the loop ends quietly.
        if (alive->m_previewSockets.value(socketID) != entry)
            co_return;
        Payload data = Payload::PreviewSocketDataCase{
            .socketID = socketID, .isText = message->isText, .data = std::move(message->data)};
        co_await reply(std::move(data));
    }
    const std::shared_ptr<PreviewCenter> alive = self.lock();
    // A superseded entry leaves both the phone and the map alone, as the id now belongs to a newer
    // socket.
    if (!alive || entry->superseded)
        co_return;
    // The entry may already have been taken out by a close or an overflow; the phone is still told
    // below that the socket has ended.
    if (alive->m_previewSockets.value(socketID) == entry)
        alive->m_previewSockets.remove(socketID);
    Payload closed = socketClose(socketID, std::nullopt);
    co_await reply(std::move(closed));
}

QCoro::Task<void> PreviewCenter::sendSocketData(QUuid socketID, bool isText, QByteArray data)
{
    // Data for an unknown or closed id is dropped without an answer.
    const std::shared_ptr<PreviewSocket> entry = m_previewSockets.value(socketID);
    if (!entry)
        co_return;
    // The size is added before the data is moved into the queue, as a moved-from array no longer
    // tells it.
    entry->outgoingBytes += data.size();
    entry->outgoing.push_back(SocketMessage{isText, std::move(data)});
    // The new message counts too, and a queue exactly at a limit is still allowed. The socket is
    // closed rather than a message dropped, since a gap in the stream would go unnoticed by the
    // dev server.
    if (int(entry->outgoing.size()) > kMaximumQueuedSends || entry->outgoingBytes > kMaximumQueuedSendBytes) {
        qCWarning(lcRuntime).noquote() << u"preview: socket %1 has more queued than it may hold; closed"_s.arg(
            socketID.toString(QUuid::WithoutBraces));
        // The phone hears of this from receiveLoop() when the socket ends or, if the host is still
        // being looked up, from openSocket().
        m_previewSockets.remove(socketID);
        closeEntry(entry, QWebSocketProtocol::CloseCodePolicyViolated);
        co_return;
    }
    sendQueued(entry);
}

QCoro::Task<void> PreviewCenter::closeSocket(QUuid socketID)
{
    // The phone's code and reason are not passed on.
    if (const std::shared_ptr<PreviewSocket> entry = m_previewSockets.take(socketID))
        closeEntry(entry, QWebSocketProtocol::CloseCodeNormal);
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
    // Another container, or the same one started anew, publishes at ports of its own.
    m_publishedPorts.removeIf([&](const auto& entry) { return entry.key().first == workerID; });
    if (containerName)
        m_previewContainerNames.insert(workerID, *containerName);
    else
        m_previewContainerNames.remove(workerID);
}

// The port last found in the worker's output, or nothing. target() prefers it to the stamped port.
std::optional<int> PreviewCenter::sniffedPort(const WorkerID& workerID) const
{
    if (const auto found = m_previewPorts.constFind(workerID); found != m_previewPorts.cend())
        return *found;
    return std::nullopt;
}

// Looks for a dev server's port in the worker's output. The text is added to a short tail kept for
// each worker, so an address split over two chunks can still be found.
void PreviewCenter::sniffPort(const WorkerID& workerID, const QByteArray& output)
{
    // Stateless, so a character cut off at the end of a chunk counts as an error at once and is
    // not held back for a next call that uses a new decoder.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(output);
    // A chunk cut inside a character, or not text at all, is left out whole.
    if (decoder.hasError() || text.isEmpty())
        return;
    text.remove(controlSequences());
    QString& tail = m_previewSniffTails[workerID];
    tail += text;
    // Keeps the newest characters, which bounds the memory for a worker that prints without end.
    if (tail.size() > kTailCharacters)
        tail = tail.right(kTailCharacters);
    const std::optional<int> port = policy::PreviewSniff::port(tail);
    // The same address stays in the tail over many chunks; only a port that differs from the known
    // one is stored and reported.
    if (!port || sniffedPort(workerID) == port)
        return;
    m_previewPorts.insert(workerID, *port);
    qCInfo(lcRuntime).noquote() << u"preview: port %1 sniffed for worker %2"_s.arg(*port).arg(workerID.description());
    if (m_deps.tasks)
        m_deps.tasks->launch(u"previewPortSniffed"_s, report(weak_from_this(), *port, workerID));
}

// Copies the callback out and lets go of the centre before awaiting it, so a slow callback doesn't
// keep the centre alive. If the centre is already gone, nothing is reported.
QCoro::Task<void> PreviewCenter::report(std::weak_ptr<PreviewCenter> self, int port, WorkerID workerID)
{
    std::function<QCoro::Task<void>(std::optional<qint64>, WorkerID)> onPortSniffed;
    if (const auto alive = self.lock())
        onPortSniffed = alive->m_deps.onPortSniffed;
    if (onPortSniffed)
        co_await onPortSniffed(qint64(port), workerID);
}

// Clears what was learnt about a worker. Its sockets are closed only on request; otherwise they
// stay open and in the map.
void PreviewCenter::forget(const WorkerID& workerID, bool closeSockets)
{
    if (closeSockets) {
        for (auto it = m_previewSockets.begin(); it != m_previewSockets.end();) {
            if (it.value()->worker == workerID) {
                closeEntry(it.value(), QWebSocketProtocol::CloseCodeGoingAway);
                it = m_previewSockets.erase(it);
            } else {
                ++it;
            }
        }
    }
    m_previewPorts.remove(workerID);
    m_previewSniffTails.remove(workerID);
    m_previewContainerNames.remove(workerID);
    m_previewHosts.remove(workerID);
    m_publishedPorts.removeIf([&](const auto& entry) { return entry.key().first == workerID; });
    m_ownership.removeIf([&](const auto& entry) { return entry.key().first == workerID; });
}

QString PreviewCenter::addressPrefix(const QString& hostAddress)
{
    const QStringList parts = hostAddress.split(u'.', Qt::SkipEmptyParts);
    return QStringList(parts.mid(0, 3)).join(u'.') + u'.';
}

// Asks the container tool about the container and searches the answer for an address that fits the
// prefix. Output and error text are both searched and the exit code is not looked at. A command
// that can't be run gives nothing, and previewHost() then falls back on loopback.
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

// Asks the container tool where a port inside the container is published on this computer. Nothing
// is returned when the command fails or no line fits.
QCoro::Task<std::optional<int>> PreviewCenter::publishedPort(process::CommandRunner runner, QString containerName,
                                                             QString toolPath, int port)
{
    // A name the engine could read as an option asks nothing.
    if (containerName.isEmpty() || containerName.startsWith(u'-'))
        co_return std::nullopt;
    process::CommandResult result;
    QStringList arguments;
    arguments << QStringLiteral("port") << containerName << QString::number(port) + u"/tcp"_s;
    try {
        result = co_await runner.run(toolPath, std::move(arguments), kInspectTimeout);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"preview: the published ports of "_s + loggable(containerName)
                + u" could not be read: "_s + messageOf(error);
        co_return std::nullopt;
    }
    if (result.exitCode != 0)
        co_return std::nullopt;
    // One "address:port" a line; only a publish on 127.0.0.1 is taken.
    static constexpr QStringView kLoopback = u"127.0.0.1:";
    for (const QString& line : result.stdout.split(u'\n', Qt::SkipEmptyParts)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.startsWith(kLoopback))
            continue;
        bool number = false;
        const int published = trimmed.sliced(kLoopback.size()).toInt(&number);
        if (number && published >= 1 && published <= 65535)
            co_return published;
    }
    co_return std::nullopt;
}

// Gives the loopback port for a worker's port, asking the tool once for each pair of worker and
// port.
QCoro::Task<std::optional<int>> PreviewCenter::loopbackPort(WorkerID workerID, int port)
{
    const std::shared_ptr<PreviewCenter> self = shared_from_this();
    const std::pair key(workerID, port);
    // The kept value can itself be empty, which means the port was looked up and not found; that
    // answer is returned as well, without asking again.
    if (const auto kept = m_publishedPorts.constFind(key); kept != m_publishedPorts.cend())
        co_return *kept;
    const std::optional<QString> container = containerName(workerID);
    const std::optional<QString> tool =
        container && m_deps.containerCLIPath ? m_deps.containerCLIPath() : std::optional<QString>();
    if (!container || !tool)
        co_return std::nullopt;
    QCoro::Task<std::optional<int>> lookup = publishedPort(m_deps.runner, *container, *tool, port);
    const std::optional<int> published = co_await std::move(lookup);
    // Forgotten meanwhile: nothing is kept for a worker whose state was cleared.
    if (containerName(workerID) == container)
        m_publishedPorts.insert(key, published);
    co_return published;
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

// Tells whether one of the worker's processes listens on the port. Both outcomes are kept for a
// short while, so that a page with many requests doesn't scan the sockets for each one.
bool PreviewCenter::ownsPort(const WorkerID& workerID, int port)
{
    // A continuous clock is used, so a change to the wall clock neither prolongs nor ends a kept
    // verdict.
    const std::chrono::nanoseconds now = m_deps.clock.continuousNow();
    const std::pair key(workerID, port);
    if (const auto kept = m_ownership.constFind(key); kept != m_ownership.cend() && now < kept->until)
        return kept->owned;
    const QList<qint64> roots = m_deps.workerProcesses ? m_deps.workerProcesses(workerID) : QList<qint64>();
    // A worker without known processes owns nothing, so its port on this computer is refused.
    const bool owned = !roots.isEmpty() && SocketOwnership::ownsListeningPort(roots, port);
    m_ownership.insert(key, Verdict{owned, now + kOwnershipFor});
    return owned;
}

// Decides where a request or socket for a worker goes; nothing means that it must be refused. The
// order matters: a published port is taken without the ownership check, because the container tool
// named it for this very container, and the worker's processes are not asked about it.
QCoro::Task<std::optional<PreviewCenter::Target>> PreviewCenter::target(WorkerID workerID, Purpose purpose)
{
    const std::shared_ptr<PreviewCenter> self = shared_from_this();
    // The local model server has a worker id of its own with a fixed port and session. Only
    // requests take this way; a socket for that id goes through the usual lookup below.
    if (purpose == Purpose::request && workerID == LocalModelServer::previewWorkerID())
        co_return Target{u"127.0.0.1"_s, LocalModelServer::kPort, m_localModelSession};
    // The stamped port is asked for only if nothing was sniffed.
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
    if (const std::optional<int> published = co_await loopbackPort(workerID, int(*port)))
        co_return Target{u"127.0.0.1"_s, *published, m_previewSession};
    const QString host = co_await previewHost(workerID);
    if (isThisComputer(host) && !ownsPort(workerID, int(*port))) {
        qCWarning(lcRuntime).noquote()
            << u"preview: port %1 is not held by worker %2's processes; not reached"_s.arg(*port).arg(
                   workerID.description().toUpper());
        co_return std::nullopt;
    }
    co_return Target{host, int(*port), m_previewSession};
}

// Runs one request to its end and lets no standard exception or AsyncError out. Failures to reach
// the server are answered within exchange(); what arrives here is only logged or means a stop.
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

// Fetches one request from the dev server and passes the response on. The phone gets either an end
// with an error, or a head, chunks numbered from 0 and an end. The request fields used last are
// moved out, so the id is copied first.
QCoro::Task<void> PreviewCenter::exchange(PreviewRequest request, DeviceReply reply)
{
    const QUuid requestID = request.requestID;
    QCoro::Task<std::optional<Target>> choosing = target(request.workerID, Purpose::request);
    const std::optional<Target> chosen = co_await std::move(choosing);
    if (!chosen) {
        Payload refused = end(requestID, kNoDevServer);
        co_await reply(std::move(refused));
        co_return;
    }
    const Target& to = *chosen;

    // "index.html?v=2" becomes "/index.html?v=2", then path "/index.html" and query "v=2". The
    // added slash matters because a URL with a host needs a path that starts with one.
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
    // A redirect goes back to the phone as it is. Following it here could lead to a host that
    // target() never chose.
    outgoing.redirects = http::Redirects::none;
    outgoing.transferTimeout = to.session.timeout;
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it) {
        if (!skipped(it.key()))
            outgoing.headers.append(http::HttpHeader{it.key().toUtf8(), it.value().toUtf8()});
    }
    if (!request.body.isEmpty())
        outgoing.body = std::move(request.body);

    std::optional<http::HttpResponse> response;
    // The error is stored and answered after the try block, because C++ allows no co_await inside
    // a catch handler. The read loop below does the same.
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
        // A repeated header becomes one entry with its values joined: "Vary: Accept" and "Vary:
        // Origin" give "Accept, Origin". A plain insert would keep only the last value.
        const auto existing = headers.constFind(name);
        headers.insert(name, existing == headers.cend() ? value : *existing + u", "_s + value);
    }
    Payload head = Payload::PreviewResponseHeadCase{
        .requestID = requestID, .status = response->status(), .headers = std::move(headers)};
    // When the head or a chunk can't be sent, the relay stops and no end message follows.
    if (!co_await reply.send(std::move(head)))
        co_return;

    QByteArray buffer;
    buffer.reserve(kChunkBytes);
    quint64 seq = 0;
    qint64 total = 0;
    for (;;) {
        std::optional<QByteArray> piece;
        // The buffer is always below a full chunk here, so the size asked for is at least one
        // byte.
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
        // Counted over the whole body, not the buffer. A body of exactly the limit passes; one
        // byte more ends the response with an error, although earlier chunks have already gone
        // out.
        if (total > kMaximumResponseBytes) {
            // Lets go of the response before the reply is awaited, so the rest of a large body
            // isn't held meanwhile.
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
            // The exchange leaves a new, empty buffer behind, as a moved-from one would have no
            // defined content to append to.
            Payload chunk = Payload::PreviewResponseChunkCase{
                .requestID = requestID, .seq = seq, .data = std::exchange(buffer, {})};
            if (!co_await reply.send(std::move(chunk)))
                co_return;
            ++seq;
            buffer.reserve(kChunkBytes);
        }
    }
    // The rest, shorter than a full chunk, takes the next number: a body of two and a half chunks
    // goes out as 0, 1 and 2. An empty body sends no chunk, just head and end.
    if (!buffer.isEmpty()) {
        Payload chunk = Payload::PreviewResponseChunkCase{.requestID = requestID, .seq = seq, .data = std::move(buffer)};
        if (!co_await reply.send(std::move(chunk)))
            co_return;
    }
    Payload done = end(requestID, std::nullopt);
    co_await reply(std::move(done));
}

} // namespace quillmar::runtime
