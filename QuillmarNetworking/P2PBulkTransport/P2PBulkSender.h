#pragma once
// The sending end of a bulk transfer: finds the receiver's service by its exact name, connects
// over plain TCP and streams the file in chunks of at most 1 MiB, each sealed by the caller's
// closure and framed with its length, one frame in flight, then an empty end frame. Keeps no
// state between sends; each finds, connects and closes afresh. Writes no log lines: callers
// log the outcome. The thread that calls `send` runs the transfer, `seal` included.

#include "QuillmarNetworking/P2PBulkTransport/BulkDiscovery.h"
#include "QuillmarNetworking/P2PBulkTransport/P2PBulk.h"

#include <qcorotask.h>

namespace quillmar {
class Clock;
}

namespace quillmar::bulk {

class P2PBulkSender {
public:
    // `clock` times the discovery, the connect and a stalled send; it outlives the sender.
    P2PBulkSender(QString serviceName, ChunkTransform seal, const Clock& clock,
                  BulkDiscovery discovery = BulkDiscovery::avahi());

    [[nodiscard]] const QString& serviceName() const { return m_serviceName; }

    // Sends the file at `file`; `progress` hears the running total of plaintext bytes after
    // each data frame. Never throws: every failure is a `failed` outcome.
    [[nodiscard]] QCoro::Task<P2PBulkOutcome> send(QString file, ProgressCallback progress = {});

private:
    QString m_serviceName;
    ChunkTransform m_seal;
    const Clock& m_clock;
    BulkDiscovery m_discovery;
};

} // namespace quillmar::bulk
