/*
 * Accepts TCP connections, picks the route or refusal for a request, and keeps requests that wait
 * for a later answer. HttpServer is a thin face over a shared HttpServerState, which timers,
 * socket signals and queued calls capture weakly so that they do not prolong its life. A newcomer
 * goes from the listener through accept and makeRoom into the connection set, and leaves it
 * through release. Held requests sit in two containers that must change together, one by id and
 * one ordered by deadline, with a single timer serving the earliest deadline.
 */
#include "QuillmarCore/Http/HttpServer.h"

#include "QuillmarCore/Http/HttpConnection.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"

#include <QHostAddress>

#include <vector>

QUILLMAR_LOGGING_CATEGORY(lcHttpServer, QUILLMAR_LOG_CORE, "http-server")

namespace quillmar::http {

// Weak pointers to this state can no longer be locked once this runs, so timer and queued
// callbacks do nothing during the teardown.
HttpServerState::~HttpServerState()
{
    // The owner is gone: connections close without an answer, held ones included.
    for (const auto& connection : connections)
        connection->drop();
    held.clear();
    heldByDeadline.clear();
    heldTimer.reset();
    connections.clear();
    released.clear();
    lingerSweep.reset();
}

// One timer serves the held requests, set to the earliest deadline. If it is active for time 500,
// a deadline of 800 leaves it alone, while one of 300 restarts it for 300.
void HttpServerState::armHeldTimer(std::chrono::nanoseconds deadline)
{
    if (!heldTimer)
        heldTimer = std::make_unique<async::ClockTimer>(clock);
    else if (heldTimer->isActive() && heldTimerAt <= deadline)
        return;
    heldTimerAt = deadline;
    // The state owns the timer, so a strong capture here would form a cycle and the state would
    // not be freed.
    std::weak_ptr<HttpServerState> weak = weak_from_this();
    // Deadlines are absolute readings of the continuous clock, while the timer takes a delay,
    // hence the subtraction.
    heldTimer->start(deadline - clock.continuousNow(), [weak] {
        if (auto state = weak.lock())
            state->expireHeld();
    });
}

void HttpServerState::expireHeld()
{
    // Taken out first: an answer may run the owner's code, which may hold or answer others.
    const std::chrono::nanoseconds now = clock.continuousNow();
    std::vector<Held> expired;
    // The index is sorted by deadline, so the loop can stop at the first one still ahead. With
    // deadlines 5, 8 and 12 and the clock at 8, the first two are taken, as one due exactly now
    // counts, and the timer is armed again for 12.
    while (!heldByDeadline.empty() && heldByDeadline.begin()->first <= now) {
        const QUuid id = heldByDeadline.begin()->second;
        heldByDeadline.erase(heldByDeadline.begin());
        // Once extracted, the id is unknown to answer, which returns false for it, so the deadline
        // and the owner cannot both reply.
        if (auto node = held.extract(id))
            expired.push_back(std::move(node.mapped()));
    }
    // The timer may have been armed for a request answered since: it waits now for the
    // earliest deadline left.
    if (!heldByDeadline.empty())
        armHeldTimer(heldByDeadline.begin()->first);
    for (const Held& entry : expired) {
        qCInfo(lcHttpServer) << "held: deadline passed";
        entry.responder.reply(entry.onDeadline);
    }
}

// For a target "/a", prefix also takes "/ab" and "/a/b", while anyQuery takes "/a?x=1" but not
// "/ab". When both options are set, prefix decides.
bool HttpRoute::matches(QByteArrayView requestTarget) const
{
    if (requestTarget == target)
        return true;
    if (options.prefix)
        return requestTarget.startsWith(target);
    // The size test comes first because the last test reads the character just past the target,
    // which must exist.
    return options.anyQuery && requestTarget.size() > target.size() && requestTarget.startsWith(target)
        && requestTarget[target.size()] == '?';
}

// Routes are tried in the order they were added and the first match on target and method wins, so
// a broad prefix added early hides a narrower route of the same method added later. The returned
// pointer refers to the state's own entry and is good only while that entry stays in place.
std::variant<const HttpRoute*, HttpRefusal> HttpServerState::find(QByteArrayView method, QByteArrayView target) const
{
    bool targetKnown = false;
    for (const auto& route : routes) {
        if (!route.matches(target))
            continue;
        if (route.method == method)
            return &route;
        // The search goes on after a wrong method, as a later route may serve the same target with
        // the right one.
        targetKnown = true;
    }
    // The catch-all comes before the refusals, so with one set neither wrongMethod nor
    // unknownRoute is returned.
    if (catchAll)
        return &*catchAll;
    return targetKnown ? HttpRefusal::wrongMethod : HttpRefusal::unknownRoute;
}

HttpReply HttpServerState::refusalReply(HttpRefusal refusal) const
{
    if (settings.refusalReply) {
        // The configured function is the owner's code: whatever it throws is stopped here, and the
        // client still gets the default refusal.
        try {
            return settings.refusalReply(refusal);
        } catch (...) {
            qCWarning(lcHttpServer) << "refusal: the server's answer failed; answering with the default";
        }
    }
    return HttpReply::refusal(refusal);
}

// Closing connections remain in the set until released but do not count here, so they take no
// place under the connection limit.
int HttpServerState::activeConnections() const
{
    int active = 0;
    for (const auto& connection : connections) {
        if (!connection->isClosing())
            ++active;
    }
    return active;
}

void HttpServerState::release(HttpConnection* connection)
{
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->get() == connection) {
            // Destroyed after the current callback returns, as the caller still runs inside
            // it. The posted clean-up holds the state weakly: a posted event that owned a
            // connection would be destroyed under the event queue's lock at exit.
            released.push_back(*it);
            connections.erase(it);
            // Size 1 means the list was empty before, so this release posts the clean-up. If three
            // connections are released before it runs, the first posts it and the other two are
            // cleared by the same call.
            if (released.size() == 1) {
                std::weak_ptr<HttpServerState> weak = weak_from_this();
                QMetaObject::invokeMethod(
                    &threadContext,
                    [weak] {
                        if (auto state = weak.lock())
                            state->released.clear();
                    },
                    Qt::QueuedConnection);
            }
            // The erase has ended the iterator's validity, so the loop must not go on.
            return;
        }
    }
}

