/*
 * Yields a version to compare only for content-version freshness with a non-empty version.
 */
#include "models/Runtime/RemoteImages.h"

namespace quillmar {

std::optional<QString> RemoteImageFreshness::wantedVersion() const
{
    if (kind != Kind::contentVersion || !version || version->isEmpty())
        return std::nullopt;
    return version;
}

} // namespace quillmar
