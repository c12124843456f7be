/*
 * Lays out and paints one roster row from its own copy of a case. The constructor builds the dot,
 * the line of name and time and the summary from the same shown activity; a member timer then
 * keeps the time moving. The case has no setter, so a changed case needs a new row, while
 * selection and palette changes are taken in place. Painting here covers just the selection fill,
 * and the child widgets draw on top of it.
 */
#include "QuillmarCompanion/Views/Sessions/SessionRosterRow.h"

#include "QuillmarCompanion/Views/Sessions/SessionActionsMenu.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Platform/QMRelativeDate.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/SessionTints.h"

#include "models/Foundation/Clock.h"
#include "models/Sessions/SessionPresentation.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace quillmar::sessionviews {

namespace {

constexpr int kSpacerMinimum = 4;

// Adds a plain "s" for any count but 1: 1 gives "1 task", 4 gives "4 tasks". Only nouns with a
// regular plural fit.
QString counted(qint64 count, const QString& noun)
{
    return QString::number(count) + u' ' + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

// The name and, at the right end, the time, on one first-text baseline. The name takes the room
// it needs first: the time gives up its room and is cut before the name is.
class TitleLine final : public QWidget {
public:
    TitleLine(ui::ElidedLabel* name, ui::ElidedLabel* time) : m_name(name), m_time(time)
    {
        // The labels arrive without a parent and no layout holds them: this line owns them from
        // here on and places them itself in resizeEvent.
        m_name->setParent(this);
        m_time->setParent(this);
        m_time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        return {m_name->sizeHint().width() + kSpacerMinimum + m_time->sizeHint().width(), lineHeight()};
    }

    // A minimum width of 0 lets a narrow roster shrink the line below its hint, so the texts are
    // cut rather than the roster being forced wider.
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, lineHeight()}; }

protected:
    // With 100 to share, a name needing 70 and a time needing 40, the name gets 70 and the time
    // the 26 left after the 4 of space, set against the right end. A name needing 120 takes all
    // 100 and the time gets 0.
    void resizeEvent(QResizeEvent*) override
    {
        const int total = width();
        const int nameWidth = std::min(m_name->sizeHint().width(), total);
        const int timeWidth = std::clamp(total - nameWidth - kSpacerMinimum, 0, m_time->sizeHint().width());
        // Each label starts at the common baseline less its own ascent: with ascents of 12 for the
        // name and 9 for the time, the name sits at 0 and the time at 3.
        const int ascent = baseline();
        m_name->setGeometry(0, ascent - m_name->fontMetrics().ascent(), nameWidth, m_name->fontMetrics().height());
        m_time->setGeometry(total - timeWidth, ascent - m_time->fontMetrics().ascent(), timeWidth,
                            m_time->fontMetrics().height());
    }

private:
    [[nodiscard]] int baseline() const
    {
        return std::max(m_name->fontMetrics().ascent(), m_time->fontMetrics().ascent());
    }

    [[nodiscard]] int lineHeight() const
    {
        return baseline() + std::max(m_name->fontMetrics().descent(), m_time->fontMetrics().descent()) + 1;
    }

    ui::ElidedLabel* m_name;
    ui::ElidedLabel* m_time;
};

} // namespace

QString SessionRosterRow::summary(const SessionGroup& group)
{
    QStringList parts{SessionPresentation::label(SessionDetailHeader::shownActivity(group))};
    if (group.taskCount > 0)
        parts.append(counted(group.taskCount, QStringLiteral("task")));
    if (group.workerCount() > 0)
        parts.append(counted(group.workerCount(), QStringLiteral("worker")));
    return parts.join(QStringLiteral(" \u00B7 "));
}

bool SessionRosterRow::pulses(SessionActivity activity)
{
    // Goes by the order of the enum: whatever compares greater than running pulses, so moving or
    // adding a value there can change which dots do.
    return activity > SessionActivity::running;
}

