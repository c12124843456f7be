/*
 * Judges a relay frame in two stages, first by its sequence number and then, for a renumbered
 * stream, by its content and signed time. The admission from the first stage is passed into the
 * second, which can only keep it or turn it into a refusal. Separately, it picks out the approval
 * gates that have run out.
 */
#include "QuillmarCore/SupervisorRules/SupervisorFrameAdmission.h"

#include "models/Coding/Uuid.h"
#include "protocol/IngestFrames/IngestClientFrame.h"

#include <algorithm>

namespace quillmar::supervisorrules {

namespace SupervisorFrameAdmission {

Admission admit(quint64 sequence, quint64 lastAccepted)
{
    if (sequence > lastAccepted)
        return Accept{};
    // With 7 last accepted, 8 and 12 were accepted above, 1 is a reset, and 7 or 3 is stale. A
    // second 1 after a 1 is also a reset.
    if (sequence == 1 && lastAccepted != 0)
        return AcceptAsReset{};
    return Refuse{WorkerFrameRejection::staleSequence};
}

quint64 openingFloor(const Admission& admission, quint64 lastAccepted)
{
    return std::holds_alternative<AcceptAsReset>(admission) ? 0 : lastAccepted;
}

bool isRegistration(const IngestClientFrame& frame)
{
    return std::holds_alternative<IngestClientFrame::Register>(frame.value);
}

Admission admitOpened(const Admission& admission, const IngestClientFrame& frame, QStringView frameTimestamp,
                      QStringView lastAcceptedTimestamp)
{
    if (!std::holds_alternative<AcceptAsReset>(admission))
        return admission;
    const std::optional<Date> signedAt = dates::parseWire(frameTimestamp);
    const std::optional<Date> last = dates::parseWire(lastAcceptedTimestamp);
    // The comparison is strict, so a registration signed at the very moment of the last accepted
    // frame is refused as a replay.
    if (!isRegistration(frame) || !signedAt || !last || !(*signedAt > *last))
        return Refuse{WorkerFrameRejection::staleSequence};
    return admission;
}

std::optional<QString> oversizeNotice(qint64 size, const QString& channel)
{
    if (size <= ceiling)
        return std::nullopt;
    // The multi-argument `arg` substitutes in one pass, so a channel name that itself contains %1
    // is printed unchanged.
    return QStringLiteral("Dropped an oversized relay frame from %1 (%2 B over the %3 B ceiling; fail-closed).")
        .arg(channel, QString::number(size), QString::number(ceiling));
}

} // namespace SupervisorFrameAdmission

QList<QUuid> SupervisorApprovalGate::expired(const QHash<QUuid, SupervisorApprovalGate>& gates, Date now)
{
    QList<std::pair<QString, QUuid>> due;
    for (auto it = gates.constBegin(); it != gates.constEnd(); ++it) {
        if (it->deadline <= now)
            due.append({uuidText(it.key()), it.key()});
    }
    // QHash iterates in no fixed order, so sorting by the text is what makes the result
    // repeatable.
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<QUuid> ids;
    ids.reserve(due.size());
    for (const auto& entry : due)
        ids.append(entry.second);
    return ids;
}

} // namespace quillmar::supervisorrules
