#pragma once
// The video ingest of a computer that has none yet: no LiveKit credentials, and a media
// server whose start fails with `kMediaServerMissing`. Main thread.

#include "QuillmarCompanion/Runtime/Capture/IFieldSessionParts.h"

namespace quillmar::runtime::AbsentFieldIngest {

inline constexpr QStringView kMediaServerMissing = u"The media ingest server isn't available on this computer yet.";

[[nodiscard]] std::shared_ptr<IMentraIngestServer> makeMediaServer();

} // namespace quillmar::runtime::AbsentFieldIngest
