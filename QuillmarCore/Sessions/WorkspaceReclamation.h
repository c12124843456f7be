#pragma once
// Which folders of the Workspaces folder may finally be removed: only the workspace of a
// deleted (tombstoned) session past the policy's time to live, holding no deliverables and
// written to by nothing for that long. Every other folder is kept; each decision carries the
// one sentence of its reason. With the report lines of a plan and the summary of a sweep.
// Pure: reads no files and deletes nothing; callable from any thread.

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::sessions::WorkspaceReclamation {

inline constexpr double kSecondsPerDay = 86400;

enum class Mode { tombstonedWorkspaces };

[[nodiscard]] QString modeRawValue(Mode mode);

struct Policy {
    // `ttl` in seconds, clamped to at least one day; a value that is not a number is one day.
    Policy(bool enabled, Mode mode, double ttl);

    bool enabled;
    Mode mode;
    double ttl;

    // `ttl` in whole days, halves away from zero.
    [[nodiscard]] int ttlDays() const;

    friend bool operator==(const Policy& a, const Policy& b) { return a.enabled == b.enabled && a.ttl == b.ttl; }
};

// One folder of the Workspaces folder.
struct DirectoryFacts {
    QString name;
    // The newest write anywhere in the folder.
    Date modifiedAt;
    qint64 byteSize = 0;
    // The deliverable files its outbox holds.
    int deliverableCount = 0;

    [[nodiscard]] std::optional<WorkSessionID> sessionID() const;

    QUILLMAR_RECORD_FIELDS(DirectoryFacts, name, modifiedAt, byteSize, deliverableCount)
};

struct Facts {
    QList<DirectoryFacts> directories;
    QSet<WorkSessionID> liveSessionIDs;
    // Deleted session → when it was deleted.
    QHash<WorkSessionID, Date> tombstones;
    // Sessions a worker, run or lease is holding.
    QSet<WorkSessionID> busySessionIDs;
};

struct KeepReason {
    enum class Kind {
        reclamationDisabled,
        notASessionDirectory,
        sessionStatusUnknown,
        sessionAlive,
        sessionBusy,
        holdsDeliverables,
        withinGracePeriod,
        recentlyModified,
    };
    Kind kind = Kind::notASessionDirectory;
    // `holdsDeliverables` only.
    int count = 0;
    // Seconds; `withinGracePeriod` and `recentlyModified` only.
    double remaining = 0;

    [[nodiscard]] QString explanation() const;

    QUILLMAR_RECORD_FIELDS(KeepReason, kind, count, remaining)
};

struct ReclaimReason {
    // The one case, tombstoned past the time to live.
    Date deletedAt;
    Date modifiedAt;
    int ttlDays = 0;

    [[nodiscard]] QString explanation() const;

    QUILLMAR_RECORD_FIELDS(ReclaimReason, deletedAt, modifiedAt, ttlDays)
};

struct Outcome {
    std::optional<ReclaimReason> reclaim;
    KeepReason keep;

    [[nodiscard]] static Outcome reclaiming(ReclaimReason reason) { return {reason, {}}; }
    [[nodiscard]] static Outcome keeping(KeepReason reason) { return {std::nullopt, reason}; }

    [[nodiscard]] bool isReclaim() const { return reclaim.has_value(); }
    [[nodiscard]] QString explanation() const { return reclaim ? reclaim->explanation() : keep.explanation(); }

    QUILLMAR_RECORD_FIELDS(Outcome, reclaim, keep)
};

struct Decision {
    QString directory;
    // Absent only for a folder that names no session.
    std::optional<WorkSessionID> sessionID;
    qint64 byteSize = 0;
    Outcome outcome;

    // "reclaim|keep <folder> · <size> · <sentence>".
    [[nodiscard]] QString reportLine() const;

    QUILLMAR_RECORD_FIELDS(Decision, directory, sessionID, byteSize, outcome)
};

struct Plan {
    QList<Decision> decisions;

    [[nodiscard]] QList<Decision> reclaims() const;
    [[nodiscard]] QList<Decision> keeps() const;
    [[nodiscard]] qint64 bytesToReclaim() const;
    [[nodiscard]] bool hasNothingToReclaim() const;
    [[nodiscard]] QStringList reportLines() const;
};

struct SweepResult {
    qint64 reclaimedCount = 0;
    qint64 bytesReclaimed = 0;
    qint64 failedCount = 0;

    // "Reclaimed N workspace(s) · <size>"; none when nothing was removed.
    [[nodiscard]] std::optional<QString> summary() const;

    QUILLMAR_RECORD_FIELDS(SweepResult, reclaimedCount, bytesReclaimed, failedCount)
};

// The session a folder name stands for: a canonical UUID, not hidden, no path separator.
[[nodiscard]] std::optional<WorkSessionID> sessionID(const QString& name);
// Remaining seconds in whole days, rounded up: "1 day" below 2, else "N days".
[[nodiscard]] QString formatDays(double seconds);
// Bytes in binary units written KB, MB and GB; up to 1023 as "N bytes".
[[nodiscard]] QString formatBytes(qint64 bytes);
// One decision per folder, sorted by name.
[[nodiscard]] Plan plan(const Facts& facts, const Policy& policy, Date now);

} // namespace quillmar::sessions::WorkspaceReclamation
