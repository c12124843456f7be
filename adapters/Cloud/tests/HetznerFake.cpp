/*
 * Runs an in-process HTTP server that answers a small part of the Hetzner Cloud API from in-memory
 * lists of servers and firewalls. Requests arrive through a catch-all handler and go to one
 * routing function, which logs them, checks the bearer token, then reads or changes the lists. The
 * setters alter how later requests are answered, such as leaving out an address or keeping a
 * firewall busy after its server is deleted. The getters hand back the lists and the request log
 * so that a test can compare them with what its client did.
 */
#include "HetznerFake.h"

#include "QuillmarCore/Http/HttpMessage.h"
#include "QuillmarCore/Http/HttpResponder.h"
#include "QuillmarCore/Http/HttpServer.h"
#include "models/Foundation/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quillmar::testing {

// Holds the HTTP server together with the data its handler works on, so both share one lifetime.
class HetznerFake::State {
public:
    State() : server(http::HttpServerSettings{}, SystemClock::shared()) {}

    http::HttpServer server;
    QList<Firewall> firewalls;
    QList<Server> servers;
    QStringList log;
    // Copied into each server at creation; when it is nullopt, the server's JSON has no "ip" key
    // at all.
    std::optional<QString> launchAddress = QStringLiteral("127.0.0.1");
    // Shared by firewalls and servers and incremented before use, so the first resource gets 4101
    // and no ID serves both kinds.
    qint64 nextID = 4100;
    // Number of delete attempts a firewall refuses after a server using it is deleted; copied into
    // the firewall's heldFor at that moment.
    int holdAfterDeletion = 0;
    bool omitServerID = false;

    static http::HttpReply failure(int status, const QString& code, const QString& message)
    {
        return http::HttpReply::json(
            status, QJsonObject{{QStringLiteral("error"),
                                 QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}});
    }

