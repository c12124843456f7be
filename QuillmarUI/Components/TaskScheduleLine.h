#pragma once
// One line that shows a task's schedule: a "calendar" symbol for a one-off run or a "repeat"
// symbol for a recurrence, the schedule's phrase in the secondary ink and " · runs when this
// computer is awake" in the tertiary ink, 4 points apart, all in the caption font. One element
// for a reader of the screen, named by the phrase, " · " and the note. A schedule without a
// phrase draws nothing and takes no room. Main thread only.

#include "models/Sessions/TaskSchedule.h"

#include <QString>
#include <QWidget>

#include <optional>

namespace quillmar::ui {

class TaskScheduleLine final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 4;

    explicit TaskScheduleLine(TaskSchedule schedule, QWidget* parent = nullptr);

    [[nodiscard]] const TaskSchedule& schedule() const { return m_schedule; }
    // The schedule's phrase; none when the line draws nothing.
    [[nodiscard]] const std::optional<QString>& phrase() const { return m_phrase; }

private:
    TaskSchedule m_schedule;
    std::optional<QString> m_phrase;
};

} // namespace quillmar::ui
