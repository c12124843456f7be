#pragma once
// A case's history as the sessions panel shows it: its runs, kept by the session manager,
// and the git commits made in its workspace, merged into one timeline; and the name of the
// branch a workspace is restored on. Pure functions over git's output: the reader that runs
// git hands its standard output here. Malformed lines are skipped, never an error. Nothing
// here is stored or coded as JSON.

#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/SessionRun.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

namespace quillmar::sessionstore::SessionHistory {

// One commit of the workspace; identified by `sha`.
struct Commit {
    QString sha;
    Date at;
    // The first line of the message.
    QString subject;

    [[nodiscard]] QString shortSHA() const { return sha.left(7); }
    QUILLMAR_RECORD_FIELDS(Commit, sha, at, subject)
};

// One file changed by a commit; identified by `path`. Both counts are absent for files git
// gives no line counts for, such as binary files.
struct FileChange {
    // As git prints it, rename notation included.
    QString path;
    std::optional<qint64> added;
    std::optional<qint64> removed;
    QUILLMAR_RECORD_FIELDS(FileChange, path, added, removed)
};

struct Entry {
    using Kind = std::variant<SessionRun, Commit>;
    Kind kind;
    Date at;

    // "run-" and the run's id, or "commit-" and the commit's hash.
    [[nodiscard]] QString id() const;
    QUILLMAR_RECORD_FIELDS(Entry, kind, at)
};

// The pretty format that makes git log print one line per commit: the full hash, U+001F,
// the commit time in whole seconds since 1970, U+001F, the subject.
inline constexpr QStringView logFormat = u"%H%x1f%ct%x1f%s";

// The output of git log run with `logFormat`; commits in the order of the lines.
[[nodiscard]] QList<Commit> parseLog(const QString& output);
// The output of git diff with the numstat option; changes in the order of the lines.
[[nodiscard]] QList<FileChange> parseNumstat(const QString& output);
// Runs (at their start) and commits, newest first; at equal times the greater id first.
[[nodiscard]] QList<Entry> timeline(const QList<SessionRun>& runs, const QList<Commit>& commits);
// "quillmar-restore/" and the hash's first 7 characters.
[[nodiscard]] QString restoreBranchName(const QString& sha);
// The output of git branch listing short branch names.
[[nodiscard]] QSet<QString> parseBranchList(const QString& output);
// The base name, or the base name with "-2" … "-99" appended, whichever is first not taken;
// the base name when all are taken (creating that branch then fails).
[[nodiscard]] QString uniqueBranchName(const QString& base, const QSet<QString>& existing);

} // namespace quillmar::sessionstore::SessionHistory
