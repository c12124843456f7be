/*
 * Reads a sources manifest into typed records and an index manifest into its build time. A path
 * goes through `readJson`, which bounds the size, and `parseJson`; `recordsOf` then lets
 * `KnowledgeFold::manifestEntries` settle the layout, so reading and folding agree on what an
 * entry is. `recordOf` turns each entry into a record or drops it. A failure on the way ends as an
 * empty result with no reason given.
 */
#include "QuillmarCore/Knowledge/KnowledgeManifest.h"

#include "QuillmarCore/Knowledge/KnowledgeFold.h"

#include "models/Foundation/RegularFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace quillmar::knowledge {

namespace {

// The number cut toward zero: 12.9 gives 12 and -3.7 gives -3. A missing member or another type
// gives none, which keeps it apart from a real 0.
std::optional<qint64> wholeOf(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    const double number = std::trunc(value.toDouble());
    // Converting a double outside the range of qint64 is undefined; 9.2e18 lies just below 2^63,
    // about 9.223e18, so the cast below stays in range.
    if (number >= 9.2e18 || number <= -9.2e18)
        return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<double> doubleOf(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

// An empty string counts as present; only a missing member or another type gives none.
std::optional<QString> stringOf(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// The page count as text: a non-empty string as it stands, a number as its decimal text.
std::optional<QString> pagesOf(const QJsonValue& value)
{
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    // 17 significant digits are enough to tell doubles apart, and 'g' drops trailing zeros, so
    // 12.0 becomes "12".
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    return std::nullopt;
}

// Each member is read on its own: one of the wrong type leaves just its field empty and the rest
// stand.
KnowledgeManifest::Coverage manifestCoverageOf(const QJsonObject& c)
{
    KnowledgeManifest::Coverage out;
    out.engine = stringOf(c, u"engine");
    out.ocrRoute = stringOf(c, u"ocrRoute");
    out.pages = wholeOf(c, u"pages");
    out.readablePages = wholeOf(c, u"readablePages");
    out.unreadablePages = wholeOf(c, u"unreadablePages");
    out.textPages = wholeOf(c, u"textPages");
    out.ocrPages = wholeOf(c, u"ocrPages");
    out.pagesNeedingOcr = wholeOf(c, u"pagesNeedingOcr");
    out.avgConfidence = doubleOf(c, u"avgConfidence");
    out.classificationConfidence = doubleOf(c, u"classificationConfidence");
    return out;
}

// Only a written digest will do here. The identity that `entryIdentity` makes up for an entry
// without one serves merging and does not yield a record.
std::optional<KnowledgeManifest::SourceRecord> recordOf(const QJsonValue& value, const std::optional<QString>& key)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue digest = object.value(u"sha256");
    if (!digest.isString() || digest.toString().isEmpty())
        return std::nullopt;
    KnowledgeManifest::SourceRecord record;
    const QJsonValue file = object.value(u"file");
    // In the keyed layout the key stands in for the name: {"a.pdf": {"sha256": "ab"}} gives
    // "a.pdf". A list entry without "file" has no key and gets an empty name.
    record.file = file.isString() ? file.toString() : key.value_or(QString());
    record.sha256 = digest.toString();
    record.pages = pagesOf(object.value(u"pages"));
    record.ingestedAt = stringOf(object, u"ingestedAt");
    if (object.value(u"coverage").isObject())
        record.coverage = manifestCoverageOf(object.value(u"coverage").toObject());
    return record;
}

} // namespace

std::optional<QJsonValue> KnowledgeManifest::parseJson(const QByteArray& bytes)
{
    QJsonParseError error{};
    // An error is told from an empty result by `error`, since `fromJson` returns a null document
    // on failure.
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isArray())
        return QJsonValue(document.array());
    if (document.isObject())
        return QJsonValue(document.object());
    // The null value says that the text parsed but is of no use; `manifestEntries` then gives none
    // for it.
    return QJsonValue();
}

std::optional<QJsonValue> KnowledgeManifest::readJson(const QString& path)
{
    const paths::Descriptor file(paths::openRegularFile(path));
    // The size is limited while reading from the open descriptor, so what is checked and what is
    // read are the same file.
    const std::optional<QByteArray> bytes = file.valid() ? paths::readRegularDescriptor(file.fd(), kLargestBytes)
                                                         : std::nullopt;
    return bytes ? parseJson(*bytes) : std::nullopt;
}

// Entries of a keyed object arrive in key order, not in the order of the text, because QJsonObject
// sorts its members.
QList<KnowledgeManifest::SourceRecord> KnowledgeManifest::recordsOf(const QJsonValue& manifest)
{
    QList<SourceRecord> out;
    const std::optional<KnowledgeFold::ManifestEntries> entries = KnowledgeFold::manifestEntries(manifest);
    if (!entries)
        return out;
    for (const KnowledgeFold::SourceEntry& entry : entries->entries) {
        // An entry that gives no record is left out without a trace, so the result can be shorter
        // than the manifest.
        if (std::optional<SourceRecord> record = recordOf(entry.value, entry.key))
            out.append(std::move(*record));
    }
    return out;
}

QList<KnowledgeManifest::SourceRecord> KnowledgeManifest::records(const QString& path)
{
    const std::optional<QJsonValue> manifest = KnowledgeManifest::readJson(path);
    return manifest ? recordsOf(*manifest) : QList<SourceRecord>{};
}

// Takes the path of the index manifest, not that of the sources manifest.
std::optional<QString> KnowledgeManifest::builtAt(const QString& path)
{
    const std::optional<QJsonValue> index = KnowledgeManifest::readJson(path);
    if (!index || !index->isObject())
        return std::nullopt;
    return stringOf(index->toObject(), u"builtAt");
}

} // namespace quillmar::knowledge
