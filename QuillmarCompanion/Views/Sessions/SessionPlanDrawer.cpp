/*
 * Draws a collapsible drawer: a toggle row with a progress summary and, under it, a scroll area
 * with the case's steps, facts and workers. Task changes, a new group and a toggle all end in
 * refresh(), which works out the case's tasks, the summary and whether the body shows. A choice in
 * m_picked wins over the case's activity. The body's height isn't left to the layout: fitBody sets
 * it from the content, and the event filter asks for a new fit when the content or the width
 * changes. The surface is asked for a due tracker sync on construction and whenever the case id
 * changes.
 */
#include "QuillmarCompanion/Views/Sessions/SessionPlanDrawer.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "QuillmarCompanion/Views/Sessions/SessionCaseSections.h"
#include "QuillmarCompanion/Views/Sessions/SessionPaneParts.h"
#include "QuillmarCompanion/Views/Sessions/SessionPlanSection.h"


#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include "models/Foundation/Clock.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quillmar::sessionviews {

namespace {

// The "chevron.right" symbol turned by an angle about its centre.
class PlanChevron final : public QWidget {
public:
    PlanChevron()
    {
        setFixedSize(12, 12);
        // Lets clicks through to the toggle row underneath, which is what handles them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_turn = new QVariantAnimation(this);
        QObject::connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_angle = value.toDouble();
            update();
        });
    }
    [[nodiscard]] double angle() const { return m_angle; }
    void turnTo(double angle, const ui::QMAnimation& animation, int milliseconds)
    {
        // A turn still running would go on writing m_angle over the new target.
        m_turn->stop();
        // Jumps to the end when animation is off (a duration of 0) or when nobody could see the
        // turn.
        if (milliseconds <= 0 || !isVisible()) {
            m_angle = angle;
            update();
            return;
        }
        // Starts from the angle now shown, not from the opposite end: a second click at 40 on the
        // way to 90 turns back from 40 to 0 without a jump.
        m_turn->setStartValue(m_angle);
        m_turn->setEndValue(angle);
        m_turn->setEasingCurve(animation.easing);
        m_turn->setDuration(milliseconds);
        m_turn->start();
    }
    // For changes the user didn't click for: the chevron takes its place without a turn.
    void setAngle(double angle)
    {
        m_turn->stop();
        m_angle = angle;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QPixmap icon = ui::QMSymbols::pixmap(QStringLiteral("chevron.right"), ui::QMColor::inkTertiary().resolve(),
                                                   10, ui::QMSymbols::pixelRatio(painter));
        // Moves the origin to the centre, (6, 6) in the 12 by 12 widget, so the rotation is about
        // the middle. The symbol, 10 wide, is then drawn from (-5, -5). Positive angles turn
        // clockwise, so 90 points the chevron down.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(m_angle);
        painter.drawPixmap(QPointF(-5, -5), icon);
    }

private:
    QVariantAnimation* m_turn = nullptr;
    double m_angle = 0;
};

// The toggle row: its whole rectangle takes clicks, and the keyboard through its focus.
class PlanToggleRow final : public QAbstractButton {
public:
    PlanToggleRow()
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    [[nodiscard]] QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    [[nodiscard]] QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The row has no button frame. Its labels draw themselves, and only the keyboard focus
        // ring is painted here.
        if (!hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ui::QMColor::accent.resolve(), 1.5));
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 4, 4);
    }
};

} // namespace