    static QJsonObject serverJSON(const Server& server)
    {
        QJsonObject ipv4{{QStringLiteral("blocked"), false}};
        if (server.address)
            ipv4.insert(QStringLiteral("ip"), *server.address);
        QJsonArray firewalls;
        for (const qint64 id : server.firewalls)
            firewalls.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("status"), QStringLiteral("applied")}});
        return QJsonObject{
            {QStringLiteral("id"), server.id},
            {QStringLiteral("name"), server.name},
            {QStringLiteral("status"), QStringLiteral("running")},
            {QStringLiteral("labels"), server.labels},
            {QStringLiteral("public_net"),
             QJsonObject{{QStringLiteral("ipv4"), ipv4}, {QStringLiteral("firewalls"), firewalls}}},
        };
    }

    // The pointer refers into the servers list, so it must not be used once that list has been
    // changed.
    Server* findServer(qint64 id)
    {
        for (Server& server : servers) {
            if (server.id == id)
                return &server;
        }
        return nullptr;
    }

    http::HttpReply handle(const http::HttpRequest& request)
    {
        const QString path = QString::fromUtf8(request.target);
        const QString method = QString::fromLatin1(request.method);
        // Logged before the token check, so refused requests appear too, as entries like "GET
        // /v1/servers/4102" with any query string still encoded.
        log.append(method + u' ' + path);
        // The whole header must match, and this comes before routing, so even an unknown path gets
        // 401 without the right token.
        if (request.header("authorization") != QByteArray("Bearer " + kToken.toString().toUtf8()))
            return failure(401, QStringLiteral("unauthorized"), QStringLiteral("unable to authenticate"));
        // A missing or malformed body becomes an empty object; a create request then still
        // succeeds, with empty fields.
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (method == u"POST" && path == u"/v1/firewalls") {
            Firewall firewall{++nextID, body.value(u"name").toString(), {}, body.value(u"labels").toObject(), 0};
            // Source addresses of all rules are flattened into one list, in order and with
            // duplicates kept, so which rule an address came from is lost.
            for (const QJsonValue& rule : body.value(u"rules").toArray()) {
                for (const QJsonValue& source : rule.toObject().value(u"source_ips").toArray())
                    firewall.sources.append(source.toString());
            }
            firewalls.append(firewall);
            return http::HttpReply::json(
                201, QJsonObject{{QStringLiteral("firewall"),
                                  QJsonObject{{QStringLiteral("id"), firewall.id}, {QStringLiteral("name"), firewall.name}}},
                                 {QStringLiteral("actions"), QJsonArray()}});
        }
        if (method == u"POST" && path == u"/v1/servers") {
            Server server{++nextID,
                          body.value(u"name").toString(),
                          body.value(u"location").toString(),
                          body.value(u"server_type").toString(),
                          launchAddress,
                          body.value(u"labels").toObject(),
                          {},
                          body.value(u"user_data").toString()};
            for (const QJsonValue& entry : body.value(u"firewalls").toArray())
                server.firewalls.append(entry.toObject().value(u"firewall").toInteger());
            servers.append(server);
            QJsonObject reply = serverJSON(server);
            // Only the reply loses its ID. The server is already stored with it, so a client can
            // still find it through the name lookup.
            if (omitServerID)
                reply.remove(u"id");
            return http::HttpReply::json(201, QJsonObject{{QStringLiteral("server"), reply},
                                                          {QStringLiteral("action"), QJsonObject()}});
        }
        if (method == u"GET" && path.startsWith(u"/v1/servers?name=")) {
            // 17 is the length of "/v1/servers?name=". Everything after it counts as the name, so
            // a further query parameter would become part of it and match nothing.
            const QString name = QUrl::fromPercentEncoding(path.sliced(17).toUtf8());
            QJsonArray listed;
            for (const Server& server : std::as_const(servers)) {
                if (server.name == name)
                    listed.append(serverJSON(server));
            }
            return http::HttpReply::json(200, QJsonObject{{QStringLiteral("servers"), listed}});
        }
        if (path.startsWith(u"/v1/servers/")) {
            // Text that is not a plain number converts to 0, which no resource has, so
            // "/v1/servers/4102/x" ends in the 404 below.
            const qint64 id = path.sliced(12).toLongLong();
            Server* server = findServer(id);
            if (!server)
                return failure(404, QStringLiteral("not_found"), QStringLiteral("server not found"));
            if (method == u"GET")
                return http::HttpReply::json(200, QJsonObject{{QStringLiteral("server"), serverJSON(*server)}});
            if (method == u"DELETE") {
                // Must run before the server is removed, since its firewall list decides which
                // firewalls start their hold.
                for (Firewall& firewall : firewalls) {
                    if (server->firewalls.contains(firewall.id))
                        firewall.heldFor = holdAfterDeletion;
                }
                // Invalidates the server pointer, which is why the lambda compares against the
                // separate id.
                servers.removeIf([&](const Server& held) { return held.id == id; });
                return http::HttpReply::json(200, QJsonObject{{QStringLiteral("action"), QJsonObject()}});
            }
        }
        if (method == u"GET" && path.startsWith(u"/v1/firewalls?label_selector=")) {
            const QString selector = QUrl::fromPercentEncoding(path.sliced(29).toUtf8());
            const QStringList pair = selector.split(QStringLiteral("=="));
            QJsonArray listed;
            for (const Firewall& firewall : std::as_const(firewalls)) {
                // Only a single "key==value" selector can match; "a==b,c==d" splits into three
                // parts and yields an empty list with status 200. A missing label reads as an
                // empty string, so "key==" also matches firewalls without that label.
                if (pair.size() == 2 && firewall.labels.value(pair.at(0)).toString() == pair.at(1))
                    listed.append(QJsonObject{{QStringLiteral("id"), firewall.id},
                                              {QStringLiteral("name"), firewall.name},
                                              {QStringLiteral("labels"), firewall.labels}});
            }
            return http::HttpReply::json(200, QJsonObject{{QStringLiteral("firewalls"), listed}});
        }
        if (method == u"PUT" && path.startsWith(u"/v1/firewalls/")) {
            const qint64 id = path.sliced(14).toLongLong();
            for (Firewall& firewall : firewalls) {
                if (firewall.id == id) {
                    // Replaces the whole label set instead of merging, so labels left out of the
                    // request are gone.
                    firewall.labels = body.value(u"labels").toObject();
                    return http::HttpReply::json(
                        200, QJsonObject{{QStringLiteral("firewall"), QJsonObject{{QStringLiteral("id"), id}}}});
                }
            }
            return failure(404, QStringLiteral("not_found"), QStringLiteral("firewall not found"));
        }
        if (method == u"DELETE" && path.startsWith(u"/v1/firewalls/")) {
            const qint64 id = path.sliced(14).toLongLong();
            // Attachment is checked first, so refusals while a server still uses the firewall do
            // not use up heldFor.
            for (const Server& server : std::as_const(servers)) {
                if (server.firewalls.contains(id))
                    return failure(422, QStringLiteral("resource_in_use"), QStringLiteral("firewall still applied"));
            }
            for (Firewall& firewall : firewalls) {
                // With heldFor at 2, two deletes get 422 and count it down to 0; the third passes
                // and removes the firewall.
                if (firewall.id == id && firewall.heldFor > 0) {
                    --firewall.heldFor;
                    return failure(422, QStringLiteral("resource_in_use"), QStringLiteral("firewall still applied"));
                }
            }
            // removeIf returns how many entries it removed, so zero means the ID was unknown.
            if (!firewalls.removeIf([&](const Firewall& firewall) { return firewall.id == id; }))
                return failure(404, QStringLiteral("not_found"), QStringLiteral("firewall not found"));
            return http::HttpReply{204, {}, {}};
        }
        return failure(404, QStringLiteral("not_found"), QStringLiteral("no such route"));
    }
};

