#pragma once
// The connection a pairing frame arrived on, handed to the delegate with that frame. It
// answers on that very connection and, once the pairing exchange trusts the device, binds
// the connection to it. It holds the server weakly: once the server or the connection is
// gone it sends nothing and binds nothing. Main thread only.

#include "models/Coding/TypedID.h"

#include <qcorotask.h>

#include <QPointer>

namespace quillmar::link {
struct Envelope;
} // namespace quillmar::link

namespace quillmar::transport {

class SessionServer;

class PairingChannel {
public:
    PairingChannel(SessionServer& server, quint64 connection);

    // Whether the connection is still open.
    [[nodiscard]] bool isOpen() const;
    // Frames and sends the envelope on this connection. Throws the framing error, or
    // ProtocolError(notPaired) once the connection is closed.
    void send(const link::Envelope& envelope) const;
    // Binds the connection to `device` as a verified first envelope would (replacing the
    // device's earlier connection) and reports `didConnect`. False, and nothing changed, once
    // the connection is closed.
    QCoro::Task<bool> bind(DeviceID device) const;

private:
    QPointer<SessionServer> m_server;
    quint64 m_connection = 0;
};

} // namespace quillmar::transport
