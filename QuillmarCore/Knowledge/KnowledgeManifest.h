#pragma once
// The sources manifest of a knowledge folder ("sources/manifest.json", a list wrapped in
// "sources", a bare list or an object keyed by file name) read as source records, and the
// build time of its index ("index/manifest.json"). Reading never fails: an unreadable or
// unusable file gives no records.

#include <QList>
#include <QString>

#include <optional>

class QJsonValue;

namespace quillmar::knowledge {

class KnowledgeManifest {
public:
    // The largest manifest read; a larger one reads as unusable.
    static constexpr qint64 kLargestBytes = 64 * 1024 * 1024;

    struct Coverage {
        std::optional<QString> engine;
        std::optional<QString> ocrRoute;
        std::optional<qint64> pages;
        std::optional<qint64> readablePages;
        std::optional<qint64> unreadablePages;
        std::optional<qint64> textPages;
        std::optional<qint64> ocrPages;
        std::optional<qint64> pagesNeedingOcr;
        std::optional<double> avgConfidence;
        std::optional<double> classificationConfidence;
        friend bool operator==(const Coverage&, const Coverage&) = default;
    };
    struct SourceRecord {
        QString file;
        // Never empty.
        QString sha256;
        std::optional<QString> pages;
        std::optional<QString> ingestedAt;
        std::optional<Coverage> coverage;
        friend bool operator==(const SourceRecord&, const SourceRecord&) = default;
    };

    // The records of the manifest file, in the document's order in the list layouts; a record
    // that is no object or has no digest is left out.
    [[nodiscard]] static QList<SourceRecord> records(const QString& path);
    // The records of a parsed manifest value, as `records` reads them.
    [[nodiscard]] static QList<SourceRecord> recordsOf(const QJsonValue& manifest);
    // The index manifest's "builtAt" text; none unless it is an object with a string there.
    [[nodiscard]] static std::optional<QString> builtAt(const QString& path);
};

} // namespace quillmar::knowledge
