#pragma once
// The duplicate test a new task passes before it is added to a case: a case holds at most
// one unfinished task per title, compared after the title is normalised. The outcome of a
// checked creation is a `TaskCreation`.

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/WorkTask.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace quillmar::tasks {

// Nothing was created: an unfinished task with the same title is already in the case.
struct TaskDuplicateRefusal {
    // The title exactly as proposed.
    QString proposedName;
    QString normalizedTitle;
    WorkTaskID existingID;
    // The existing task's name as stored.
    QString existingName;
    WorkTaskStatus existingStatus = WorkTaskStatus::draft;

    // The sentence shown to the user; it quotes the existing task's stored name.
    [[nodiscard]] QString message() const;
    [[nodiscard]] QString sentence() const { return message(); }

    QUILLMAR_RECORD_FIELDS(TaskDuplicateRefusal, proposedName, normalizedTitle, existingID, existingName,
                           existingStatus)
};

// The outcome of a checked task creation.
class TaskCreation {
public:
    // Nothing was created for a reason the creator keeps to itself (an unknown case, a taken id, …).
    struct Rejected {
        friend bool operator==(const Rejected&, const Rejected&) = default;
    };

    // Out of line (TaskDuplicateGuard.cpp): building, copying, moving, comparing or destroying
    // the variant builds a chain per case, which every includer would otherwise build.
    TaskCreation(const TaskCreation& other);
    TaskCreation(TaskCreation&& other) noexcept;
    TaskCreation& operator=(const TaskCreation& other);
    TaskCreation& operator=(TaskCreation&& other) noexcept;
    ~TaskCreation();

    [[nodiscard]] static TaskCreation created(WorkTask task);
    [[nodiscard]] static TaskCreation duplicate(TaskDuplicateRefusal refusal);
    [[nodiscard]] static TaskCreation rejected();

    // The created task; none otherwise.
    [[nodiscard]] std::optional<WorkTask> task() const;
    // The duplicate refusal; none otherwise.
    [[nodiscard]] std::optional<TaskDuplicateRefusal> refusal() const;
    [[nodiscard]] bool isCreated() const { return std::holds_alternative<WorkTask>(m_value); }
    [[nodiscard]] bool isRejected() const { return std::holds_alternative<Rejected>(m_value); }

    friend bool operator==(const TaskCreation& a, const TaskCreation& b);

private:
    explicit TaskCreation(std::variant<WorkTask, TaskDuplicateRefusal, Rejected> value);

    std::variant<WorkTask, TaskDuplicateRefusal, Rejected> m_value;
};

namespace TaskDuplicateGuard {

// Split at every run of Unicode white space (line and paragraph breaks and the no-break space
// included), empty pieces dropped, joined with one space, then lower-cased with full case
// mapping. Only white space gives the empty text.
[[nodiscard]] QString normalizedTitle(const QString& title);

// Among the given tasks that are not finished and whose names normalise to the title's form,
// the earliest created (ties to the smaller id text); none for a blank title. The tasks are
// compared as given: the caller chooses the case and leaves out the task being created.
[[nodiscard]] std::optional<WorkTask> activeDuplicate(const QString& title, const QList<WorkTask>& tasks);

// None when duplicates are allowed or nothing matches.
[[nodiscard]] std::optional<TaskDuplicateRefusal> refusal(const QString& title, const QList<WorkTask>& tasks,
                                                          bool allowDuplicate);

} // namespace TaskDuplicateGuard

} // namespace quillmar::tasks
