#pragma once
// What the artifact views say of an episode manifest: whether an artifact is one, its decoded
// manifest (the last 12 artifacts asked about are remembered, a failed reading too), its
// chapters and its spoken length in one line, and the sentence shown when it cannot be read.
// Main thread only: the cache has no lock.

#include "QuillmarUI/Artifacts/ChatContentParser.h"
#include "models/Brief/BriefManifest.h"

#include <QString>

#include <optional>

namespace quillmar::ui::EpisodeDigest {

inline constexpr int kCacheLimit = 12;
inline constexpr double kWordsPerMinute = 155;

[[nodiscard]] bool isManifest(const ChatArtifact& artifact);
// The manifest of a manifest-type artifact; none for another type (never decoded) or content
// that does not decode.
[[nodiscard]] std::optional<BriefManifest::Decoded> decoded(const ChatArtifact& artifact);
// The manifest read from the content through the cache, whatever the type.
[[nodiscard]] std::optional<BriefManifest::Decoded> manifest(const ChatArtifact& artifact);

// "3 chapters · about 12 min".
[[nodiscard]] QString summary(const BriefManifest::Decoded& manifest);
[[nodiscard]] QString chapterLabel(const BriefManifest::Decoded& manifest);
[[nodiscard]] QString lengthLabel(const BriefManifest::Decoded& manifest);
[[nodiscard]] QString unreadableMessage();

// Tests: how many readings the cache has made since the program started.
[[nodiscard]] int decodesForTesting();

} // namespace quillmar::ui::EpisodeDigest
