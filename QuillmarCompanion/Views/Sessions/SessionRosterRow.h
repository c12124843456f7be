#pragma once
// One case in the roster column of the Sessions panel: a status dot in the colour of the case's
// activity (pulsing while the case waits on the user), the case name with the time of its last
// activity, and the summary line of its activity word and counts. Passive: the panel makes it
// the label of the button that selects the case and tells it whether that case is selected,
// which only shows or hides the accent fill behind it. One accessibility element, named
// "name, summary". The time is formatted when the row is made, on each selection or palette
// change, and every half minute, so "2m" does not stay "2m". Main thread only.

#include "models/Foundation/Date.h"
#include "models/Sessions/SessionGroup.h"

#include <QTimer>
#include <QWidget>

#include <optional>

namespace quillmar::ui {
class ElidedLabel;
class QMEnvironment;
class StatusDot;
} // namespace quillmar::ui

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::sessionviews {

class SessionRosterRow final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDotDiameter = 7;
    static constexpr int kDotBox = 10;
    static constexpr double kSelectionOpacity = 0.14;
    static constexpr double kRadius = 10;
    // Between the roster's edges and the selection fill, and between the fill and the content.
    static constexpr int kInset = 8;

    // "Running · 4 tasks · 2 workers": the activity word, then the task count and the worker
    // count when not zero, joined by " · ".
    [[nodiscard]] static QString summary(const SessionGroup& group);
    // Whether the dot of this activity pulses: only while the case waits on the user.
    [[nodiscard]] static bool pulses(SessionActivity activity);

    SessionRosterRow(ui::QMEnvironment& environment, SessionGroup group, bool isSelected, QWidget* parent = nullptr);

    [[nodiscard]] const SessionGroup& group() const { return m_group; }
    [[nodiscard]] bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // The fill behind the row: the accent at 0.14 while selected, none otherwise.
    [[nodiscard]] std::optional<QColor> selectionFill() const;

    [[nodiscard]] ui::StatusDot* dot() const { return m_dot; }
    [[nodiscard]] ui::ElidedLabel* nameLabel() const { return m_name; }
    [[nodiscard]] ui::ElidedLabel* timeLabel() const { return m_time; }
    [[nodiscard]] ui::ElidedLabel* summaryLabel() const { return m_summary; }
    // How often the time of the last activity is read again, so it moves while the row stays.
    static constexpr int kTimeTickMs = 30000;
    // The time read again now.
    void refreshTime();
    // A case's last activity as the list and the case's header tell it: relative to the clock's
    // present, and "just now" for one stamped ahead of this computer's clock.
    [[nodiscard]] static QString activityTime(Date lastActivity, const Clock& clock);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    SessionGroup m_group;
    bool m_selected;
    ui::StatusDot* m_dot;
    ui::ElidedLabel* m_name;
    ui::ElidedLabel* m_time;
    ui::ElidedLabel* m_summary;
    const Clock& m_clock;
    QTimer m_timeTick;
};

} // namespace quillmar::sessionviews
