#pragma once
// The receiving end of a bulk transfer: listens on a free TCP port, advertises the transfer's
// service under its name, takes the first connection (any later one is closed at once) and
// writes the file from its frames, each opened by the caller's closure. One receiver per
// transfer. Writes no log lines: callers log the outcome. The thread that calls `receive`
// runs the transfer, `open` included.
//
// The transfer completes only with its end frame and, when the size was announced, with
// exactly that many bytes; a sealed chunk that comes twice fails it. The partial file of a
// failed transfer stays where it is: removing it is the caller's business.

#include "QuillmarNetworking/P2PBulkTransport/BulkDiscovery.h"
#include "QuillmarNetworking/P2PBulkTransport/P2PBulk.h"

#include <qcorotask.h>

#include <QHostAddress>
#include <QPointer>

#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::bulk {

class ReceiveRun;

class P2PBulkReceiver {
public:
    // `clock` times the waits for the first connection and for further bytes; it outlives
    // the receiver. The listener binds `listenAddress` (every address by default).
    P2PBulkReceiver(QString serviceName, ChunkTransform open, const Clock& clock,
                    BulkDiscovery discovery = BulkDiscovery::avahi(),
                    QHostAddress listenAddress = QHostAddress(QHostAddress::Any));
    ~P2PBulkReceiver();

    [[nodiscard]] const QString& serviceName() const { return m_serviceName; }

    // Receives one file into `destination`, which is created 0600 or, when it is a regular
    // file already, emptied; a link or anything else there is refused. `expectedSize` is the
    // size announced for the file; `progress` hears the running total of plaintext bytes
    // after each data frame. Never throws: every failure is a `failed` outcome.
    [[nodiscard]] QCoro::Task<P2PBulkOutcome> receive(QString destination, std::optional<qint64> expectedSize = {},
                                                      ProgressCallback progress = {});
    // Drops the listener and its advert; a receive still waiting for its first connection
    // ends as "cancelled", one under way goes on.
    void stop();
    // Whether a listener is up (from the start of a receive until it ends or `stop`).
    [[nodiscard]] bool isListening() const;

private:
    QString m_serviceName;
    ChunkTransform m_open;
    const Clock& m_clock;
    BulkDiscovery m_discovery;
    QHostAddress m_listenAddress;
    QPointer<ReceiveRun> m_run;
};

} // namespace quillmar::bulk
