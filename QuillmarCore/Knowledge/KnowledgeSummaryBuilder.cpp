#include "QuillmarCore/Knowledge/KnowledgeSummaryBuilder.h"

#include "models/Foundation/RegularFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace quillmar::knowledge {

namespace {

std::optional<QJsonValue> readJson(const QString& path)
{
    const std::optional<QByteArray> bytes = paths::readRegularFile(path);
    if (!bytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isArray())
        return QJsonValue(document.array());
    return QJsonValue(document.object());
}

// The records of the sources manifest: a list wrapped in "sources", or the bare list.
QJsonArray manifestRecords(const QString& root)
{
    const std::optional<QJsonValue> manifest = readJson(root + u"/sources/manifest.json");
    if (!manifest)
        return {};
    if (manifest->isArray())
        return manifest->toArray();
    return manifest->toObject().value(u"sources").toArray();
}

std::optional<qint64> integerOf(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    return static_cast<qint64>(value.toDouble());
}

std::optional<double> doubleOf(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}

std::optional<QString> textOf(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(static_cast<qint64>(value.toDouble()));
    return std::nullopt;
}

std::optional<SourceCoverage> coverageOf(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject c = value.toObject();
    SourceCoverage out;
    if (c.value(u"engine").isString())
        out.engine = c.value(u"engine").toString();
    if (c.value(u"ocrRoute").isString())
        out.ocrRoute = c.value(u"ocrRoute").toString();
    out.pages = integerOf(c, u"pages");
    out.readablePages = integerOf(c, u"readablePages");
    out.unreadablePages = integerOf(c, u"unreadablePages");
    out.textPages = integerOf(c, u"textPages");
    out.ocrPages = integerOf(c, u"ocrPages");
    out.pagesNeedingOcr = integerOf(c, u"pagesNeedingOcr");
    out.avgConfidence = doubleOf(c, u"avgConfidence");
    out.classificationConfidence = doubleOf(c, u"classificationConfidence");
    return out;
}

QStringList stringsOf(const QJsonValue& value)
{
    QStringList out;
    for (const QJsonValue& item : value.toArray()) {
        if (item.isString())
            out.append(item.toString());
    }
    return out;
}

} // namespace

KnowledgeSummaryBuilder::Retained KnowledgeSummaryBuilder::retainedFiles(const QString& root)
{
    Retained out;
    const QDir files(root + u"/sources/files");
    for (const QFileInfo& entry : files.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isSymLink() || !entry.isFile())
            continue;
        out.digests.insert(entry.completeBaseName().toLower());
        out.bytes += entry.size();
    }
    return out;
}

qint64 KnowledgeSummaryBuilder::countPages(const QString& root)
{
    const QString knowledge = root + u"/knowledge";
    qint64 count = 0;
    QStringList folders{knowledge};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        for (const QFileInfo& entry :
             QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (entry.isSymLink())
                continue;
            if (entry.isDir()) {
                if (!(folder == knowledge && entry.fileName() == u"memory"))
                    folders.append(entry.filePath());
            } else if (entry.isFile() && entry.suffix().toLower() == u"md") {
                ++count;
            }
        }
    }
    return count;
}

std::optional<KnowledgeMetrics> KnowledgeSummaryBuilder::metrics(const QString& root)
{
    const QString path = root + u"/metrics.json";
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    KnowledgeMetrics out;
    if (const std::optional<QJsonValue> ledger = readJson(path)) {
        const QJsonObject counts = ledger->toObject();
        out.searches = std::max<qint64>(0, integerOf(counts, u"searches").value_or(0));
        out.answered = std::max<qint64>(0, integerOf(counts, u"answered").value_or(0));
        out.cited = std::max<qint64>(0, integerOf(counts, u"cited").value_or(0));
    }
    return out;
}

bool KnowledgeSummaryBuilder::isStale(const QString& root)
{
    QSet<QString> sources;
    const std::optional<QJsonValue> manifest = readJson(root + u"/sources/manifest.json");
    if (manifest && manifest->isObject() && manifest->toObject().value(u"sources").isArray()) {
        const QJsonArray records = manifest->toObject().value(u"sources").toArray();
        const bool allObjects =
            std::all_of(records.begin(), records.end(), [](const QJsonValue& record) { return record.isObject(); });
        if (allObjects) {
            for (const QJsonValue& record : records) {
                const QString digest = record.toObject().value(u"sha256").toString();
                if (!digest.isEmpty())
                    sources.insert(digest);
            }
        }
    }
    const std::optional<QJsonValue> index = readJson(root + u"/index/manifest.json");
    if (!index || !index->isObject())
        return !sources.isEmpty();
    const QStringList indexed = stringsOf(index->toObject().value(u"sourceHashes"));
    return QSet<QString>(indexed.cbegin(), indexed.cend()) != sources;
}

KnowledgeStoreSummary KnowledgeSummaryBuilder::build(const QString& root, const QString& solutionID)
{
    const Retained retained = retainedFiles(root);
    KnowledgeStoreSummary summary;
    summary.solutionID = solutionID;
    for (const QJsonValue& value : manifestRecords(root)) {
        const QJsonObject record = value.toObject();
        const QString digest = record.value(u"sha256").toString();
        if (digest.isEmpty())
            continue;
        KnowledgeSourceSummary source;
        source.file = record.value(u"file").toString();
        source.sha256 = digest;
        source.pages = textOf(record, u"pages");
        if (record.value(u"ingestedAt").isString())
            source.ingestedAt = dates::parseIso8601(record.value(u"ingestedAt").toString());
        source.retained = retained.digests.contains(digest.toLower());
        source.coverage = coverageOf(record.value(u"coverage"));
        summary.sources.append(std::move(source));
    }
    std::stable_sort(summary.sources.begin(), summary.sources.end(),
                     [](const KnowledgeSourceSummary& a, const KnowledgeSourceSummary& b) {
                         if (a.ingestedAt && b.ingestedAt)
                             return *b.ingestedAt < *a.ingestedAt;
                         if (a.ingestedAt || b.ingestedAt)
                             return a.ingestedAt.has_value();
                         return a.file < b.file;
                     });
    summary.pageCount = countPages(root);
    if (const std::optional<QJsonValue> index = readJson(root + u"/index/manifest.json")) {
        const QJsonValue builtAt = index->toObject().value(u"builtAt");
        if (builtAt.isString())
            summary.indexBuiltAt = dates::parseIso8601(builtAt.toString());
    }
    summary.stale = isStale(root);
    summary.retainedBytes = retained.bytes;
    summary.metrics = metrics(root);
    return summary;
}

} // namespace quillmar::knowledge
