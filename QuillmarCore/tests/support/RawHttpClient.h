#pragma once
// A test client that writes raw bytes to a loopback server and records what comes back,
// for tests that need to send what no well-behaved client would.

#include <QByteArray>
#include <QJsonObject>
#include <QTcpSocket>

#include <functional>
#include <memory>

namespace quillmar::testing {

// Runs the event loop until `done` holds or `timeoutMs` passes; whether it held. The default
// only ends a hung test; a wait that shows something does not happen names its own time.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60000);

class RawHttpClient {
public:
    explicit RawHttpClient(quint16 port);
    ~RawHttpClient();

    [[nodiscard]] bool connected() const;
    void write(const QByteArray& bytes);
    // Ends the client's sending side; the server still can answer.
    void finishSending();
    void close();

    // Waits until the server has closed the connection; whether it did in time.
    bool waitClosed(int timeoutMs = 5000);
    bool waitReceived(qsizetype bytes, int timeoutMs = 5000);

    [[nodiscard]] const QByteArray& received() const { return m_received; }
    [[nodiscard]] bool serverClosed() const { return m_closed; }
    // The status of the reply received, 0 when none.
    [[nodiscard]] int status() const;
    [[nodiscard]] QByteArray body() const;
    [[nodiscard]] QJsonObject json() const;

private:
    std::unique_ptr<QTcpSocket> m_socket;
    QByteArray m_received;
    bool m_closed = false;
};

// Sends `request`, ends sending when asked, and waits for the server to answer and close.
struct RawExchange {
    int status = 0;
    QJsonObject json;
    QByteArray received;
    bool closed = false;
};
enum class AfterSending { keepOpen, finishSending };
RawExchange exchangeRaw(quint16 port, const QByteArray& request, AfterSending after = AfterSending::keepOpen,
                        int timeoutMs = 5000);

} // namespace quillmar::testing