SessionPlanDrawer::SessionPlanDrawer(runtime::SessionsPort sessions, ui::QMEnvironment& environment,
                                     const Clock& clock, SessionGroup group, std::optional<bool>& pickedPlanExpansion,
                                     SessionPerform perform, QWidget* parent)
    : QWidget(parent),
      m_sessions(sessions.open(this)),
      m_environment(environment),
      m_clock(clock),
      m_group(std::move(group)),
      m_picked(pickedPlanExpansion),
      m_perform(std::move(perform))
{
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toggle = new PlanToggleRow;
    m_toggle = toggle;
    auto* row = new QHBoxLayout(toggle);
    row->setContentsMargins(24, 8, 24, 8);
    row->setSpacing(8);
    auto* chevron = new PlanChevron;
    m_chevron = chevron;
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    ui::TokenLabel* title = sectionLabel(kTitle);
    // Without this the label could take the mouse events itself; the same holds for the summary
    // below.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title, 0, Qt::AlignVCenter);
    m_summary = new ui::TokenLabel(QString(), PaneFonts::caption(), ui::QMColor::inkTertiary());
    m_summary->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_summary, 0, Qt::AlignVCenter);
    row->addStretch(1);
    connect(toggle, &QAbstractButton::clicked, this, &SessionPlanDrawer::toggle);
    column->addWidget(toggle);

    m_body = new QScrollArea;
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->setWidgetResizable(true);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_body->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    m_stack = new QVBoxLayout(content);
    m_stack->setContentsMargins(24, 0, 24, 16);
    m_stack->setSpacing(24);
    // The tasks and the syncing flag passed here are starting values; refresh() and the
    // isSyncingTrackerChanged handler below keep them current.
    m_plan = new SessionPlanSection(
        environment, m_group, caseTasks(), m_perform, m_sessions.isSyncingTracker(),
        [this]() -> QCoro::Task<std::optional<QString>> {
            // Bound to the case shown when the sync starts.
            return m_sessions.syncTracker(m_group.id);
        });
    m_plan->setTaskOwner(m_sessions.tasks());
    m_stack->addWidget(m_plan);
    // Stays last in the stack: rebuildBody inserts the facts and members between the plan section
    // at index 0 and this stretch.
    m_stack->addStretch(1);
    m_body->setWidget(content);
    column->addWidget(m_body);

    // The signal isn't limited to this case. Comparing with the tasks last shown skips the redraw
    // when only another case's tasks changed.
    connect(&m_sessions, &runtime::SessionsSurface::workTasksChanged, this, [this] {
        if (caseTasks() != m_shownTasks)
            refresh();
    });
    connect(&m_sessions, &runtime::SessionsSurface::isSyncingTrackerChanged, this,
            [this] { m_plan->setSyncing(m_sessions.isSyncingTracker()); });
    // Its height is worked out again whenever the steps change, also while it is hidden, and
    // once it shows and whenever its width changes: fitted while the drawer was not laid out,
    // it kept the height of an empty or a narrower section.
    connect(m_plan, &SessionPlanSection::changed, this, &SessionPlanDrawer::fitBody);
    m_body->installEventFilter(this);
    content->installEventFilter(this);

    // From here on the plan section, the scroll area and the toggle row must exist, as both calls
    // use them. The chevron is then set without a turn, so a new drawer doesn't animate.
    rebuildBody();
    refresh();
    chevron->setAngle(isOpen() ? 90 : 0);
    syncWhenDue();
}

// Counts the tasks of one session in any list. Five tasks with two done, one failed, one waiting
// and one in another state give "2/5 done · 2 blocked"; with no failed or waiting task the second
// part is left out.
QString SessionPlanDrawer::planSummary(const WorkSessionID& sessionID, const QList<WorkTask>& tasks)
{
    qsizetype total = 0;
    qsizetype done = 0;
    qsizetype blocked = 0;
    for (const WorkTask& task : tasks) {
        if (task.sessionID != sessionID)
            continue;
        ++total;
        if (task.status == WorkTaskStatus::done)
            ++done;
        else if (task.status == WorkTaskStatus::failed || task.status == WorkTaskStatus::waiting)
            ++blocked;
    }
    if (total == 0)
        return QStringLiteral("no steps yet");
    QString summary = QStringLiteral("%1/%2 done").arg(done).arg(total);
    if (blocked > 0)
        summary += QStringLiteral(" \u00B7 %1 blocked").arg(blocked);
    return summary;
}

// Without a pick the drawer is closed while the case runs and open otherwise. A pick holds in
// either state: a picked false keeps it closed after the run has ended.
bool SessionPlanDrawer::isOpen(const std::optional<bool>& picked, SessionActivity activity)
{
    return picked.value_or(activity != SessionActivity::running);
}

bool SessionPlanDrawer::isOpen() const
{
    return isOpen(m_picked, m_group.activity());
}

QString SessionPlanDrawer::summary() const
{
    return m_summary->text();
}

double SessionPlanDrawer::chevronAngle() const
{
    // Relies on the constructor having put a PlanChevron into m_chevron.
    return static_cast<PlanChevron*>(m_chevron)->angle();
}

void SessionPlanDrawer::setGroup(SessionGroup group)
{
    // Taken before the move replaces the old id. The same id with a new record redraws everything
    // but asks for no sync.
    const bool another = group.id != m_group.id;
    m_group = std::move(group);
    m_plan->setGroup(m_group);
    rebuildBody();
    refresh();
    static_cast<PlanChevron*>(m_chevron)->setAngle(isOpen() ? 90 : 0);
    if (another)
        syncWhenDue();
}

