#pragma once
// What the relay client and the worker channel client share: one WebSocket to one room of
// the relay, opened once and never again (owners make a new client to reconnect), messages
// over 8 MiB refused, received messages handed over one at a time in arrival order, and the
// owner's inbound queue bounded: past 1 024 items or 64 MiB waiting, the socket is closed
// with 1008 and the queue ends, so a flood can never grow the process.
//
// A plain "ws" URL (the path names the room, a relay token or a channel) is opened only to
// this computer; "wss" uses the system's trust with the host name checked and no error
// ignored. Neither client logs: a URL holds a token.
//
// Thread: the main thread (the thread that made it).

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWebSocket>
#include <qcorotask.h>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <optional>

namespace quillmar::relay {

template <typename T>
class RelayInbound;

class RelaySocket : public QObject {
    Q_OBJECT

public:
    enum class State { disconnected, connecting, connected };

    static constexpr qint64 kMaxMessageBytes = 8 * 1024 * 1024;
    static constexpr qsizetype kMaxInboundItems = 1024;
    static constexpr qsizetype kMaxInboundBytes = 64 * 1024 * 1024;

    ~RelaySocket() override;

    [[nodiscard]] State state() const { return m_state; }
    // Closes with 1001 (going away), ends the inbound queue; sending needs a new client.
    void disconnect();

    // Whether a URL of this kind may be opened: wss anywhere, ws only to this computer.
    [[nodiscard]] static bool mayOpen(const QUrl& url);

protected:
    // Suspends the owner's reader until `wakeReader`; it resumes on a later turn, and never
    // once the client is gone.
    struct InboundWait {
        RelaySocket* socket;
        [[nodiscard]] bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> reader) { socket->m_reader = reader; }
        void await_resume() const noexcept {}
    };
    [[nodiscard]] InboundWait inboundWait() { return InboundWait{this}; }
    void wakeReader();

    // Queues a value for the owner and wakes its reader; a full queue closes the socket.
    template <typename T>
    void deliver(RelayInbound<T>& inbound, T value, qsizetype bytes, quint64 gate = 0);
    // The owner's next value; none once the queue has ended and is empty.
    template <typename T>
    QCoro::Task<std::optional<T>> nextFrom(RelayInbound<T>& inbound);

    explicit RelaySocket(QObject* parent);

    // Opens the socket for `url` unless one exists or there is no URL.
    void open(const std::optional<QUrl>& url);
    [[nodiscard]] bool hasSocket() const { return m_socket != nullptr; }
    // Sends one text message once the socket is open. Throws ProtocolError(notPaired) without
    // a socket, quillmar::Error when the socket cannot take it.
    QCoro::Task<> sendText(QString text);

    // One received message as text; binary messages arrive here when they are UTF-8.
    virtual void handleText(const QString& text) = 0;
    // The receive side ended: finish the inbound queue.
    virtual void endInbound() = 0;
    // Called by a subclass whose queue is full.
    void closeForOverflow();

private:
    void onBinary(const QByteArray& message);
    void onClosed();

    QPointer<QWebSocket> m_socket;
    State m_state = State::disconnected;
    std::coroutine_handle<> m_reader;
};

// The owner's queue of one client: bounded, one consumer. A value may wait behind a gate (the
// write of its replay mark); it and everything after it are held until the gate is released.
template <typename T>
class RelayInbound {
public:
    // False when the value would go past the bounds; nothing is queued then.
    bool push(T value, qsizetype bytes, quint64 gate = 0)
    {
        if (m_finished)
            return true;
        if (static_cast<qsizetype>(m_items.size()) >= RelaySocket::kMaxInboundItems ||
            m_bytes + bytes > RelaySocket::kMaxInboundBytes)
            return false;
        m_bytes += bytes;
        m_items.push_back(Item{std::move(value), bytes, gate});
        return true;
    }
    void finish() { m_finished = true; }
    // Lets through the values whose gate is at most `gate`.
    void release(quint64 gate) { m_released = std::max(m_released, gate); }
    [[nodiscard]] bool ready() const { return frontReleased() || (m_finished && m_items.empty()); }
    [[nodiscard]] bool finished() const { return m_finished; }
    [[nodiscard]] qsizetype size() const { return static_cast<qsizetype>(m_items.size()); }
    std::optional<T> take()
    {
        if (!frontReleased())
            return std::nullopt;
        Item item = std::move(m_items.front());
        m_items.pop_front();
        m_bytes -= item.bytes;
        return std::move(item.value);
    }

private:
    struct Item {
        T value;
        qsizetype bytes = 0;
        quint64 gate = 0;
    };
    [[nodiscard]] bool frontReleased() const { return !m_items.empty() && m_items.front().gate <= m_released; }

    std::deque<Item> m_items;
    qsizetype m_bytes = 0;
    quint64 m_released = 0;
    bool m_finished = false;
};

template <typename T>
void RelaySocket::deliver(RelayInbound<T>& inbound, T value, qsizetype bytes, quint64 gate)
{
    if (!inbound.push(std::move(value), bytes, gate)) {
        closeForOverflow();
        return;
    }
    wakeReader();
}

template <typename T>
QCoro::Task<std::optional<T>> RelaySocket::nextFrom(RelayInbound<T>& inbound)
{
    const QPointer<RelaySocket> self(this);
    while (self && !inbound.ready())
        co_await inboundWait();
    if (!self)
        co_return std::nullopt;
    co_return inbound.take();
}

} // namespace quillmar::relay
