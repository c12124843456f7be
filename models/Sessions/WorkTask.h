#pragma once
// One node of a session's task tree: a piece of work inside a case that the user, an agent
// worker or a deterministic command carries out, at once or on a schedule. The links of the
// tree are the task's own fields (`parentID`, `children`, `runOf`, `dependsOn`); the rules over
// a whole tree live in WorkTaskTree.
//
// Decoded tolerantly: only "id" and "sessionID" are required; a missing or null member takes
// its default (empty text and lists, `draft` for a status that is missing or names no status,
// the Unix epoch for `createdAt`, `createdAt` for `updatedAt`), while a present value of the
// wrong type fails the whole task. The executor and a schedule's recurrence never fail it.
//
// Six metadata keys have a typed meaning here ("jobID", "contractID", "runtime",
// "runtimeNote", "captureSuggestions", "trackerRef"); every change to the map goes through
// `setMetadata`, which never leaves an empty map behind.

#include "models/Coding/Hashing.h"
#include "models/Automation/RuntimePreference.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Jobs/JobExecutor.h"
#include "models/Sessions/TaskSchedule.h"
#include "models/Sessions/WorkTaskStatus.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace quillmar {

// An issue or pull request of a repository on the git host.
struct TrackerReference {
    QString slug; // "owner/repo"
    qint64 number = 0;
    friend bool operator==(const TrackerReference&, const TrackerReference&) = default;
};

struct WorkTask {
    WorkTaskID id;
    WorkSessionID sessionID;
    std::optional<WorkTaskID> parentID;
    QString name;
    std::optional<QString> intent;
    QList<QString> attachments;
    // None: a task of the user's own.
    std::optional<JobExecutor> executor;
    WorkTaskStatus status = WorkTaskStatus::draft;
    std::optional<TaskSchedule> schedule;
    QList<WorkTaskID> children;
    QList<WorkTaskID> dependsOn;
    // One origin word: "spawn", "planner", "worker", "phone", "machine", …
    std::optional<QString> createdBy;
    // On a run of a recurring task: that task, and the scheduled time the run stands for.
    std::optional<WorkTaskID> runOf;
    std::optional<Date> occurrence;
    QList<QString> artifacts;
    std::optional<double> costUSD;
    std::optional<WorkerID> workerID;
    std::optional<QString> error;
    std::optional<qint64> sortIndex;
    Date createdAt;
    Date updatedAt;
    std::optional<StringMap> metadata;

    WorkTask() = default;
    // Out of line (WorkTask.cpp): copying, moving and destroying the members are
    // built once there, not in every source that sees a task.
    WorkTask(const WorkTask& other);
    WorkTask(WorkTask&& other) noexcept;
    WorkTask& operator=(const WorkTask& other);
    WorkTask& operator=(WorkTask&& other) noexcept;
    ~WorkTask();

    // Every field in order; without `updatedAt` the task is last changed when created.
    [[nodiscard]] static WorkTask make(WorkTaskID id, WorkSessionID sessionID, std::optional<WorkTaskID> parentID,
                                       QString name, std::optional<QString> intent, QList<QString> attachments,
                                       std::optional<JobExecutor> executor, WorkTaskStatus status,
                                       std::optional<TaskSchedule> schedule, QList<WorkTaskID> children,
                                       QList<WorkTaskID> dependsOn, std::optional<QString> createdBy,
                                       std::optional<WorkTaskID> runOf, std::optional<Date> occurrence,
                                       QList<QString> artifacts, std::optional<double> costUSD,
                                       std::optional<WorkerID> workerID, std::optional<QString> error,
                                       std::optional<qint64> sortIndex, Date createdAt, std::optional<Date> updatedAt,
                                       std::optional<StringMap> metadata);

    [[nodiscard]] bool isLeaf() const { return children.isEmpty(); }
    [[nodiscard]] bool isRecurring() const { return schedule && schedule->recurrence; }
    [[nodiscard]] bool isRun() const { return runOf.has_value(); }
    [[nodiscard]] bool isHumanStep() const { return !executor && children.isEmpty(); }
    // "Human", "AI" or "Job".
    [[nodiscard]] QString executorLabel() const;
    // A run is placed by its occurrence, anything else by its creation.
    [[nodiscard]] Date timelineDate() const { return occurrence.value_or(createdAt); }

    // Newest first: the later timeline date first; on equal dates the greater id text.
    [[nodiscard]] static bool newestFirst(const WorkTask& a, const WorkTask& b);
    // The goal task minted automatically when a worker was spawned, untouched since and bearing
    // `name` (compared ignoring case and diacritics).
    [[nodiscard]] bool isUntouchedSpawnDraft(const QString& name) const;

    // -- Metadata
    // A value adds or replaces the entry, none removes it; the map becomes absent when its last
    // entry goes. An empty text is a value like any other.
    void setMetadata(const QString& key, const std::optional<QString>& value);
    [[nodiscard]] std::optional<QString> metadataValue(const QString& key) const;

    [[nodiscard]] std::optional<QString> jobID() const;
    void setJobID(const std::optional<QString>& value);
    [[nodiscard]] std::optional<QString> contractID() const;
    void setContractID(const std::optional<QString>& value);
    [[nodiscard]] std::optional<QString> runtimeNote() const;
    void setRuntimeNote(const std::optional<QString>& value);
    // A workflow machine's run starts and finishes this task itself ("machineRunID" is set
    // and not empty).
    [[nodiscard]] bool isMachineDriven() const;
    [[nodiscard]] std::optional<QString> trackerRef() const;
    void setTrackerRef(const std::optional<QString>& value);

    // Stored under "runtime" in short form; missing or unreadable reads as automatic, and
    // writing automatic removes the key.
    [[nodiscard]] RuntimePreference runtimePreference() const;
    void setRuntimePreference(const RuntimePreference& preference);
    // "runtime" is present and names something other than automatic.
    [[nodiscard]] bool hasPinnedRuntime() const;

    // Comma-joined under "captureSuggestions"; read back trimmed of spaces and tabs, blanks
    // dropped. Writing an empty list removes the key.
    [[nodiscard]] QStringList captureSuggestions() const;
    void setCaptureSuggestions(const QStringList& suggestions);

    // -- Tracker link
    static constexpr QStringView kDefaultTrackerBaseURL = u"https://github.com/";

    // "owner/repo#12" or the web address of an issue or pull request.
    [[nodiscard]] static std::optional<TrackerReference> parseTrackerRef(const QString& text);
    // "trackerRef" present and not empty (blanks count).
    [[nodiscard]] bool hasTrackerRef() const;
    [[nodiscard]] std::optional<TrackerReference> trackerReference() const;
    // "owner/repo#12".
    [[nodiscard]] std::optional<QString> canonicalTrackerRef() const;
    // The issue page under the git host's base address ("…/issues/<n>", pull requests too).
    [[nodiscard]] std::optional<QUrl> trackerURL(QStringView baseURL = kDefaultTrackerBaseURL) const;
    // "#12" when the reference reads, or its trailing all-numeric "#…" part; otherwise the
    // trimmed text.
    [[nodiscard]] std::optional<QString> trackerLabel() const;

    void encode(JsonObjectWriter& out) const;
    static WorkTask decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(WorkTask, id, sessionID, parentID, name, intent, attachments, executor, status, schedule,
                           children, dependsOn, createdBy, runOf, occurrence, artifacts, costUSD, workerID, error,
                           sortIndex, createdAt, updatedAt, metadata)
};

} // namespace quillmar
