#pragma once
// The sources manifest of a knowledge folder ("sources/manifest.json", a list wrapped in
// "sources", a bare list or an object keyed by file name) read as source records, and the
// build time of its index ("index/manifest.json"). Reading never fails: an unreadable or
// unusable file gives no records.

#include "models/Capture/KnowledgeStoreSummary.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace quillmar::knowledge {

class KnowledgeManifest {
public:
    // The largest manifest read; a larger one reads as unusable.
    static constexpr qint64 kLargestBytes = 64 * 1024 * 1024;

    // How well the source could be read: what the phone is shown of it.
    using Coverage = SourceCoverage;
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
    // The JSON text parsed: its array or object, a null value for another top level, none
    // when it does not parse.
    [[nodiscard]] static std::optional<QJsonValue> parseJson(const QByteArray& bytes);
    // The regular file's JSON, read as `parseJson` reads it when it holds at most
    // `kLargestBytes`; none otherwise or when it is a link.
    [[nodiscard]] static std::optional<QJsonValue> readJson(const QString& path);
    // The index manifest's "builtAt" text; none unless it is an object with a string there.
    [[nodiscard]] static std::optional<QString> builtAt(const QString& path);
};

} // namespace quillmar::knowledge
