#pragma once
// What the device session server tells its owner (the runtime hub). The server holds its
// delegate weakly and awaits each call before it reads the next message of the same
// connection, so one connection's messages reach the delegate in order, one at a time.

#include "models/Coding/TypedID.h"

#include <qcorotask.h>

#include <memory>

// Declared, not included: QObject headers that include this one stay clear of the message
// set, which moc cannot read.
namespace quillmar::link {
struct Envelope;
struct EncodedEnvelope;
} // namespace quillmar::link

namespace quillmar::transport {

enum class TransportRoute;
class PairingChannel;
class SessionServer;

class SessionServerDelegate {
public:
    virtual ~SessionServerDelegate() = default;

    // An envelope of a trusted device, verified and fresh.
    virtual QCoro::Task<void> didReceive(SessionServer& server, link::Envelope envelope, DeviceID sender,
                                         TransportRoute route) = 0;
    // An unsigned pairing attempt. It names a sender but proves nothing, so it binds nothing:
    // answers go back through `channel`, which the pairing exchange binds to the device once
    // the device is trusted.
    virtual QCoro::Task<void> didReceivePairing(SessionServer& server, link::Envelope envelope,
                                                std::shared_ptr<PairingChannel> channel) = 0;
    // The device became reachable on the local network.
    virtual QCoro::Task<void> didConnect(SessionServer& server, DeviceID device) = 0;
    // The device stopped being reachable on the local network.
    virtual QCoro::Task<void> didDisconnect(SessionServer& server, DeviceID device) = 0;
};

} // namespace quillmar::transport
