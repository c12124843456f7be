/*
 * Compares a proposed title with the unfinished tasks it is given and describes the clash, if
 * there is one. refusal relies on activeDuplicate, which puts both the title and each unfinished
 * task's name through normalizedTitle at the time of the check. TaskCreation carries one of three
 * results, a task, a refusal or a plain rejection, and its accessors answer none for a case it
 * does not hold.
 */
#include "QuillmarCore/Tasks/TaskDuplicateGuard.h"

#include "models/Coding/Text.h"

#include <utility>

namespace quillmar::tasks {

namespace {

QString idText(const WorkTaskID& id)
{
    // Serves to order ids: every text has the same length and letter case, so comparing them gives
    // one fixed order.
    return id.rawValue().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

QString TaskDuplicateRefusal::message() const
{
    return u"\u201C" % existingName %
           u"\u201D is already active in this case. Add it anyway, or open the one that's already there.";
}

TaskCreation::TaskCreation(std::variant<WorkTask, TaskDuplicateRefusal, Rejected> value) : m_value(std::move(value)) {}
TaskCreation::TaskCreation(const TaskCreation& other) = default;
TaskCreation::TaskCreation(TaskCreation&& other) noexcept = default;
TaskCreation& TaskCreation::operator=(const TaskCreation& other) = default;
TaskCreation& TaskCreation::operator=(TaskCreation&& other) noexcept = default;
TaskCreation::~TaskCreation() = default;

TaskCreation TaskCreation::created(WorkTask task)
{
    return TaskCreation(std::move(task));
}

TaskCreation TaskCreation::duplicate(TaskDuplicateRefusal refusal)
{
    return TaskCreation(std::move(refusal));
}

TaskCreation TaskCreation::rejected()
{
    return TaskCreation(Rejected{});
}

// Equal only when both hold the same case with equal contents; two rejected results are equal.
bool operator==(const TaskCreation& a, const TaskCreation& b)
{
    return a.m_value == b.m_value;
}

std::optional<WorkTask> TaskCreation::task() const
{
    if (const auto* task = std::get_if<WorkTask>(&m_value))
        return *task;
    return std::nullopt;
}

std::optional<TaskDuplicateRefusal> TaskCreation::refusal() const
{
    if (const auto* refusal = std::get_if<TaskDuplicateRefusal>(&m_value))
        return *refusal;
    return std::nullopt;
}

QString TaskDuplicateGuard::normalizedTitle(const QString& title)
{
    // QChar::isSpace covers the Unicode separators (no-break space, line and paragraph
    // separators) and the control white space; no white space lies beyond the BMP.
    QString joined;
    joined.reserve(title.size());
    bool pendingSpace = false;
    for (const QChar c : title) {
        if (c.isSpace()) {
            // The space is only noted here and written before the next visible character, so white
            // space at either end leaves nothing: "  Fix   the Build " becomes "fix the build".
            pendingSpace = !joined.isEmpty();
            continue;
        }
        if (pendingSpace) {
            joined.append(QLatin1Char(' '));
            pendingSpace = false;
        }
        joined.append(c);
    }
    return text::lowercased(joined);
}

std::optional<WorkTask> TaskDuplicateGuard::activeDuplicate(const QString& title, const QList<WorkTask>& tasks)
{
    const QString wanted = normalizedTitle(title);
    if (wanted.isEmpty())
        return std::nullopt;
    // Points into the caller's list, which the loop does not change; the winner is copied on
    // return.
    const WorkTask* pick = nullptr;
    for (const WorkTask& task : tasks) {
        if (isTerminal(task.status) || normalizedTitle(task.name) != wanted)
            continue;
        // The id settles equal creation times, so the pick does not depend on the order of the
        // list.
        if (!pick || task.createdAt < pick->createdAt ||
            (task.createdAt == pick->createdAt && idText(task.id) < idText(pick->id)))
            pick = &task;
    }
    if (!pick)
        return std::nullopt;
    return *pick;
}

std::optional<TaskDuplicateRefusal> TaskDuplicateGuard::refusal(const QString& title, const QList<WorkTask>& tasks,
                                                                bool allowDuplicate)
{
    if (allowDuplicate)
        return std::nullopt;
    const auto existing = activeDuplicate(title, tasks);
    if (!existing)
        return std::nullopt;
    // The values must follow the field order of TaskDuplicateRefusal; the first two are both
    // QString, so swapping them would still compile.
    return TaskDuplicateRefusal{title, normalizedTitle(title), existing->id, existing->name, existing->status};
}

} // namespace quillmar::tasks
