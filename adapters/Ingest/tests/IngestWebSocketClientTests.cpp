// The WebSocket through the HTTP core's hand-over, with Qt's own client on the other end.

#include "adapters/Ingest/IngestHTTPRequest.h"
#include "adapters/Ingest/IngestWebSocketConnection.h"

#include "QuillmarCore/Http/HttpServer.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "models/Foundation/Clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <set>

using namespace quillmar;
using namespace quillmar::ingest;
using namespace quillmar::testing;

namespace {

const QByteArray kToken = "worker-token";

// The gateway's WebSocket route on the core: the token from the query, each message echoed.
struct Gateway {
    Gateway()
        : server(settings(), clock)
    {
        server.route("GET", "/v1/ingest/ws", [this](const http::HttpRequest& request, const http::HttpResponder& responder) {
            if (!IngestHTTPRequest(request).isWebSocketUpgrade()) {
                responder.reply(IngestHTTPRequest::jsonResponse(400, "Bad Request", "{}"));
                return;
            }
            auto connection = IngestWebSocketConnection::upgrade(request, responder);
            if (!connection)
                return;
            IngestWebSocketConnection* raw = connection.get();
            connection->onMessage = [this, raw](const QByteArray& message, IngestWebSocketConnection::Opcode) {
                received.push_back(message);
                raw->send(IngestWebSocketConnection::encodeFrame(IngestWebSocketConnection::Opcode::text, QByteArray("echo " + message)));
            };
            connection->onClose = [this] { ++closes; };
            connection->start();
            connections.push_back(std::move(connection));
        }, http::HttpRouteOptions{.anyQuery = true});
        port = server.listen();
    }

    static http::HttpServerSettings settings()
    {
        http::HttpServerSettings settings;
        settings.limits.headBytes = 64 * 1024;
        http::HttpTokenCheck token;
        token.accepts = [](QByteArrayView presented) { return presented == kToken; };
        token.queryItem = true;
        settings.token = token;
        return settings;
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/ingest/ws?token=%2").arg(port).arg(QString::fromUtf8(kToken)));
    }

    ManualClock clock;
    http::HttpServer server;
    quint16 port = 0;
    std::vector<std::shared_ptr<IngestWebSocketConnection>> connections;
    QList<QByteArray> received;
    int closes = 0;
};

struct Client {
    Client()
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) { texts.push_back(text); });
        QObject::connect(&socket, &QWebSocket::pong, [this](quint64, const QByteArray& payload) { pongs.push_back(payload); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { ++disconnects; });
    }
    bool open(const QUrl& url)
    {
        socket.open(url);
        return waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState || disconnects > 0; })
            && socket.state() == QAbstractSocket::ConnectedState;
    }
    QWebSocket socket;
    QStringList texts;
    QList<QByteArray> pongs;
    int disconnects = 0;
};

TEST(IngestWebSocketClient, MessagesEachWayInOrderPingAnsweredCloseSeenOnce)
{
    Gateway gateway;
    Client client;
    ASSERT_TRUE(client.open(gateway.url()));
    EXPECT_EQ(gateway.server.openConnections(), 0) << "handed over, out of the core's count";

    constexpr int count = 1000;
    for (int i = 0; i < count; ++i)
        client.socket.sendTextMessage(QStringLiteral("message %1").arg(i));
    ASSERT_TRUE(waitUntil([&] { return client.texts.size() == count; }, 60000));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(gateway.received[i], QByteArray("message ") + QByteArray::number(i));
        EXPECT_EQ(client.texts[i], QStringLiteral("echo message %1").arg(i));
    }

    client.socket.ping("still there");
    ASSERT_TRUE(waitUntil([&] { return !client.pongs.isEmpty(); }));
    EXPECT_EQ(client.pongs.front(), "still there");

    client.socket.close();
    ASSERT_TRUE(waitUntil([&] { return gateway.closes == 1 && client.disconnects == 1; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(gateway.closes, 1);
}

TEST(IngestWebSocketClient, AMessageOverTheCapGetsTheErrorFrameAndTheEnd)
{
    Gateway gateway;
    Client client;
    ASSERT_TRUE(client.open(gateway.url()));
    client.socket.sendTextMessage(QString(300 * 1024, u'x'));
    ASSERT_TRUE(waitUntil([&] { return client.disconnects == 1; }, 60000));
    ASSERT_EQ(client.texts.size(), 1);
    const QJsonObject error = QJsonDocument::fromJson(client.texts.front().toUtf8()).object();
    EXPECT_EQ(error.value(u"code").toString(), QStringLiteral("frameTooLarge"));
    EXPECT_EQ(client.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_TRUE(gateway.received.isEmpty());
    EXPECT_EQ(gateway.closes, 1);
}

TEST(IngestWebSocketClient, WithoutAnAcceptedTokenThereIsNoUpgrade)
{
    Gateway gateway;
    for (const QByteArray& target : {QByteArray("/v1/ingest/ws"), QByteArray("/v1/ingest/ws?token=other")}) {
        const auto exchange = exchangeRaw(gateway.port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
        EXPECT_EQ(exchange.status, 401) << target.constData();
    }
    EXPECT_TRUE(gateway.connections.empty());
}

TEST(IngestWebSocketClient, BytesBeforeThe101RefuseTheUpgrade)
{
    Gateway gateway;
    const QByteArray head = "GET /v1/ingest/ws?token=" + kToken + " HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n";
    const QByteArray early("\x81\x80\x00\x00\x00\x00", 6);
    const auto exchange = exchangeRaw(gateway.port, head + early);
    EXPECT_EQ(exchange.status, 400);
    EXPECT_TRUE(exchange.received.startsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_EQ(exchange.json.value(u"code").toString(), QStringLiteral("malformedFrame"));
    EXPECT_TRUE(gateway.connections.empty());
}

} // namespace
