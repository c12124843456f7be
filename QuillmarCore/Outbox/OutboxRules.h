#pragma once
// The pure rules an outbox listing stands on: the facts of one listed file, the readable
// document names and their data companions, and the files the chat shows inline. Nothing
// here touches the file system; callable from any thread.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar::outbox {

// The knowledge fold's receipt in an outbox, never a deliverable; compared exactly.
inline constexpr QStringView kKnowledgeMetricsName = u"knowledge-metrics.json";

// One listed outbox entry. The producer puts 0 for a size it cannot read and the distant
// past for a date it cannot read; `isRegularFile` is true only for a plain file.
struct OutboxFileFacts {
    QString name;
    qint64 size = 0;
    Date modifiedAt = Date::distantPast();
    bool isRegularFile = false;

    // The name without its last extension and the period before it, letter case kept.
    [[nodiscard]] QString stem() const;
    // The text after the last period, lower-cased; empty when there is none.
    [[nodiscard]] QString lowercasedExtension() const;

    QUILLMAR_RECORD_FIELDS(OutboxFileFacts, name, size, modifiedAt, isRegularFile)
};

namespace OutboxSurfacing {

// "md", "markdown", "html", "htm", "txt".
[[nodiscard]] const QSet<QString>& readableExtensions();
// "json", "csv".
[[nodiscard]] const QSet<QString>& machineExtensions();
// The lower-cased stems of the readable documents among `files`, whatever their other facts.
[[nodiscard]] QSet<QString> machineCopyStems(const QList<OutboxFileFacts>& files);
// A JSON or CSV file whose lower-cased stem names a readable document of the same listing:
// the machine copy of that document.
[[nodiscard]] bool isMachineCopy(const OutboxFileFacts& file, const QSet<QString>& stems);

} // namespace OutboxSurfacing

namespace OutboxArtifactScan {

// The largest file the chat shows inline; a file of exactly this size qualifies.
inline constexpr qint64 kInlineSizeLimit = 262'144;

// "markdown" for md, markdown, txt, json and csv; "html" for html and htm; none otherwise.
// The extension is lower-cased first.
[[nodiscard]] std::optional<QString> artifactType(QStringView extension);
// Not the knowledge receipt, an extension with an artifact type, and at most
// `kInlineSizeLimit` bytes.
[[nodiscard]] bool isInlineArtifact(const QString& name, qint64 size);

} // namespace OutboxArtifactScan

} // namespace quillmar::outbox
