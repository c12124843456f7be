#pragma once
// A phone that stops reading, for tests only: a loopback TCP forwarder between a `PhonePeer`
// and the session server. While held, it takes nothing more from the computer's side, so the
// kernel buffers fill and the computer's socket keeps what it could not send, as with a phone
// whose app is suspended; released, it passes everything on in order. A side that closes
// closes the other. Main thread only.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <memory>

class QTcpSocket;

namespace quillmar::testing {

class LinkValve : public QObject {
public:
    // Forwards every connection made to `port()` to `host`:`targetPort`.
    LinkValve(QHostAddress host, quint16 targetPort, QObject* parent = nullptr);
    ~LinkValve() override;

    // The loopback port phones dial; 0 when it could not listen.
    [[nodiscard]] quint16 port() const { return m_listener.serverPort(); }
    // Stops taking bytes from the computer.
    void hold();
    // Takes them again and passes on what waited.
    void release();
    [[nodiscard]] bool isHeld() const { return m_held; }

private:
    struct Pair {
        QPointer<QTcpSocket> phone;
        QPointer<QTcpSocket> computer;
        // From the phone before the computer's side connected.
        QByteArray early;
    };

    void accept();
    void toPhone(Pair& pair);
    void closeBoth(Pair& pair);

    QHostAddress m_host;
    quint16 m_targetPort;
    QTcpServer m_listener;
    QList<std::shared_ptr<Pair>> m_pairs;
    bool m_held = false;
};

} // namespace quillmar::testing
