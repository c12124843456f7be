#pragma once
// What the approval gateways share: a loopback server on the HTTP core that answers agents'
// hooks and the MCP bridge. It fails closed: every refusal of the core (a request it cannot
// read, a wrong token, an unknown route, too many connections, a request that takes too long)
// and every request still held when the gateway detaches is answered "200 OK" with the
// gateway's one "decision" denial, whatever the route; only a route's own handler answers
// anything else.
//
// Routing compares the request target exactly (a query string makes it unknown) and ignores
// the method. A held request is answered by its owner, its deadline or `detach`, first come,
// once; at most 1 024 are held at a time.
//
// Thread: a gateway lives on the thread that made it (in the runtime, the main thread); its
// handlers run there. A call from another thread hops there and waits for it, so handlers
// must never wait on another thread.

#include "QuillmarCore/Http/ConnectionBudget.h"
#include "QuillmarCore/Http/HttpServer.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quillmar {
class Clock;
}

namespace quillmar::gateways {

// The denial reasons of one gateway's own refusals.
struct HookGatewayTexts {
    QString couldNotRead;
    QString badToken;
    QString unknownRoute = QStringLiteral("Quillmar gateway: unknown route; denying (fail-closed).");
    QString timedOut = QStringLiteral("Quillmar approval timed out; denying by policy (fail-closed).");
    QString detaching = QStringLiteral("Quillmar detaching; denying by policy (fail-closed).");
    QString tooMany = QStringLiteral("Quillmar gateway is holding too many requests; denying (fail-closed).");
};

struct HookGatewaySettings {
    // No check when absent.
    std::optional<QString> token;
    // Lower case.
    QByteArray tokenHeader = "authorization";
    http::TokenScheme tokenScheme = http::TokenScheme::bearer;
    HookGatewayTexts texts;
    // A file write carries the whole file.
    qint64 bodyBytes = 16 * 1024 * 1024;
    // For the head; past it, the could-not-read denial. Short, as unfinished heads have only
    // a share of the connections.
    std::chrono::nanoseconds headTime = std::chrono::seconds(10);
    // For the body, from the end of the head.
    std::chrono::nanoseconds partialRequestTime = std::chrono::seconds(30);
    int connections = 1100;
    int heldCap = 1024;
    // Shared by every gateway of the process unless a test gives its own.
    std::shared_ptr<http::ConnectionBudget> budget;
};

class HookGateway {
public:
    HookGateway(HookGatewaySettings settings, const Clock& clock);
    HookGateway(const HookGateway&) = delete;
    HookGateway& operator=(const HookGateway&) = delete;
    // Detaches: every held request gets the detaching denial.
    ~HookGateway();

    // Before `start`. A request whose target is exactly `target`, whatever its method.
    void route(QByteArray target, http::HttpHandler handler);
    // Before `start`. Every request, whatever its target (no route is unknown).
    void routeAll(http::HttpHandler handler);

    // Listens on 127.0.0.1 on a port the system picks; the port, or throws `HttpServerError`
    // (also once detached: a gateway is not restarted).
    quint16 start();
    [[nodiscard]] bool isListening() const;
    [[nodiscard]] std::optional<quint16> port() const;

    // Holds the request until `answer`, the deadline (answered with `onDeadline`) or
    // `detach`; none, with `whenFull` sent at once, when the cap is reached or the request is
    // already answered.
    std::optional<QUuid> hold(const http::HttpResponder& responder, std::chrono::nanoseconds deadline,
                              http::HttpReply onDeadline, const http::HttpReply& whenFull);
    // False (and nothing sent) when the id is not held.
    bool answer(const QUuid& id, const http::HttpReply& reply);
    [[nodiscard]] int heldCount() const;
    // Stops listening and denies every held request; only the first call does anything.
    void detach();

    [[nodiscard]] const HookGatewayTexts& texts() const { return m_texts; }
    [[nodiscard]] const Clock& clock() const { return m_clock; }

    // The compact {"decision":"deny","reason":…} with "/" written "\/"; {"decision":"deny"}
    // when it cannot be written.
    [[nodiscard]] static http::HttpReply denial(const QString& reason);
    [[nodiscard]] static http::HttpReply allowal();
    [[nodiscard]] static http::HttpReply jsonReply(QByteArray body);
    // Text from an agent made fit for an approval card: control characters and
    // bidirectional overrides become U+FFFD, so a name cannot forge lines or reorder what
    // the user reads.
    [[nodiscard]] static QString cardText(const QString& text);
    // A body that is a JSON object with one reading; none for anything else, a key twice in
    // one object or a lone surrogate escape included: the agent and the gateway must judge
    // the same request.
    [[nodiscard]] static std::optional<QJsonObject> jsonObject(QByteArrayView body);
    // The member when it is a string, else `fallback`.
    [[nodiscard]] static QString stringMember(const QJsonObject& object, const QString& key, const QString& fallback = {});
    // The process's one budget, from the open-file limit when first asked.
    [[nodiscard]] static std::shared_ptr<http::ConnectionBudget> processBudget();

private:
    void dispatch(const http::HttpRequest& request, const http::HttpResponder& responder);
    [[nodiscard]] http::HttpReply refusalReply(http::HttpRefusal refusal) const;
    void onOwnThread(const std::function<void()>& work) const;

    const Clock& m_clock;
    HookGatewayTexts m_texts;
    int m_heldCap;
    std::unique_ptr<http::HttpServer> m_server;
    std::vector<std::pair<QByteArray, http::HttpHandler>> m_routes;
    http::HttpHandler m_catchAll;
    // Lives on the gateway's thread; calls from elsewhere are queued to it.
    std::unique_ptr<QObject> m_threadContext;
    bool m_detached = false;
};

} // namespace quillmar::gateways
