#pragma once
// What a supervisor does with a sealed frame that arrives from a worker over a relay worker
// channel, before and after it is opened, and the approvals the supervisor itself waits on.
// Pure: no clock is read, nothing is stored or logged. The runtime keeps each channel's last
// accepted sequence and the signed timestamp of that frame, and records them only once a
// frame has passed every step.
//
// Order on a channel: `admit` on the sequence; open the frame against `openingFloor`;
// `oversizeNotice` on the opened payload; decode it; `admitOpened` (a renumbered stream passes
// only with a registration signed after the last accepted frame); record the sequence.

#include "protocol/WorkerChannel/WorkerChannelCodec.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace quillmar {
struct IngestClientFrame;
} // namespace quillmar

namespace quillmar::supervisorrules {

namespace SupervisorFrameAdmission {

// 256 KiB; a payload of exactly this size is still handled.
inline constexpr qint64 ceiling = 262144;

struct Accept {
    friend bool operator==(const Accept&, const Accept&) = default;
};
// Sequence 1 on a channel that already accepted frames: the worker numbers afresh.
struct AcceptAsReset {
    friend bool operator==(const AcceptAsReset&, const AcceptAsReset&) = default;
};
struct Refuse {
    WorkerFrameRejection reason;
    friend bool operator==(const Refuse&, const Refuse&) = default;
};
using Admission = std::variant<Refuse, Accept, AcceptAsReset>;

// Newer than the last accepted: accept (gaps too); 1 after anything: a reset; else stale.
[[nodiscard]] Admission admit(quint64 sequence, quint64 lastAccepted);
// The sequence the channel codec opens the frame above: 0 for a reset, else the last accepted.
[[nodiscard]] quint64 openingFloor(const Admission& admission, quint64 lastAccepted);
[[nodiscard]] bool isRegistration(const IngestClientFrame& frame);
// The verdict once the frame is opened and decoded. A reset passes only for a registration
// whose signed timestamp is later than that of the last accepted frame; a replayed
// registration, an unreadable timestamp or none kept is refused as stale. Other admissions
// pass unchanged.
[[nodiscard]] Admission admitOpened(const Admission& admission, const IngestClientFrame& frame,
                                    QStringView frameTimestamp, QStringView lastAcceptedTimestamp);
// None within the ceiling; else "Dropped an oversized relay frame from <channel> (<size> B
// over the 262144 B ceiling; fail-closed)."
[[nodiscard]] std::optional<QString> oversizeNotice(qint64 size, const QString& channel);

} // namespace SupervisorFrameAdmission

// An approval the supervisor itself waits on: the request put to the phone and when it runs out.
struct SupervisorApprovalGate {
    // Ten minutes, in seconds.
    static constexpr double defaultTTL = 600;

    ApprovalRequest request;
    Date deadline;

    // The request ids whose deadline is at or before `now`, ascending by their upper-case text.
    [[nodiscard]] static QList<QUuid> expired(const QHash<QUuid, SupervisorApprovalGate>& gates, Date now);

    QUILLMAR_RECORD_FIELDS(SupervisorApprovalGate, request, deadline)
};

} // namespace quillmar::supervisorrules
