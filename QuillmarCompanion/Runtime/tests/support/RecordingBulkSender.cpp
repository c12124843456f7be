/*
 * Stands in for a network send by reading the whole file and sealing only its start.
 */
#include "RecordingBulkSender.h"

#include <QFile>
#include <QFileInfo>

namespace quillmar::runtime::tests {

RecordingBulkSender::RecordingBulkSender(CallLog log) : log(std::move(log)) {}
RecordingBulkSender::~RecordingBulkSender() = default;

QCoro::Task<P2PBulkOutcome> RecordingBulkSender::send(QString serviceName, SealFunction seal, QString filePath)
{
    log->append(u"bulk.send " + QFileInfo(filePath).fileName());
    services.append(serviceName);
    QFile file(filePath);
    // An unreadable file fails here even when `outcome` is set, and leaves `sealedPiece` as it
    // was.
    if (!file.open(QIODevice::ReadOnly))
        co_return P2PBulkOutcome::failed(QStringLiteral("couldn't open source"));
    const QByteArray bytes = file.readAll();
    // A shorter file is sealed whole, and an empty one still calls `seal` once.
    sealedPiece = seal(bytes.left(64));
    co_return outcome.value_or(P2PBulkOutcome::completed(bytes.size()));
}

} // namespace quillmar::runtime::tests
