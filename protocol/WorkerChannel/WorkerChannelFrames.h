#pragma once
// The relay's texts on a worker channel: the wire wrapper of one sealed frame and the
// relay's report of what it holds and what it had to drop. Every member is required.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QByteArray>
#include <QString>

namespace quillmar {

struct WorkerChannelWireFrame {
    // Standard base64 of the sealed frame's JSON.
    QString envelope;
    // Milliseconds since 1970-01-01 UTC.
    qint64 expiresAt = 0;

    void encode(JsonObjectWriter& out) const;
    static WorkerChannelWireFrame decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(WorkerChannelWireFrame, envelope, expiresAt)
};

struct WorkerChannelStatusFrame {
    // "status" for the relay's reports.
    QString control;
    qint64 buffered = 0;
    qint64 dropped = 0;

    void encode(JsonObjectWriter& out) const;
    static WorkerChannelStatusFrame decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(WorkerChannelStatusFrame, control, buffered, dropped)
};

} // namespace quillmar
