#pragma once
// Reading an outbox folder. Outboxes are written by agents (through a mount, for container
// workers), so only what lies directly in the folder counts: hidden entries are skipped, and
// so is every symbolic link, wherever it points, since a link named like a deliverable could
// otherwise hand a host file to the chat or the phone. Each folder that holds links is
// logged once per process. Entries are read with lstat; only a card's text is ever read, and
// then without following a link and only from a regular file.
//
// Synchronous on the caller's thread; safe from any thread.

#include "QuillmarCore/Outbox/OutboxRules.h"

#include "models/Capture/OutboxDocument.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace quillmar::outbox {

// The facts of the entry at `path`, read with lstat (a link is not a regular file). One that
// cannot be read is not a regular file of size 0 dated the distant past.
[[nodiscard]] OutboxFileFacts outboxFileFacts(const QString& path);

// The facts of the folder's direct, non-hidden entries other than links, in listing order;
// none when the folder cannot be listed. An entry whose facts cannot be read is listed as not
// a regular file of size 0 dated the distant past. `failure`, when given, receives why the
// listing failed.
[[nodiscard]] std::optional<QList<OutboxFileFacts>> outboxFolderFacts(const QString& folder,
                                                                      QString* failure = nullptr);

// The text of a card to show: the entry `name` of `folder`, opened without following a link
// and without blocking, read only when it is a regular file, and at most `cap` + 1 bytes, so
// a link or a FIFO swapped in after the listing, or a file grown since, never reaches the chat.
struct OutboxCardRead {
    enum class Outcome { text, tooLarge, unreadable };
    Outcome outcome = Outcome::unreadable;
    // The UTF-8 text, for `text` only.
    QString text;
};
[[nodiscard]] OutboxCardRead readOutboxCard(const QString& folder, const QString& name, qint64 cap);

// A worker's own deliverables: the regular files of the folder other than the knowledge
// receipt, the data companions of readable documents and the files the chat shows inline,
// each with the given owner, sorted by name (plain text order). None when the folder cannot
// be listed or nothing is kept.
[[nodiscard]] std::optional<QList<OutboxDocument>> workerOutboxDocuments(const QString& folder,
                                                                         const std::optional<WorkSessionID>& sessionID,
                                                                         const std::optional<WorkerID>& workerID);

// The same listing for the phone, where an inline file is left out only when its name is
// among `surfacedNames` (already shown in a worker's chat).
[[nodiscard]] std::optional<QList<OutboxDocument>> outboxDocuments(const QString& folder,
                                                                   const std::optional<WorkSessionID>& sessionID,
                                                                   const std::optional<WorkerID>& workerID,
                                                                   const QSet<QString>& surfacedNames);

namespace OutboxArtifactScan {

// The folder's files the chat can show inline (regular, not links, at most the inline size
// limit, not the knowledge receipt, with an artifact type), name → modification date; empty
// when the folder cannot be listed.
[[nodiscard]] QMap<QString, Date> scan(const QString& folder);

} // namespace OutboxArtifactScan

// Whether the folder holds any non-hidden entry other than a link; false when it cannot be
// listed.
[[nodiscard]] bool folderHasEntries(const QString& folder);

} // namespace quillmar::outbox
