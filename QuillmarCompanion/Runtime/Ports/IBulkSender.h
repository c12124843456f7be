#pragma once
// The direct bulk channel that moves one large file to a phone on the local network: the
// phone advertises the transfer's service name, the sender finds it, connects and streams the
// file in sealed, length-prefixed pieces.

#include "QuillmarNetworking/P2PBulkTransport/P2PBulk.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

#include <functional>

namespace quillmar::runtime {

// How a transfer ended: the bulk layer's own outcome.
using P2PBulkOutcome = bulk::P2PBulkOutcome;

class IBulkSender {
public:
    // Seals one piece of the file; may throw, which fails the transfer.
    using SealFunction = std::function<QByteArray(const QByteArray&)>;

    virtual ~IBulkSender() = default;
    // Sends the file under the service name, each piece sealed; no progress is reported.
    [[nodiscard]] virtual QCoro::Task<P2PBulkOutcome> send(QString serviceName, SealFunction seal, QString filePath) = 0;
};

} // namespace quillmar::runtime
