#pragma once
// One sealed and signed frame of a worker channel, as the relay carries it between a worker
// and its holder. The channel clients carry it unopened; sealing, signing and opening belong
// to the channel's owners.
//
// JSON: {"channel","sealed","sender","sequence","signature","suite","timestamp"}, every member
// required; "sealed" and "signature" are base64 texts kept as they came.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QString>

#include <optional>

namespace quillmar {

// Which side of a worker channel speaks; the name is the sender word and the URL's role.
enum class WorkerChannelRole { worker, mac, supervisor };

[[nodiscard]] QString workerChannelRoleName(WorkerChannelRole role);

struct SealedWorkerFrame {
    QString channel;
    // The sender's role name.
    QString sender;
    quint64 sequence = 0;
    QString timestamp;
    QString sealed;
    quint16 suite = 0;
    QString signature;

    void encode(JsonObjectWriter& out) const;
    static SealedWorkerFrame decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SealedWorkerFrame, channel, sender, sequence, timestamp, sealed, suite, signature)
};

} // namespace quillmar