SessionRosterRow::SessionRosterRow(ui::QMEnvironment& environment, SessionGroup group, bool isSelected, QWidget* parent)
    : QWidget(parent), m_group(std::move(group)), m_selected(isSelected), m_clock(environment.clock())
{
    // Dot, summary and accessible name go by the detail header's rule for the shown activity, not
    // by the group's raw one, so they agree with each other.
    const SessionActivity activity = SessionDetailHeader::shownActivity(m_group);
    const QString line = summary(m_group);
    setAccessibleName(m_group.name + QStringLiteral(", ") + line);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // The tint is resolved to a plain colour here and does not follow the theme by itself;
    // changeEvent resolves it again.
    m_dot = new ui::StatusDot(environment, ui::SessionTints::tint(activity).resolve(), kDotDiameter, pulses(activity));
    auto* dotBox = new QWidget;
    dotBox->setFixedWidth(kDotBox);
    auto* dotLayout = new QVBoxLayout(dotBox);
    dotLayout->setContentsMargins(0, 4, 0, 0);
    dotLayout->setSpacing(0);
    dotLayout->addWidget(m_dot, 0, Qt::AlignHCenter | Qt::AlignTop);
    dotLayout->addStretch(1);

    m_name = new ui::ElidedLabel(m_group.name, ui::QMTypography::font(ui::QMType::eventRow),
                                 [] { return ui::QMColor::ink; });
    m_time = new ui::ElidedLabel(activityTime(m_group.lastActivityAt, environment.clock()),
                                 ui::QMTypography::font(ui::QMType::metadata), &ui::QMColor::inkTertiary);
    m_timeTick.setInterval(kTimeTickMs);
    connect(&m_timeTick, &QTimer::timeout, this, &SessionRosterRow::refreshTime);
    m_timeTick.start();
    m_summary = new ui::ElidedLabel(line, ui::QMTypography::font(ui::QMType::metadata), &ui::QMColor::inkTertiary);

    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(new TitleLine(m_name, m_time));
    lines->addWidget(m_summary);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2 * kInset, kInset, 2 * kInset, kInset);
    layout->setSpacing(8);
    layout->addWidget(dotBox);
    layout->addLayout(lines, 1);

    // The row is one element: the labels inside it are read through its name.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SessionRosterRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

std::optional<QColor> SessionRosterRow::selectionFill() const
{
    if (!m_selected)
        return std::nullopt;
    QColor fill = ui::QMColor::accent.resolve();
    // Scales the accent's own alpha instead of replacing it: an accent at 1.0 gives 0.14, one at
    // 0.5 gives 0.07.
    fill.setAlphaF(fill.alphaF() * float(kSelectionOpacity));
    return fill;
}

void SessionRosterRow::paintEvent(QPaintEvent*)
{
    const std::optional<QColor> fill = selectionFill();
    if (!fill)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(kInset, 0, -kInset, 0), kRadius, kRadius);
    painter.fillPath(shape, *fill);
}

void SessionRosterRow::changeEvent(QEvent* event)
{
    // The dot takes its colour when given: a new palette gives it again.
    if (event->type() == QEvent::PaletteChange)
        m_dot->setKind(ui::SessionTints::tint(SessionDetailHeader::shownActivity(m_group)).resolve());
    QWidget::changeEvent(event);
}

QString SessionRosterRow::activityTime(Date lastActivity, const Clock& clock)
{
    const Date now = clock.now();
    return ui::QMRelativeDate::format(std::min(lastActivity, now), now, ui::QMRelativeDate::Presentation::numeric);
}

void SessionRosterRow::refreshTime()
{
    const QString shown = activityTime(m_group.lastActivityAt, m_clock);
    // A tick that leaves the wording as it was stops here and causes no new layout.
    if (shown == m_time->text())
        return;
    m_time->setText(shown);
    if (QWidget* line = m_time->parentWidget())
        line->updateGeometry();
}

} // namespace quillmar::sessionviews

#include "moc_SessionRosterRow.cpp"
