#pragma once
// Copies of the source documents a sources manifest names, found by their digests under a
// search folder and kept in a knowledge root's "sources/files", named by digest, while that
// folder stays within a byte cap. Never fails; failed copies are logged.
//
// The search folder is a worker's: no link is followed, candidates are opened without blocking
// and read in chunks, and a copy is kept only when its bytes have the digest it is named by.

#include <QByteArray>
#include <QList>
#include <QString>

namespace quillmar::knowledge {

class KnowledgeRetention {
public:
    static constexpr qint64 defaultCapBytes = 2'147'483'648;
    // The longest extension kept in a retained name.
    static constexpr qsizetype kLongestExtension = 16;

    struct Result {
        qint64 filesRetained = 0;
        qint64 bytesRetained = 0;
        qint64 alreadyPresent = 0;
        qint64 skippedOverCap = 0;
        qint64 notFound = 0;
        friend bool operator==(const Result&, const Result&) = default;
    };
    struct Candidate {
        QString path;
        qint64 size = 0;
    };

    [[nodiscard]] static Result retain(const QString& manifest, const QString& searchFolder, const QString& store,
                                       qint64 capBytes = defaultCapBytes);
    // The regular files below the folder, depth first in name order, hidden ones included; the
    // top-level entry named `leaveOut` and every link left out.
    [[nodiscard]] static QList<Candidate> collectCandidates(const QString& folder, const QString& leaveOut);
    // The digest lower-cased, a dot and the lower-cased extension of the recorded name, else of
    // the found file's name; the digest alone without either. An extension holding a control
    // character or longer than `kLongestExtension` counts as none.
    [[nodiscard]] static QString retainedName(const QString& sha256, const QString& recordedFile,
                                              const QString& foundFile);
};

} // namespace quillmar::knowledge
