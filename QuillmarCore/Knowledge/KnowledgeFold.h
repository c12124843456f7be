#pragma once
// The fold of a knowledge folder a worker produced (the knowledge@1 layout: pages under
// "knowledge/", "sources/manifest.json", the index under "index/") into a solution's knowledge
// root: at most 64 MiB taken, pages checked and added or updated by their body, the sources
// manifests merged and the index replaced. Synchronous; pages are never deleted.
//
// The source is the worker's: no link is followed, each file is opened again one name at a
// time without following a link and without blocking, and read only while it is still the
// regular file of the size listed. The target is written through temporary files renamed over.

#include "models/Foundation/Error.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quillmar::knowledge {

class KnowledgeRootFiles;

enum class FoldErrorCode { notADirectory };

class FoldError : public ErrorWithCode<FoldErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

class KnowledgeFold {
public:
    static constexpr qint64 sizeCap = 67'108'864;

    struct Skipped {
        QString file;
        QString reason;
        friend bool operator==(const Skipped&, const Skipped&) = default;
    };
    struct Summary {
        qint64 pagesAdded = 0;
        qint64 pagesUpdated = 0;
        qint64 sourcesAdded = 0;
        bool indexCopied = false;
        bool indexStale = false;
        QList<Skipped> skipped;
        friend bool operator==(const Summary&, const Summary&) = default;
    };
    // One file found in the source: its relative path as text and as the bytes on disk.
    struct FileItem {
        QString rel;
        QByteArray raw;
        qint64 size = 0;
    };
    struct Listing {
        QList<FileItem> files;
        QList<Skipped> skipped;
    };

    // Folds `source` into `target`. Throws `FoldError` (notADirectory), writing nothing, when
    // the source is missing, a link or not a folder.
    static Summary fold(const QString& source, const QString& target);
    [[nodiscard]] static Listing listFiles(const QString& source);
    static void foldPages(const KnowledgeRootFiles& source, const QList<FileItem>& pages, const QString& target, Summary& summary);
    static void mergeSourcesManifest(const KnowledgeRootFiles& source, const FileItem& manifest, const QString& target, Summary& summary);
    static void copyIndex(const KnowledgeRootFiles& source, const QList<FileItem>& files, const QString& target, Summary& summary);
    // The digest text of a page body trimmed of white space and line breaks at both ends.
    [[nodiscard]] static QString bodyHash(const QString& body);

    enum class Layout { wrappedList, bareList, keyedObject };
    struct SourceEntry {
        QString sha;
        std::optional<QString> key;
        QJsonValue value;
    };
    struct ManifestEntries {
        Layout layout = Layout::bareList;
        QList<SourceEntry> entries;
    };
    struct Merged {
        QByteArray bytes;
        qint64 added = 0;
    };
    // The incoming manifest merged into the existing one (the record already held wins), in the
    // incoming layout; none when the incoming document is unusable.
    [[nodiscard]] static std::optional<Merged> mergeManifests(const std::optional<QByteArray>& existing,
                                                              const QByteArray& incoming);
    // The layout and the entries of a manifest value; none unless it is an array or an object.
    [[nodiscard]] static std::optional<ManifestEntries> manifestEntries(const QJsonValue& value);
    // The record's "sha256", else the digest of its sorted-key compact JSON, else its key, else
    // a fresh UUID.
    [[nodiscard]] static QString entryIdentity(const QJsonValue& value, const std::optional<QString>& key);
    // The entries as a document of the layout; `wrapper` is the incoming wrapped object.
    [[nodiscard]] static QJsonValue renderManifest(const QList<SourceEntry>& entries, Layout layout,
                                                   const QJsonValue& wrapper = {});

    // Tests only: called with the relative path of each file the fold is about to open.
    static void setBeforeReadHook(std::function<void(const QString&)> hook);
};

// The SHA-256 digest text of the bytes.
[[nodiscard]] QString sha256HexOf(QByteArrayView bytes);

} // namespace quillmar::knowledge
