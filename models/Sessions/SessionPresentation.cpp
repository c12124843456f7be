/*
 * Maps each state of a case, a plan step or a task to a fixed text or symbol name, the overload
 * being picked by the enum's type. The functions share one shape: the switches have no `default`,
 * so a compiler that warns about unhandled enum values points at a state added later, and one
 * state breaks out to the return after the switch. That return gives every path a result, and it
 * also answers for a value outside the enum. Some texts and symbols serve several enums, so on
 * their own they do not tell which kind of state they stand for.
 */
#include "models/Sessions/SessionPresentation.h"

namespace quillmar::SessionPresentation {

QString label(SessionActivity activity)
{
    switch (activity) {
    case SessionActivity::completed:
        return QStringLiteral("Completed");
    case SessionActivity::planning:
        return QStringLiteral("Planning");
    case SessionActivity::queued:
        return QStringLiteral("Queued");
    case SessionActivity::paused:
        return QStringLiteral("Paused");
    case SessionActivity::running:
        return QStringLiteral("Running");
    case SessionActivity::error:
        return QStringLiteral("Attention");
    case SessionActivity::needsInput:
        return QStringLiteral("Needs input");
    case SessionActivity::ended:
        return QStringLiteral("Ended");
    case SessionActivity::waitingApproval:
        break;
    }
    return QStringLiteral("Waiting approval");
}

QString symbol(SessionActivity activity)
{
    switch (activity) {
    case SessionActivity::completed:
        return QStringLiteral("checkmark.circle.fill");
    case SessionActivity::planning:
        return QStringLiteral("list.bullet.clipboard");
    case SessionActivity::queued:
        return QStringLiteral("hourglass");
    case SessionActivity::paused:
        return QStringLiteral("pause.circle.fill");
    case SessionActivity::running:
        return QStringLiteral("bolt.fill");
    case SessionActivity::error:
        return QStringLiteral("exclamationmark.triangle.fill");
    case SessionActivity::needsInput:
        return QStringLiteral("questionmark.bubble.fill");
    // Kept apart from the completed symbol, since an ended case still waits for the user to run
    // its steps again or skip them.
    case SessionActivity::ended:
        return QStringLiteral("moon.zzz.fill");
    case SessionActivity::waitingApproval:
        break;
    }
    return QStringLiteral("hand.raised.fill");
}

// Paused and completed read the same here as the activities of those names, so a bucket and a case
// in it can show the same word.
QString label(SessionBucket bucket)
{
    switch (bucket) {
    case SessionBucket::active:
        return QStringLiteral("Active");
    case SessionBucket::paused:
        return QStringLiteral("Paused");
    case SessionBucket::completed:
        break;
    }
    return QStringLiteral("Completed");
}

// Steps and tasks share symbols where their states correspond: done with done, active with
// running, waiting with waiting, pending with queued. To keep them alike, a change here must also
// be made in the task symbols.
QString symbol(SessionStepStatus status)
{
    switch (status) {
    case SessionStepStatus::done:
        return QStringLiteral("checkmark.circle.fill");
    case SessionStepStatus::active:
        return QStringLiteral("circle.dotted.circle");
    case SessionStepStatus::waiting:
        return QStringLiteral("hand.raised.circle.fill");
    case SessionStepStatus::pending:
        break;
    }
    return QStringLiteral("circle");
}

QString label(WorkTaskStatus status)
{
    switch (status) {
    case WorkTaskStatus::draft:
        return QStringLiteral("Draft");
    case WorkTaskStatus::planning:
        return QStringLiteral("Planning");
    case WorkTaskStatus::queued:
        return QStringLiteral("Queued");
    case WorkTaskStatus::running:
        return QStringLiteral("Running");
    case WorkTaskStatus::waiting:
        return QStringLiteral("Waiting");
    case WorkTaskStatus::done:
        return QStringLiteral("Done");
    case WorkTaskStatus::failed:
        return QStringLiteral("Failed");
    case WorkTaskStatus::cancelled:
        break;
    }
    return QStringLiteral("Cancelled");
}

QString symbol(WorkTaskStatus status)
{
    switch (status) {
    case WorkTaskStatus::draft:
        return QStringLiteral("circle.dashed");
    // Differs from the running symbol only in the last part of the name.
    case WorkTaskStatus::planning:
        return QStringLiteral("circle.dotted");
    case WorkTaskStatus::queued:
        return QStringLiteral("circle");
    case WorkTaskStatus::running:
        return QStringLiteral("circle.dotted.circle");
    case WorkTaskStatus::waiting:
        return QStringLiteral("hand.raised.circle.fill");
    case WorkTaskStatus::done:
        return QStringLiteral("checkmark.circle.fill");
    case WorkTaskStatus::failed:
        return QStringLiteral("exclamationmark.circle.fill");
    case WorkTaskStatus::cancelled:
        break;
    }
    return QStringLiteral("xmark.circle");
}

} // namespace quillmar::SessionPresentation
