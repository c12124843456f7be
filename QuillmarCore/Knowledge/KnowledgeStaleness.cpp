/*
 * Decides whether a search index still matches its sources by comparing two lists of digests.
 * isStale takes one list from sourceHashes and the other from the index manifest through
 * stringList, then compares them as sets, so order and duplicates do not matter. No state is kept
 * between calls.
 */
#include "QuillmarCore/Knowledge/KnowledgeStaleness.h"

#include "QuillmarCore/Knowledge/KnowledgeManifest.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <optional>

namespace quillmar::knowledge {

QStringList KnowledgeStaleness::sourceHashes(const QString& root)
{
    const std::optional<QJsonValue> manifest = KnowledgeManifest::readJson(root + u"/sources/manifest.json");
    if (!manifest || !manifest->isObject())
        return {};
    const QJsonValue sources = manifest->toObject().value(u"sources");
    if (!sources.isArray())
        return {};
    const QJsonArray records = sources.toArray();
    // One record that is not an object voids the whole list, while an object without a usable
    // "sha256" is only skipped below.
    if (!std::all_of(records.begin(), records.end(), [](const QJsonValue& record) { return record.isObject(); }))
        return {};
    QStringList hashes;
    for (const QJsonValue& record : records) {
        const QJsonValue digest = record.toObject().value(u"sha256");
        if (digest.isString() && !digest.toString().isEmpty())
            hashes.append(digest.toString());
    }
    return hashes;
}

QStringList KnowledgeStaleness::stringList(const QJsonValue& value)
{
    QStringList strings;
    for (const QJsonValue& item : value.toArray()) {
        if (item.isString())
            strings.append(item.toString());
    }
    return strings;
}

bool KnowledgeStaleness::isStale(const QString& root)
{
    const QStringList hashes = sourceHashes(root);
    const QSet<QString> sources(hashes.cbegin(), hashes.cend());
    const std::optional<QJsonValue> index = KnowledgeManifest::readJson(root + u"/index/manifest.json");
    // With no readable index, a folder without sources is not stale, as there is nothing to index.
    if (!index || !index->isObject())
        return !sources.isEmpty();
    const QStringList indexed = stringList(index->toObject().value(u"sourceHashes"));
    // A difference either way counts: sources {a, b} against an index of {a} is stale, and so is
    // {a} against {a, b}, where a source was removed after indexing. An index listing b, a, a
    // matches {a, b}.
    return QSet<QString>(indexed.cbegin(), indexed.cend()) != sources;
}

} // namespace quillmar::knowledge