HetznerFake::HetznerFake() : m_state(std::make_shared<State>())
{
    // The state owns the server that keeps this handler, so capturing a shared_ptr would form a
    // cycle and the state would never be freed.
    std::weak_ptr<State> weak = m_state;
    m_state->server.handleAll([weak](const http::HttpRequest& request, const http::HttpResponder& responder) {
        if (auto state = weak.lock())
            responder.reply(state->handle(request));
    });
    // Port 0 lets the system pick a free port, so several fakes can run side by side; url()
    // reports the one chosen.
    m_state->server.listen(0);
}

HetznerFake::~HetznerFake() = default;

QUrl HetznerFake::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(m_state->server.port().value_or(0)));
}

// Affects servers created from now on; existing ones keep the address they were given.
void HetznerFake::setLaunchAddress(std::optional<QString> address)
{
    m_state->launchAddress = std::move(address);
}

// Read when a server is deleted, so it has to be set before that request to have an effect.
void HetznerFake::holdFirewallsAfterDeletion(int asks)
{
    m_state->holdAfterDeletion = asks;
}

// Ends the holds now in force but leaves the configured count alone, so the next server deletion
// starts a new hold.
void HetznerFake::releaseFirewalls()
{
    for (Firewall& firewall : m_state->firewalls)
        firewall.heldFor = 0;
}

void HetznerFake::omitServerIDOnCreate(bool omit)
{
    m_state->omitServerID = omit;
}

// Returns the list by value, so a caller's copy does not follow later requests; call it again to
// see new state.
QList<HetznerFake::Firewall> HetznerFake::firewalls() const
{
    return m_state->firewalls;
}

QList<HetznerFake::Server> HetznerFake::servers() const
{
    return m_state->servers;
}

QStringList HetznerFake::log() const
{
    return m_state->log;
}

} // namespace quillmar::testing
