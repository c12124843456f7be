// A WebSocket dev server for the preview tests: listens on 127.0.0.1 at the port given (0: any),
// announces it as dev servers do, and writes what happens to the log file given, a line each:
//   "open <path> <headers as JSON, names in lower case>", "text <message>", "binary <size>",
//   "closed <code> <reason>".
// A text message "big N" is answered with N bytes in one binary message, "close CODE REASON"
// by closing with that code and reason; every other message is echoed.
//
// Usage: quillmar_preview_socket_server PORT LOGFILE

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3)
        return 2;
    QFile log(arguments.at(2));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return 2;
    const auto note = [&log](const QByteArray& line) {
        log.write(line + '\n');
        log.flush();
    };
    QWebSocketServer server(QStringLiteral("preview-test"), QWebSocketServer::NonSecureMode);
    server.setMaxPendingConnections(16);
    if (!server.listen(QHostAddress::LocalHost, quint16(arguments.at(1).toUInt())))
        return 1;
    std::printf("Listening on port %u\n", unsigned(server.serverPort()));
    std::fflush(stdout);
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] {
        while (QWebSocket* socket = server.nextPendingConnection()) {
            QJsonObject headers;
            for (const QByteArray& name : socket->request().rawHeaderList())
                headers.insert(QString::fromUtf8(name).toLower(), QString::fromUtf8(socket->request().rawHeader(name)));
            if (!socket->origin().isEmpty())
                headers.insert(QStringLiteral("origin"), socket->origin());
            note("open " + socket->requestUrl().path(QUrl::FullyEncoded).toUtf8() + ' '
                 + QJsonDocument(headers).toJson(QJsonDocument::Compact));
            QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [socket, note](const QString& text) {
                if (text.startsWith(QStringLiteral("big "))) {
                    socket->sendBinaryMessage(QByteArray(text.mid(4).toInt(), 'z'));
                } else if (text.startsWith(QStringLiteral("close "))) {
                    const QStringList parts = text.split(u' ');
                    socket->close(static_cast<QWebSocketProtocol::CloseCode>(parts.value(1).toInt()),
                                  parts.mid(2).join(u' '));
                } else {
                    note("text " + text.toUtf8());
                    socket->sendTextMessage(text);
                }
            });
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [socket, note](const QByteArray& data) {
                note("binary " + QByteArray::number(data.size()));
                socket->sendBinaryMessage(data);
            });
            QObject::connect(socket, &QWebSocket::disconnected, socket, [socket, note] {
                note("closed " + QByteArray::number(int(socket->closeCode())) + ' ' + socket->closeReason().toUtf8());
                socket->deleteLater();
            });
        }
    });
    return app.exec();
}
