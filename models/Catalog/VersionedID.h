#pragma once
// Job contracts and document schemas carry their version in their id, after an "@"
// ("disk-report@1"). The version is always read from the id, never from a field of its own.

#include <QStringView>
#include <QtGlobal>

namespace quillmar {

// The decimal integer written after the first "@" (any signed 64-bit value); 1 when there is
// no "@", nothing after it, or no decimal integer there.
[[nodiscard]] qint64 versionFromID(QStringView id);

} // namespace quillmar
