#pragma once
// Job contracts and document schemas carry their version in their id, after an "@"
// ("disk-report@1"). The version is always read from the id, never from a field of its own.

#include <QStringView>

namespace quillmar {

// The decimal integer written after the first "@"; 1 when there is no "@", nothing after
// it, or no decimal integer there.
[[nodiscard]] int versionFromID(QStringView id);

} // namespace quillmar