void HttpServerState::sweepLingering()
{
    // A stopped timer is kept and started again here, so the connection to its timeout signal is
    // made once.
    if (lingerSweep) {
        if (!lingerSweep->isActive())
            lingerSweep->start();
        return;
    }
    lingerSweep = std::make_unique<QTimer>();
    // Closing connections are looked at four times a second, so one may stay up to about 250 ms
    // longer than it needs.
    lingerSweep->setInterval(250);
    std::weak_ptr<HttpServerState> weak = weak_from_this();
    QObject::connect(lingerSweep.get(), &QTimer::timeout, lingerSweep.get(), [weak] {
        auto state = weak.lock();
        if (!state)
            return;
        // The finished ones are collected first, so finish may change the connection set without
        // disturbing the loop over it. The copied pointers keep them alive through the call.
        std::vector<std::shared_ptr<HttpConnection>> done;
        bool lingering = false;
        for (const auto& connection : state->connections) {
            if (connection->lingeredEnough())
                done.push_back(connection);
            else if (connection->isClosing())
                lingering = true;
        }
        for (const auto& connection : done)
            connection->finish();
        // With no closing connection left to wait for, the timer rests until the next call of
        // sweepLingering.
        if (!lingering)
            state->lingerSweep->stop();
    });
    lingerSweep->start();
}

// The state must be owned by a shared pointer, as it hands out weak_from_this to its connections
// and callbacks.
HttpServer::HttpServer(HttpServerSettings settings, const Clock& clock)
    : m_state(std::make_shared<HttpServerState>(std::move(settings), clock))
{
}

HttpServer::~HttpServer() = default;

void HttpServer::route(QByteArray method, QByteArray target, HttpHandler handler, std::optional<qint64> bodyBytes)
{
    route(std::move(method), std::move(target), std::move(handler), HttpRouteOptions{.bodyBytes = bodyBytes});
}