void SessionPlanDrawer::toggle()
{
    const bool open = !isOpen();
    // Stored before refresh(), which reads isOpen() again to show or hide the body.
    m_picked = open;
    const ui::QMAnimation animation = ui::QMMotion::quick(m_environment.reduceMotion());
    m_lastToggleAnimation = animation;
    static_cast<PlanChevron*>(m_chevron)->turnTo(open ? 90 : 0, animation, m_environment.milliseconds(animation));
    refresh();
}

// Keeps the surface's order, so a mere reordering also counts as a change when the result is
// compared with m_shownTasks.
QList<WorkTask> SessionPlanDrawer::caseTasks() const
{
    QList<WorkTask> out;
    for (const WorkTask& task : m_sessions.workTasks())
        if (task.sessionID == m_group.id)
            out.append(task);
    return out;
}

void SessionPlanDrawer::refresh()
{
    QList<WorkTask> tasks = caseTasks();
    // A copy for later comparison. The local list is moved into the plan section below, so the
    // summary has to be computed before that.
    m_shownTasks = tasks;
    m_summary->setText(planSummary(m_group.id, tasks));
    m_plan->setTasks(std::move(tasks));
    const bool open = isOpen();
    m_toggle->setAccessibleName(kTitle + QStringLiteral(", ") + m_summary->text());
    m_toggle->setAccessibleDescription(open ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
    // True when the body's state differs from the wanted one. isHidden() reports the body's own
    // flag, whereas isVisible() would also be false while a parent isn't shown.
    if (m_body->isHidden() == open) {
        m_body->setVisible(open);
        if (open)
            rebuildBody();
    }
    Q_EMIT changed();
}

// Replaces the facts and members sections with new ones from m_group. An empty part gets no
// section, so no heading stands over nothing.
void SessionPlanDrawer::rebuildBody()
{
    // Deleting a widget also takes it out of its layout, so the insert positions below start from
    // the plan section and the stretch alone.
    delete m_facts;
    m_facts = nullptr;
    delete m_members;
    m_members = nullptr;
    const StringMap facts = m_group.facts();
    if (!facts.isEmpty()) {
        m_facts = new SessionFactsSection(facts);
        m_stack->insertWidget(1, m_facts);
    }
    if (!m_group.workers.isEmpty()) {
        m_members = new SessionMembersSection(m_environment, m_group);
        // Index 2 when the facts took 1, otherwise 1, so the members follow directly on whatever
        // stands above.
        m_stack->insertWidget(m_facts ? 2 : 1, m_members);
    }
    fitBody();
}

void SessionPlanDrawer::fitBody()
{
    // As high as the content, at most the cap; the rest scrolls.
    QWidget* content = m_body->widget();
    content->adjustSize();
    // At least 1, since the viewport may have no width before the first layout.
    const int width = std::max(m_body->viewport()->width(), 1);
    // Wrapped text needs more height in a narrower column, so the height is asked for at the real
    // width where the content supports that; the plain size hint ignores the width.
    const int wanted = content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    m_body->setFixedHeight(std::min(wanted, kBodyMaximumHeight));
}

bool SessionPlanDrawer::eventFilter(QObject* watched, QEvent* event)
{
    // After the scroll area has placed its viewport (the filter sees the event first), once
    // however many events asked for it.
    const auto refit = [this] {
        if (m_refitPending)
            return;
        // A burst of events, such as several layout requests in a row, queues one fit. The flag is
        // cleared before fitBody runs, so a change caused by the fit itself can still ask for
        // another.
        m_refitPending = true;
        QMetaObject::invokeMethod(this, [this] {
            m_refitPending = false;
            fitBody();
        }, Qt::QueuedConnection);
    };
    if (watched == m_body) {
        if (event->type() == QEvent::Show)
            refit();
        else if (event->type() == QEvent::Resize
                 && static_cast<QResizeEvent*>(event)->oldSize().width() != static_cast<QResizeEvent*>(event)->size().width())
            refit();
    } else if (watched == m_body->widget() && event->type() == QEvent::LayoutRequest) {
        // A section grew or shrank after the last fit (rows made, a section added, a text
        // wrapped anew).
        refit();
    }
    // The events are only observed; the scroll area and its content still handle them.
    return QWidget::eventFilter(watched, event);
}

void SessionPlanDrawer::syncWhenDue()
{
    // The quiet sync reports nothing to the drawer; another case simply starts its own.
    m_sessions.syncTrackerIfDue(m_group.id, m_clock.now());
}

} // namespace quillmar::sessionviews

#include "moc_SessionPlanDrawer.cpp"
