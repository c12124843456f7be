#pragma once
// Who is served a page of a session's journal, and how long a page may be: the session's
// owner, or a device that supervises it; anyone else is answered an empty page. A request's
// page size is clamped to 1...50. Pure.

#include "models/Coding/TypedID.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace quillmar::supervisorrules::SessionJournalReaders {

inline constexpr qint64 pageLimit = 50;

// The request's limit clamped to 1...`pageLimit`.
[[nodiscard]] qsizetype pageSize(qint64 requested);

// Whether `requester` may read the journal of a session owned by `owner` (none for a session
// not held), given the devices that supervise it.
[[nodiscard]] bool mayRead(const std::optional<DeviceID>& owner, const DeviceID& requester,
                           const QList<QUuid>& supervisorDevices);

} // namespace quillmar::supervisorrules::SessionJournalReaders
