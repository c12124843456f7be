#pragma once
// The inbox each crew planner had when its crew started, kept by the crews themselves so that
// members still deliver there once a restart has forgotten the worker directory's folders.
//
// One JSON file, "Quillmar/Crews/planner-inboxes.json" in the Application Support folder
// (folder and file owner-only), mapping a planner's worker id to an absolute folder. It is no
// part of a worker's record, so it never reaches a snapshot or a broadcast. Without an
// Application Support folder the records live in memory only. A file that does not read (a
// link, not a regular file, larger than 1 MiB, not JSON) is logged and counts as empty; a
// malformed entry is passed over.
//
// A recorded folder is only trusted where planners' inboxes are made (`isInsideAny`): the
// caller gives those places.
//
// Main thread only.

#include "models/Coding/TypedID.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {

struct CrewRecordFile;

class SquadPlannerInboxes {
public:
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    // `applicationSupport` empty: in memory only.
    explicit SquadPlannerInboxes(QString applicationSupport);

    [[nodiscard]] std::optional<QString> inbox(const WorkerID& planner) const;
    // Records the folder and writes the file when it changed; a folder that is not absolute is
    // not recorded. False when nothing was recorded or the file could not be written (logged).
    bool record(const WorkerID& planner, const QString& folder);
    // Where the records are written; empty without an Application Support folder.
    [[nodiscard]] QString filePath() const;

    // True when `path` is absolute, written without "." or ".." pieces (repeated slashes and a
    // trailing one read as one), and lies below one of the absolute `places` (not the place
    // itself).
    [[nodiscard]] static bool isInsideAny(const QString& path, const QStringList& places);

private:
    [[nodiscard]] CrewRecordFile recordFile() const;
    void load() const;
    [[nodiscard]] bool write() const;

    QString m_applicationSupport;
    mutable bool m_loaded = false;
    mutable QHash<WorkerID, QString> m_inboxes;
};

} // namespace quillmar::runtime
