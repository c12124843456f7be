#pragma once
// The direct bulk channel that moves one large file to a phone on the local network: the
// phone advertises the transfer's service name, the sender finds it, connects and streams the
// file in sealed, length-prefixed pieces.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

#include <functional>

namespace quillmar::runtime {

// How a transfer ended: the bytes sent, or the reason it failed.
struct P2PBulkOutcome {
    enum class Kind { completed, failed };
    Kind kind = Kind::failed;
    qint64 bytes = 0;
    QString reason;

    [[nodiscard]] static P2PBulkOutcome completed(qint64 bytes) { return {Kind::completed, bytes, {}}; }
    [[nodiscard]] static P2PBulkOutcome failed(QString reason) { return {Kind::failed, 0, std::move(reason)}; }
    [[nodiscard]] bool isCompleted() const { return kind == Kind::completed; }

    friend bool operator==(const P2PBulkOutcome&, const P2PBulkOutcome&) = default;
};

class IBulkSender {
public:
    // Seals one piece of the file; may throw, which fails the transfer.
    using SealFunction = std::function<QByteArray(const QByteArray&)>;

    virtual ~IBulkSender() = default;
    // Sends the file under the service name, each piece sealed; no progress is reported.
    [[nodiscard]] virtual QCoro::Task<P2PBulkOutcome> send(QString serviceName, SealFunction seal, QString filePath) = 0;
};

} // namespace quillmar::runtime
