#pragma once
// A loopback endpoint behind one bearer token, as the capture ingress and the terminal signal
// ingress are: it listens on 127.0.0.1 at the first free port of its candidates, checks the
// token on each request's head in constant time before its route, method or body are looked
// at, holds the head and the body to their times and sizes, answers the core's refusals in
// its owner's words and hands every request that presented the token to its owner's handler.
// Where the token comes from, which port is remembered and the words of what is logged stay
// with the owner.
//
// The token is looked up at each request, so one the owner replaces takes effect without a
// rebind; without a token every request is refused as presenting a bad one.
//
// Thread: made, started and served on one thread with an event loop, where the handler is
// awaited. The listener holds the server weakly: requests that arrive while its object is
// being destroyed are answered 503 with no body, and a handler that throws is answered with
// the owner's internal-error refusal.

#include "QuillmarCore/Http/HttpMessage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::http {

class ConnectionBudget;
struct LoopbackTokenServerState;

class LoopbackTokenServer {
public:
    // Answers one request that presented the token.
    using Handler = std::function<QCoro::Task<HttpReply>(HttpRequest request)>;
    using RefusalReply = std::function<HttpReply(HttpRefusal refusal)>;

    // The one route a server serves, with any query after its path.
    struct Route {
        QByteArray method;
        QByteArray path;
    };

    struct Settings {
        // None: every target reaches the handler, which answers routes and methods itself (a
        // body is then read up to `bodyBytes` before the handler sees the target).
        std::optional<Route> route;
        // The head and the body each have this long to arrive.
        std::chrono::seconds readTime{15};
        qint64 bodyBytes = 1024 * 1024;
        int connections = 64;
        // The process's budget shared by its loopback servers; none leaves only `connections`.
        std::shared_ptr<ConnectionBudget> budget;
        // The owner's answers to the core's refusals, a bad token's among them.
        RefusalReply refusalReply = &HttpReply::refusal;
    };

    // The words its owner tells a fresh listen in, in its log category and at one level: a
    // candidate that could not be bound ("%1" is its port) and that none could.
    struct ListenWords {
        const QLoggingCategory& (*category)();
        QtMsgType level = QtWarningMsg;
        const char* unavailable;
        const char* noPort;
    };

    // How a listen went: the port bound (none when every candidate was taken) and, in the
    // order tried, the candidates that could not be bound; `already` when the server was
    // listening before and nothing was bound.
    struct Listening {
        std::optional<quint16> port;
        std::vector<quint16> unavailable;
        bool already = false;

        // Logs each candidate passed over in `words`, then, when none was bound, that none
        // could be; the port bound.
        std::optional<quint16> told(const ListenWords& words) const;
    };
    // The token to listen with, fetched when a start needs one; none keeps the server closed.
    using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;

    LoopbackTokenServer(Settings settings, Handler handler, const Clock& clock);
    LoopbackTokenServer(const LoopbackTokenServer&) = delete;
    LoopbackTokenServer& operator=(const LoopbackTokenServer&) = delete;
    ~LoopbackTokenServer();

    // Binds the first free candidate with `token` as the one to present. When it already
    // listens, its port and nothing else (the token is not replaced).
    Listening listen(const std::vector<quint16>& candidates, QString token);
    // Listens unless it does: takes the token from `token` (once, and only when not listening),
    // then binds as `listen` does. None when no token came or the server went meanwhile; a
    // start that finds another one finished while it waited for its token answers `already`.
    [[nodiscard]] QCoro::Task<std::optional<Listening>> start(TokenSource token, std::vector<quint16> candidates);
    // Closes the listener at once: connections in flight are dropped unanswered.
    void close();
    [[nodiscard]] std::optional<quint16> boundPort() const;
    [[nodiscard]] bool isListening() const;

    // The token a request must present from now on; none refuses every request.
    void setToken(std::optional<QString> token);
    [[nodiscard]] const std::optional<QString>& token() const;

    // The answer to one request as the listener gives it once the head is in: the token,
    // then the handler.
    [[nodiscard]] QCoro::Task<HttpReply> handle(HttpRequest request);

    // The candidates in the order to try them: a remembered port first when it is one (1 to
    // 65535), then the others, each once.
    [[nodiscard]] static std::vector<quint16> candidatesAfter(qint64 remembered, const std::vector<quint16>& candidates);
    // The credential of "Authorization: bearer <token>" (the word in any case, one blank, the
    // rest trimmed); none when missing, of another scheme or empty.
    [[nodiscard]] static std::optional<QByteArray> bearerCredential(const HttpRequest& request);
    // Every byte is compared before deciding, so the time taken tells nothing of where a
    // guess went wrong. An empty token matches nothing.
    [[nodiscard]] static bool tokensMatch(QByteArrayView presented, const std::optional<QString>& expected);
    // The answer while the server's object is gone: 503, no headers, no body.
    [[nodiscard]] static HttpReply gone();

private:
    std::shared_ptr<LoopbackTokenServerState> m_state;
};

} // namespace quillmar::http
