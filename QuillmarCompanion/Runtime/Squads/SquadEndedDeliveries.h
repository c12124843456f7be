#pragma once
// The crew members whose work reached their planner after their worker had ended, kept by
// the crews themselves so that a later run does not deliver the same work again: every start
// surfaces the outbox of a run left open, and a member whose box finished while the companion
// was stopped keeps its run open.
//
// One JSON file, "Quillmar/Crews/ended-deliveries.json" in the Application Support folder
// (folder and file owner-only), listing member worker ids. Without an Application Support
// folder the record lives in memory only. A file that does not read (a link, not a regular
// file, larger than 1 MiB, not JSON) is logged and counts as empty; a malformed entry is
// passed over. Ids of workers no longer listed leave the file the next time it is written.
//
// Main thread only.

#include "models/Coding/TypedID.h"

#include <QSet>
#include <QString>

namespace quillmar::runtime {

struct CrewRecordFile;

class SquadEndedDeliveries {
public:
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    // `applicationSupport` empty: in memory only.
    explicit SquadEndedDeliveries(QString applicationSupport);

    [[nodiscard]] bool contains(const WorkerID& member) const;
    // Records the member, keeping of the others only those in `listed`, and writes the file
    // when it changed. False when the file could not be written (logged).
    bool record(const WorkerID& member, const QSet<WorkerID>& listed);
    // The member works again: a later end of it is new work. False when the file could not
    // be written (logged).
    bool forget(const WorkerID& member);
    // Where the record is written; empty without an Application Support folder.
    [[nodiscard]] QString filePath() const;

private:
    [[nodiscard]] CrewRecordFile recordFile() const;
    void load() const;
    [[nodiscard]] bool write() const;

    QString m_applicationSupport;
    mutable bool m_loaded = false;
    mutable QSet<WorkerID> m_members;
};

} // namespace quillmar::runtime
