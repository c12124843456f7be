/*
 * Gives the views their facts about an episode manifest, with one process-wide cache behind the
 * decoding. decoded() turns away other artifact types and then asks manifest(), which looks up the
 * artifact's id, decodes on a miss and stores the outcome. The label functions work on a manifest
 * already decoded and don't touch the cache.
 */
#include "QuillmarUI/Artifacts/EpisodeDigest.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <deque>

namespace quillmar::ui::EpisodeDigest {

namespace {

// Both containers gain a key on a miss and lose it together on eviction, so they hold the same
// keys.
struct ManifestCache {
    QHash<QString, std::optional<BriefManifest::Decoded>> values;
    // Oldest first.
    std::deque<QString> order;
    int decodes = 0;
};

ManifestCache& cache()
{
    static ManifestCache shared;
    return shared;
}

} // namespace

bool isManifest(const ChatArtifact& artifact)
{
    return BriefManifest::isManifestType(artifact.type);
}

std::optional<BriefManifest::Decoded> decoded(const ChatArtifact& artifact)
{
    if (!isManifest(artifact))
        return std::nullopt;
    return manifest(artifact);
}

std::optional<BriefManifest::Decoded> manifest(const ChatArtifact& artifact)
{
    ManifestCache& kept = cache();
    const QString key = artifact.id();
    // A hit leaves the order alone: eviction goes by first reading, not by latest use. A stored
    // nullopt is a hit too, so unreadable content isn't decoded again.
    if (const auto found = kept.values.constFind(key); found != kept.values.cend())
        return *found;
    auto result = BriefManifest::decode(artifact.content, QDateTime::currentDateTimeUtc());
    ++kept.decodes;
    kept.values.insert(key, result);
    kept.order.push_back(key);
    while (kept.order.size() > size_t(kCacheLimit)) {
        kept.values.remove(kept.order.front());
        kept.order.pop_front();
    }
    return result;
}

QString summary(const BriefManifest::Decoded& manifest)
{
    return chapterLabel(manifest) + QStringLiteral(" \u00B7 ") + lengthLabel(manifest);
}

QString chapterLabel(const BriefManifest::Decoded& manifest)
{
    const int count = manifest.chapterCount();
    return count == 1 ? QStringLiteral("1 chapter") : QString::number(count) + QStringLiteral(" chapters");
}

QString lengthLabel(const BriefManifest::Decoded& manifest)
{
    // 1860 words at 155 a minute make 720 seconds, "about 12 min"; a manifest of no words still
    // reads as 1 min.
    const double seconds = manifest.wordCount() / kWordsPerMinute * 60.0;
    const long long minutes = std::max(1LL, std::llround(seconds / 60.0));
    return QStringLiteral("about ") + QString::number(minutes) + QStringLiteral(" min");
}

QString unreadableMessage()
{
    return QStringLiteral("This artifact isn't a manifest we can read.");
}

int decodesForTesting()
{
    return cache().decodes;
}

} // namespace quillmar::ui::EpisodeDigest
