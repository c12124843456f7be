#pragma once
// Why the system could not plan, run, import or edit a task: a closed list of reasons, each
// with the one sentence recorded on the task as its error text.

#include "models/Coding/Hashing.h"

#include <QString>
#include <QStringList>

namespace quillmar::tasks {

class TaskRefusal {
public:
    enum class Kind {
        unmetSlots,
        unknownJob,
        alreadyPlanning,
        templateInvalid,
        missingCredentials,
        trackerOwnsThisPlan,
        couldNotStartScheduledWorker,
        scheduledWorkerNeverCameUp,
        deterministicNeedsCloud,
        commandAwaitsApproval,
        noWorkerToRun,
        workerDidNotWake,
        handoffFailed,
        workerMovedOn,
        nowhereToKeepFiles,
        noWorkerToPlanWith,
        couldNotStartPlanningWorker,
        planningWorkerNeverStarted,
        planRequestFailed,
        automationSourceUnreachable,
        templateUnreadable,
        unrecognizedAutomationFile,
    };

    // The input slots a job still lacks.
    [[nodiscard]] static TaskRefusal unmetSlots(QStringList names);
    [[nodiscard]] static TaskRefusal unknownJob(QString jobID);
    [[nodiscard]] static TaskRefusal alreadyPlanning(QString goalName);
    // A complete sentence from whoever raised it.
    [[nodiscard]] static TaskRefusal templateInvalid(QString message);
    [[nodiscard]] static TaskRefusal missingCredentials(QStringList connectorIDs);
    // "Rename", "Delete", … and the task's tracker label.
    [[nodiscard]] static TaskRefusal trackerOwnsThisPlan(QString verb, QString target);
    // One of the cases without a payload.
    [[nodiscard]] static TaskRefusal of(Kind kind) { return TaskRefusal(kind); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The sentence shown to the user and kept as the task's error text.
    [[nodiscard]] QString message() const;
    [[nodiscard]] QString sentence() const { return message(); }
    [[nodiscard]] bool isScheduledWorkerFailure() const
    {
        return m_kind == Kind::couldNotStartScheduledWorker || m_kind == Kind::scheduledWorkerNeverCameUp;
    }
    [[nodiscard]] bool isTrackerOwned() const { return m_kind == Kind::trackerOwnsThisPlan; }

    // "", "a", "a and b", "a, b and c".
    [[nodiscard]] static QString joinedNames(const QStringList& names);

    QUILLMAR_RECORD_FIELDS(TaskRefusal, m_kind, m_names, m_text, m_target)

private:
    explicit TaskRefusal(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    // The slot names or connector ids.
    QStringList m_names;
    // The job id, goal name, message or verb.
    QString m_text;
    QString m_target;
};

} // namespace quillmar::tasks