void HttpServer::route(QByteArray method, QByteArray target, HttpHandler handler, HttpRouteOptions options)
{
    m_state->routes.push_back(HttpRoute{std::move(method), std::move(target), std::move(handler), std::move(options)});
}

void HttpServer::handleAll(HttpHandler handler, std::optional<qint64> bodyBytes)
{
    handleAll(std::move(handler), HttpRouteOptions{.bodyBytes = bodyBytes});
}

// A second call replaces the first handler. Method and target stay empty because find returns this
// entry without matching them.
void HttpServer::handleAll(HttpHandler handler, HttpRouteOptions options)
{
    m_state->catchAll = HttpRoute{{}, {}, std::move(handler), std::move(options)};
}

quint16 HttpServer::listen(quint16 port)
{
    return listen(QHostAddress(QHostAddress::LocalHost), port);
}

quint16 HttpServer::listen(const QHostAddress& address, quint16 port)
{
    const QString where = address.toString();
    const bool anyAddress = address.isNull() || address.isEqual(QHostAddress::AnyIPv4, QHostAddress::ConvertV4MappedToIPv4)
        || address == QHostAddress(QHostAddress::AnyIPv6) || address == QHostAddress(QHostAddress::Any);
    if (anyAddress) {
        throw HttpServerError(HttpServerErrorCode::listenFailed,
                              QStringLiteral("Refused to listen on %1: a server listens on loopback or one explicit "
                                             "address, never on every address. Nothing was opened.")
                                  .arg(where.isEmpty() ? QStringLiteral("no address") : where));
    }
    auto listener = std::make_unique<QTcpServer>();
    // Lets a burst as large as the connection limit wait in Qt's queue, and does not go below 30,
    // Qt's own default.
    listener->setMaxPendingConnections(std::max(30, m_state->settings.limits.connections));
    // The new listener is still local here, so a failure leaves the state's current listener and
    // port as they were.
    if (!listener->listen(address, port)) {
        throw HttpServerError(HttpServerErrorCode::listenFailed,
                              QStringLiteral("Could not listen on %1 port %2: %3").arg(where).arg(port).arg(listener->errorString()));
    }
    std::weak_ptr<HttpServerState> weak = m_state;
    QObject::connect(listener.get(), &QTcpServer::newConnection, listener.get(), [weak] {
        if (auto state = weak.lock())
            state->accept();
    });
    // Read back from the socket, since a requested port of 0 lets the system choose.
    m_state->port = listener->serverPort();
    m_state->listener = std::move(listener);
    qCInfo(lcHttpServer).noquote() << "listen:" << where << "port" << *m_state->port;
    return *m_state->port;
}

// Serials rise with each accept, so the lowest one is the oldest. The result is null when no
// connection is still reading its head.
std::shared_ptr<HttpConnection> HttpServerState::oldestHead() const
{
    std::shared_ptr<HttpConnection> oldest;
    for (const auto& connection : connections) {
        if (connection->isReadingHead() && (!oldest || connection->serial() < oldest->serial()))
            oldest = connection;
    }
    return oldest;
}

// True means the newcomer may stay and, when there is a budget, that one place has been taken from
// it; accept must then hand that place to the connection.
bool HttpServerState::makeRoom()
{
    // With 64 connections and no explicit share, 32 may be reading heads. A limit of 1 halves to
    // 0, which the maximum lifts to 1, so a lone connection still gets in.
    const int share = std::max(1, settings.limits.headConnections.value_or(settings.limits.connections / 2));
    const auto heads = [this] {
        int count = 0;
        for (const auto& connection : connections)
            count += connection->isReadingHead() ? 1 : 0;
        return count;
    };
    // Each pass takes one head out of the count, by its request or by sending it away.
    while (heads() >= share || activeConnections() >= settings.limits.connections) {
        // No unfinished head is left to send away: the places belong to requests already past
        // their head, so the newcomer is refused instead.
        const auto oldest = oldestHead();
        if (!oldest)
            return false;
        // A connection accepted in the same burst may not have been read yet: what has
        // arrived is read first, so whole requests in a burst never send each other away.
        if (oldest->catchUp())
            continue;
        qCInfo(lcHttpServer) << "accept: the oldest unfinished head gives way to a new connection";
        oldest->giveWay(false);
    }
    if (!settings.limits.budget)
        return true;
    // The process is out of connections: an unfinished head of ours closes at once, so its
    // share of the budget is free for the newcomer.
    while (!settings.limits.budget->take()) {
        const auto oldest = oldestHead();
        if (!oldest)
            return false;
        if (oldest->catchUp())
            continue;
        qCInfo(lcHttpServer) << "accept: the oldest unfinished head is closed for a new connection";
        oldest->giveWay(true);
    }
    return true;
}

