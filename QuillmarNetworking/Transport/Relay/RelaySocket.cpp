#include "QuillmarNetworking/Transport/Relay/RelaySocket.h"

#include "QuillmarCore/Http/HttpClient.h"
#include "protocol/Link/ProtocolError.h"

#include <QStringDecoder>
#include <QWebSocket>

namespace quillmar::relay {
namespace {

// Resumes once, on a later turn, when the socket has opened or closed; never after the socket
// is gone.
struct OpenWait {
    QWebSocket* socket;

    [[nodiscard]] bool await_ready() const
    {
        const auto state = socket->state();
        return state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState;
    }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        auto once = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
        const auto resume = [waiter, once] {
            if (!once->first && !once->second)
                return;
            QObject::disconnect(std::exchange(once->first, {}));
            QObject::disconnect(std::exchange(once->second, {}));
            waiter.resume();
        };
        once->first = QObject::connect(socket, &QWebSocket::connected, socket, resume, Qt::QueuedConnection);
        once->second = QObject::connect(socket, &QWebSocket::disconnected, socket, resume, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace

RelaySocket::RelaySocket(QObject* parent) : QObject(parent) {}

RelaySocket::~RelaySocket()
{
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        delete m_socket;
    }
}

bool RelaySocket::mayOpen(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1StringView("wss"))
        return !url.host().isEmpty();
    // No name is looked up: only a loopback address or "localhost" counts.
    return scheme == QLatin1StringView("ws") && http::isLoopbackHost(url.host());
}

void RelaySocket::open(const std::optional<QUrl>& url)
{
    if (m_socket || !url)
        return;
    m_state = State::connecting;
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(static_cast<quint64>(kMaxMessageBytes));
    socket->setMaxAllowedIncomingFrameSize(static_cast<quint64>(kMaxMessageBytes));
    connect(socket, &QWebSocket::textMessageReceived, this, &RelaySocket::handleText);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &RelaySocket::onBinary);
    connect(socket, &QWebSocket::disconnected, this, &RelaySocket::onClosed);
    m_socket = socket;
    socket->open(*url);
    // The state reads connected once the socket is started; a refused handshake ends the
    // inbound queue later.
    m_state = State::connected;
}

void RelaySocket::onBinary(const QByteArray& message)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(message);
    if (!decoder.hasError())
        handleText(text);
}

void RelaySocket::onClosed()
{
    // The socket stays, so a later open does nothing.
    m_state = State::disconnected;
    endInbound();
    wakeReader();
}

void RelaySocket::wakeReader()
{
    if (!m_reader)
        return;
    QMetaObject::invokeMethod(this, [reader = std::exchange(m_reader, {})] { reader.resume(); }, Qt::QueuedConnection);
}

void RelaySocket::disconnect()
{
    if (m_socket) {
        QWebSocket* socket = m_socket;
        QObject::disconnect(socket, nullptr, this, nullptr);
        m_socket = nullptr;
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        socket->deleteLater();
    }
    m_state = State::disconnected;
    endInbound();
    wakeReader();
}

void RelaySocket::closeForOverflow()
{
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
    }
    m_state = State::disconnected;
    endInbound();
    wakeReader();
}

QCoro::Task<> RelaySocket::sendText(QString text)
{
    if (!m_socket)
        throw link::ProtocolError::notPaired();
    QPointer<QWebSocket> socket = m_socket;
    // Sent once the opening handshake is through, as a socket task would queue it.
    co_await OpenWait{socket.data()};
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        throw Error(0, QStringLiteral("The relay connection is closed."));
    const QByteArray utf8 = text.toUtf8();
    if (socket->sendTextMessage(text) != utf8.size())
        throw Error(0, QStringLiteral("The relay connection did not take the message."));
    socket->flush();
}

} // namespace quillmar::relay

#include "moc_RelaySocket.cpp"
