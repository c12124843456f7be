/*
 * Maps session activities and task statuses to colour tokens through two overloads with separate
 * scales: a queued session is review and a planning one inkTertiary, while for tasks it is the
 * other way round.
 */
#include "QuillmarUI/Workers/SessionTints.h"

#include "QuillmarUI/Tokens/QMColor.h"

namespace quillmar::ui::SessionTints {

QMColorToken tint(SessionActivity activity)
{
    switch (activity) {
    case SessionActivity::completed:
        return QMColor::positive;
    case SessionActivity::planning:
        return QMColor::inkTertiary();
    case SessionActivity::queued:
        // The design's violet.
        return QMColor::review;
    case SessionActivity::paused:
    case SessionActivity::ended:
        return QMColor::muted;
    case SessionActivity::running:
        return QMColor::info;
    case SessionActivity::error:
        return QMColor::negative;
    // Both states share the caution return after the switch, which also catches a value outside
    // the enum.
    case SessionActivity::needsInput:
    case SessionActivity::waitingApproval:
        break;
    }
    return QMColor::caution;
}

QMColorToken tint(WorkTaskStatus status)
{
    // There is no default label, so compiler warnings can point out a status added without a tint.
    switch (status) {
    case WorkTaskStatus::draft:
    case WorkTaskStatus::queued:
        return QMColor::inkTertiary();
    case WorkTaskStatus::planning:
        return QMColor::review;
    case WorkTaskStatus::running:
        return QMColor::info;
    case WorkTaskStatus::waiting:
        return QMColor::caution;
    case WorkTaskStatus::done:
        return QMColor::positive;
    case WorkTaskStatus::failed:
        return QMColor::negative;
    case WorkTaskStatus::cancelled:
        break;
    }
    return QMColor::mutedFaint;
}

} // namespace quillmar::ui::SessionTints
