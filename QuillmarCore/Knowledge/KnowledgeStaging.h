#pragma once
// A solution's knowledge folder copied into a folder a boxed worker reads: "knowledge", "index"
// and "sources" walked without following a link, the files taken in path order while the total
// stays within 128 MiB, pages counted, and "STALE.md" left at the top of the copy when the
// index no longer matches the sources. Nothing in the destination is removed. Never fails.
//
// The source is read one name at a time from the folder, each file opened without following a
// link or blocking and copied in chunks; the destination writes by its owner's rules.

#include "QuillmarCore/Knowledge/KnowledgeRootFiles.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace quillmar::knowledge {

// The folder a staging writes into.
class StagingDestination {
public:
    virtual ~StagingDestination() = default;
    // Writes the file at `relative` (plain names joined by "/"), its folders made first and a
    // file of that name replaced, its bytes written by `fill`. True only when the whole file
    // now stands there; nothing is written through a link.
    virtual bool write(const QString& relative, const KnowledgeRootFiles::Filler& fill) = 0;
};

class KnowledgeStaging {
public:
    static constexpr qint64 maxBytes = 134'217'728;
    static constexpr QStringView kStaleFileName = u"STALE.md";
    static const QString staleNotice;

    struct StageResult {
        qint64 pagesStaged = 0;
        qint64 filesStaged = 0;
        qint64 bytesStaged = 0;
        // The index is behind its sources: "STALE.md" was due in the copy.
        bool stale = false;
        friend bool operator==(const StageResult&, const StageResult&) = default;
    };
    // One file found under a knowledge folder: its path there ("knowledge/notes/intro.md"),
    // its location and its size (0 when it cannot be read).
    struct FileItem {
        QString rel;
        QString url;
        qint64 size = 0;
    };

    // The launch gets the solution's knowledge: the folder exists and it was attached, or one
    // of the contract's input kinds is "knowledge" in any letter case.
    [[nodiscard]] static bool shouldStage(const QStringList& inputKinds, bool rootExists, bool attached);
    [[nodiscard]] static StageResult stage(const QString& root, StagingDestination& destination);
    // The regular files below `folder`, hidden ones included, named `prefix`/…; links are
    // neither taken nor followed, and a folder that cannot be listed gives none.
    [[nodiscard]] static QList<FileItem> collect(const QString& folder, const QString& prefix);
};

} // namespace quillmar::knowledge