void HttpServerState::accept()
{
    // One signal may stand for several waiting sockets, so the queue is drained. The listener is
    // tested on each pass because code run from the loop may call detach, which resets it.
    while (listener && listener->hasPendingConnections()) {
        QTcpSocket* socket = listener->nextPendingConnection();
        if (!socket)
            break;
        // The socket is born a child of the listener and would be deleted with it; detach drops
        // the listener while connections go on.
        socket->setParent(nullptr);
        // Room is made before the newcomer joins the set, so it neither counts against itself nor
        // can be picked as the oldest head.
        const bool room = makeRoom();
        auto connection = std::make_shared<HttpConnection>(weak_from_this(), socket, ++accepted);
        if (room && settings.limits.budget)
            connection->holdBudget(settings.limits.budget);
        // A refused connection is inserted too: the set's pointer keeps it alive after this pass
        // while its refusal goes out.
        connections.insert(connection);
        connection->watch();
        if (!room) {
            qCWarning(lcHttpServer) << "accept: connection limit reached";
            connection->refuse(HttpRefusal::tooManyConnections);
        } else {
            connection->start();
        }
    }
}

bool HttpServer::isListening() const
{
    return m_state->listener && m_state->listener->isListening();
}

// The port remains set after detach, so isListening is the test for whether it is still open.
std::optional<quint16> HttpServer::port() const
{
    return m_state->port;
}

QUuid HttpServer::hold(const HttpResponder& responder, std::chrono::nanoseconds deadline, HttpReply onDeadline)
{
    if (responder.isAnswered())
        return {};
    const QUuid id = QUuid::createUuid();
    // The argument is a span from now; what is stored is the absolute time, which both containers
    // and the timer use.
    const std::chrono::nanoseconds at = m_state->clock.continuousNow() + deadline;
    m_state->held.emplace(id, HttpServerState::Held{responder, at, std::move(onDeadline)});
    // Keyed by time and id together, so two requests due at the same instant both keep their
    // entry.
    m_state->heldByDeadline.emplace(at, id);
    m_state->armHeldTimer(at);
    return id;
}

// The entry leaves both containers before the reply, so a second answer or the deadline finds
// nothing. The timer may stay armed for it; expireHeld then simply arms for the next deadline.
bool HttpServer::answer(const QUuid& id, const HttpReply& reply)
{
    auto node = m_state->held.extract(id);
    if (!node)
        return false;
    m_state->heldByDeadline.erase({node.mapped().deadline, id});
    node.mapped().responder.reply(reply);
    return true;
}

int HttpServer::heldCount() const
{
    return static_cast<int>(m_state->held.size());
}

void HttpServer::detach(const HttpReply& forHeld)
{
    if (m_state->listener) {
        m_state->listener->close();
        m_state->listener.reset();
    }
    // Held is empty before the first reply, so code run by a reply may hold or answer requests
    // without touching the container being looped over.
    auto taken = std::exchange(m_state->held, {});
    m_state->heldByDeadline.clear();
    if (m_state->heldTimer)
        m_state->heldTimer->stop();
    for (auto& [id, entry] : taken)
        entry.responder.reply(forHeld);
}

quint64 HttpServer::bytesReceived() const
{
    return m_state->bytesReceived;
}

int HttpServer::openConnections() const
{
    return m_state->activeConnections();
}

} // namespace quillmar::http
