#pragma once
// The retained sources of a knowledge folder ("sources/files", one file per digest) copied
// flat into a folder a worker rebuilding the index reads, under the names the sources manifest
// recorded for them, within a byte cap. Never fails; a file that cannot be copied is skipped.
//
// The recorded names are a worker's: only a name's last component is used, and one that is
// empty, "." or "..", or holds a control character, gives way to the retained file's own name.

#include "QuillmarCore/Knowledge/KnowledgeStaging.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace quillmar::knowledge {

class KnowledgeRebuildStaging {
public:
    struct Result {
        qint64 filesStaged = 0;
        qint64 bytesStaged = 0;
        qint64 skippedOverCap = 0;
        // The names written, in the order written.
        QStringList stagedNames;
        [[nodiscard]] static Result empty() { return {}; }
        friend bool operator==(const Result&, const Result&) = default;
    };

    [[nodiscard]] static Result stage(const QString& root, StagingDestination& destination, qint64 capBytes);
    // The name the retained file `retained` is staged under, from the name recorded for it
    // (none when there is no record): the recorded name's last component when it is usable.
    [[nodiscard]] static QString stagedName(const QString& recorded, const QString& retained);
    // `name`, or the first free of "base (2).ext", "base (3).ext" …, reserved in `used`.
    [[nodiscard]] static QString uniqueName(const QString& name, QSet<QString>& used);
};

} // namespace quillmar::knowledge
