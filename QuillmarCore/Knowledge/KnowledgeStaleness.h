#pragma once
// Whether a knowledge folder's search index was built from another set of sources than its
// sources manifest lists: the digests of "sources/manifest.json" (its wrapped-list layout only)
// against the "sourceHashes" of "index/manifest.json", as sets, letter case kept. Nothing but
// the two manifests enters the rule; every unreadable or malformed file reads as described
// below. Read afresh at every call, on any thread.

#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace quillmar::knowledge {

class KnowledgeStaleness {
public:
    // The "sha256" strings of the manifest's "sources" array in order, empty ones dropped; none
    // unless the top level is an object whose "sources" array holds objects only.
    [[nodiscard]] static QStringList sourceHashes(const QString& root);
    // The string elements of an array in order; nothing for any other value.
    [[nodiscard]] static QStringList stringList(const QJsonValue& value);
    // The index lists another set of digests than the sources; an index manifest that cannot be
    // read or is no object counts as listing none, so the folder is stale when it has sources.
    [[nodiscard]] static bool isStale(const QString& root);
};

} // namespace quillmar::knowledge
