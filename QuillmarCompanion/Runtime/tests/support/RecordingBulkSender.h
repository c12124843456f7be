#pragma once
// The peer-to-peer bulk sender as the test sets it: it reads the file, seals its first piece
// with the sealer it is given and answers as told; nothing goes on a network.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IBulkSender.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace quillmar::runtime::tests {

// Each send is written into the log as "bulk.send <file name>" and its service name kept in
// `services`.
class RecordingBulkSender final : public IBulkSender {
public:
    explicit RecordingBulkSender(CallLog log);
    ~RecordingBulkSender() override;

    // A failure when the file does not open; else its first 64 bytes sealed into
    // `sealedPiece` and `outcome`, a completed send of the file's size without one.
    QCoro::Task<P2PBulkOutcome> send(QString serviceName, SealFunction seal, QString filePath) override;

    CallLog log;
    std::optional<P2PBulkOutcome> outcome;
    QStringList services;
    QByteArray sealedPiece;
};

} // namespace quillmar::runtime::tests
