/*
 * Both functions work from their arguments alone, so the caller must look up the owner and the
 * supervising devices first.
 */
#include "QuillmarCore/SupervisorRules/SessionJournalReaders.h"

#include <algorithm>

namespace quillmar::supervisorrules::SessionJournalReaders {

qsizetype pageSize(qint64 requested) { return static_cast<qsizetype>(std::clamp<qint64>(requested, 1, pageLimit)); }

bool mayRead(const std::optional<DeviceID>& owner, const DeviceID& requester, const QList<QUuid>& supervisorDevices)
{
    // A session without an owner can still be read by its supervisors.
    if (owner && *owner == requester)
        return true;
    return supervisorDevices.contains(requester.rawValue());
}

} // namespace quillmar::supervisorrules::SessionJournalReaders
