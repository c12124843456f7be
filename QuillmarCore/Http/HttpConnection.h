#pragma once
// Inside the server core: one accepted connection and the state the server's connections
// share. Only the core's sources include this.

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Http/ConnectionBudget.h"
#include "QuillmarCore/Http/HttpServer.h"

#include <http_parser.h>

#include <QDeadlineTimer>
#include <QHash>
#include <QTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <set>

namespace quillmar::http {

class HttpConnection;

struct HttpRoute {
    QByteArray method;
    QByteArray target;
    HttpHandler handler;
    HttpRouteOptions options;

    [[nodiscard]] bool matches(QByteArrayView requestTarget) const;
};

class HttpServerState : public std::enable_shared_from_this<HttpServerState> {
public:
    HttpServerState(HttpServerSettings settings, const Clock& clock)
        : settings(std::move(settings)), clock(clock)
    {
    }
    ~HttpServerState();

    // The route for a request, or why there is none.
    [[nodiscard]] std::variant<const HttpRoute*, HttpRefusal> find(QByteArrayView method, QByteArrayView target) const;
    [[nodiscard]] HttpReply refusalReply(HttpRefusal refusal) const;
    void accept();
    void release(HttpConnection* connection);
    // Keeps one sweep running while connections linger after their reply: one timer for
    // all, as thousands of short-lived timers would slow every timer of the thread.
    void sweepLingering();
    [[nodiscard]] int activeConnections() const;
    // Makes room for one more connection: the oldest unfinished head gives way while the
    // heads' share or every connection is taken. Whether there is room now.
    [[nodiscard]] bool makeRoom();
    // The open connection that has been sending its head the longest; null when none is.
    [[nodiscard]] std::shared_ptr<HttpConnection> oldestHead() const;

    struct Held {
        HttpResponder responder;
        // On the clock's continuous time.
        std::chrono::nanoseconds deadline;
        HttpReply onDeadline;
    };
    // Answers the held requests whose deadline has passed, then waits for the next one.
    void expireHeld();
    // Makes the held requests' one timer fire by `deadline` at the latest.
    void armHeldTimer(std::chrono::nanoseconds deadline);

    HttpServerSettings settings;
    const Clock& clock;
    std::vector<HttpRoute> routes;
    std::optional<HttpRoute> catchAll;
    std::unique_ptr<QTcpServer> listener;
    std::optional<quint16> port;
    std::set<std::shared_ptr<HttpConnection>> connections;
    std::vector<std::shared_ptr<HttpConnection>> released;
    std::unique_ptr<QTimer> lingerSweep;
    std::map<QUuid, Held> held;
    // The held requests by deadline, and one timer for them all: a timer of each held request
    // would be made, registered and dropped for every request a gateway holds, most of which
    // are answered at once.
    std::set<std::pair<std::chrono::nanoseconds, QUuid>> heldByDeadline;
    std::unique_ptr<async::ClockTimer> heldTimer;
    std::chrono::nanoseconds heldTimerAt{0};
    quint64 bytesReceived = 0;
    // The order of acceptance, for telling the oldest unfinished head.
    quint64 accepted = 0;
    // Lives in the thread that made the server: deferred clean-ups run there, never on the
    // main thread, and are dropped with it.
    QObject threadContext;
};

class ResponderState {
public:
    explicit ResponderState(std::weak_ptr<HttpConnection> connection) : connection(std::move(connection)) {}
    ~ResponderState();
    ResponderState(const ResponderState&) = delete;
    ResponderState& operator=(const ResponderState&) = delete;

    std::weak_ptr<HttpConnection> connection;
};

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    // `serial` grows with each connection accepted.
    HttpConnection(std::weak_ptr<HttpServerState> server, QTcpSocket* socket, quint64 serial);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // Follows the socket's signals; then either `start` reads the request or `refuse`
    // answers at once.
    void watch();
    void start();
    void refuse(HttpRefusal refusal);
    // The server is going away: close without an answer.
    void drop();
    // Reads what has arrived while the head is still coming; whether the head is done with
    // (read whole, refused or closed).
    [[nodiscard]] bool catchUp();
    // Makes way for a newer connection: refused as timed out, or with `closeNow` closed at
    // once without an answer, its budget given back.
    void giveWay(bool closeNow);
    // Counts against `budget` until the connection closes.
    void holdBudget(std::shared_ptr<ConnectionBudget> budget) { m_budget = std::move(budget); }

    bool sendReply(const HttpReply& reply);
    [[nodiscard]] std::unique_ptr<QTcpSocket> takeOver(const QByteArray& head);
    bool beginStream(int status, const QList<HttpHeader>& headers);
    bool writePiece(const QByteArray& piece);
    void endStream();
    void abortStream();
    void responderDropped();

    [[nodiscard]] bool isAnswered() const { return m_phase > Phase::handling; }
    [[nodiscard]] bool isStreaming() const { return m_phase == Phase::streaming; }
    [[nodiscard]] bool isClosing() const { return m_phase >= Phase::closing; }
    [[nodiscard]] bool isReadingHead() const { return m_phase == Phase::head; }
    [[nodiscard]] quint64 serial() const { return m_serial; }
    [[nodiscard]] bool lingeredEnough() const;
    // Closes a lingering connection now.
    void finish();
    [[nodiscard]] async::CancellationToken clientClosed() const { return m_clientClosed.token(); }

    // http_parser callbacks.
    int onUrl(const char* at, size_t length);
    int onHeaderField(const char* at, size_t length);
    int onHeaderValue(const char* at, size_t length);
    int onHeadersComplete();
    int onBody(const char* at, size_t length);
    int onMessageComplete();

private:
    enum class Phase { head, body, handling, streaming, closing, closed };

    void onReadyRead();
    void onPeerClosed();
    void readHead(HttpServerState& server);
    void readBody(HttpServerState& server);
    void headComplete(HttpServerState& server, const QByteArray& head);
    [[nodiscard]] std::optional<HttpRefusal> checkHead(HttpServerState& server);
    [[nodiscard]] bool tokenMatches(const HttpTokenCheck& check);
    // The value of the check's header; none when absent, empty or repeated (`repeated` set).
    [[nodiscard]] std::optional<QByteArray> tokenHeader(const HttpTokenCheck& check, bool& repeated) const;
    void dispatch(HttpServerState& server);
    void writeFinal(const QByteArray& bytes);
    void closeAfterWrite();
    void halfCloseAndLinger();
    void releaseBudget();

    std::weak_ptr<HttpServerState> m_server;
    QPointer<QTcpSocket> m_socket;
    const quint64 m_serial;
    Phase m_phase = Phase::head;
    async::CancellationSource m_clientClosed;
    std::unique_ptr<async::ClockTimer> m_deadline;
    http_parser m_parser{};
    QByteArray m_head;
    char m_lastHeadByte = 0;
    qsizetype m_lineLength = 0;
    HttpRequest m_request;
    const HttpRoute* m_route = nullptr;
    std::function<HttpReply(HttpRefusal)> m_routeRefusal;
    qint64 m_bodyLimit = 0;
    int m_headerCount = 0;
    int m_headerLimit = 0;
    bool m_lastWasValue = false;
    bool m_headersDone = false;
    bool m_messageDone = false;
    bool m_bodyTooLarge = false;
    bool m_peerClosed = false;
    // Bytes arrived after a whole request (a client that did not wait for the answer).
    bool m_bytesAfterRequest = false;
    bool m_lingering = false;
    QDeadlineTimer m_lingerUntil;
    std::shared_ptr<ConnectionBudget> m_budget;
};

} // namespace quillmar::http
