/*
 * Builds one task's row in a single pass from its own copy of the task, which no later call
 * replaces. The static functions decide from a task alone what is offered; the constructor and
 * makeMenu turn their answers into buttons and menu actions that call `m_perform` or `m_openLink`.
 * Hovering is the one state that changes what the labels show: enter and leave events go to
 * setHovering, which drives `m_reveal`, and each value it yields reaches the labels through
 * applyReveal. Optional labels stay null when the task has nothing for them, so later code tests
 * the pointer instead of the task.
 */
#include "QuillmarCompanion/Views/Sessions/TaskRow.h"

#include "QuillmarCompanion/Views/Sessions/SessionPaneParts.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMDateText.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/SessionTints.h"

#include "models/Sessions/SessionPresentation.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace quillmar::sessionviews {

namespace {

const QString kRun = QStringLiteral("Run");
const QString kRetry = QStringLiteral("Retry");
const QString kSkip = QStringLiteral("Skip");
const QString kCancel = QStringLiteral("Cancel");
const QString kMarkDone = QStringLiteral("Mark done");
const QString kDeleteTask = QStringLiteral("Delete task");

// The executor badge: small capitals on a rounded fill of the surface colour.
class TaskBadgeBox final : public QWidget {
public:
    explicit TaskBadgeBox(ui::TokenLabel* label)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(4, 1, 4, 1);
        layout->addWidget(label);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        const QRectF box = QRectF(rect());
        // Half the height gives round ends, with 10 as the upper limit: a box 16 high gets a
        // radius of 8, one 30 high gets 10.
        const double radius = std::min(10.0, box.height() / 2);
        path.addRoundedRect(box, radius, radius);
        painter.fillPath(path, ui::QMColor::surface.resolve());
    }
};

QFont captionMonospaced()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont caption = PaneFonts::caption();
    // A QFont sized in points reports a pixel size of -1, so the size is copied in whichever unit
    // the caption font uses.
    if (caption.pixelSize() > 0)
        font.setPixelSize(caption.pixelSize());
    else
        font.setPointSizeF(caption.pointSizeF());
    return font;
}

// The label cut to `lines` lines of its font (peer text may be long).
void capLines(ui::TokenLabel* label, int lines)
{
    // Limits the height without shortening the string: with a line spacing of 15, two lines allow
    // 15 * 2 + 2 = 32 pixels and the rest is clipped. It measures the label's present font, so the
    // font has to be set before this call.
    label->setWordWrap(true);
    label->setMaximumHeight(QFontMetrics(label->font()).lineSpacing() * lines + 2);
}

} // namespace

// `task` and `perform` are moved into members, so the body must read `m_task`; the parameter is
// left moved-from. `status` feeds the mark alone, while buttons, error colour and badge follow
// `m_task.status`.
TaskRow::TaskRow(ui::QMEnvironment& environment, WorkTask task, WorkTaskStatus status, SessionPerform perform,
                 QWidget* parent)
    : QWidget(parent),
      m_environment(environment),
      m_task(std::move(task)),
      m_status(status),
      m_perform(std::move(perform)),
      m_openLink([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    // The row takes focus by Tab and by click, which is what lets keyPressEvent receive the Menu
    // key.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);

    m_mark = SymbolMark::inColumn(symbol(status), 12, tint(status), 16);
    row->addWidget(m_mark, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* title = new QHBoxLayout;
    title->setSpacing(4);
    if (const std::optional<QString> label = m_task.trackerLabel()) {
        auto* tracker = new ui::TokenLabel(ui::oneLineForLayout(*label), PaneFonts::captionDigits(),
                                           ui::QMColor::inkTertiary());
        tracker->setObjectName(QStringLiteral("trackerLabel"));
        title->addWidget(tracker, 0, Qt::AlignTop);
    }
    // Cut by character count before the label gets it, because the height cap below hides extra
    // lines but would still have the whole string laid out.
    auto* name = new ui::TokenLabel(m_task.name.left(ui::kLaidOutCharacters), PaneFonts::caption(), ui::QMColor::ink);
    name->setObjectName(QStringLiteral("taskName"));
    capLines(name, 2);
    title->addWidget(name, 1);
    column->addLayout(title);
    // A missing error and an empty one are treated alike: `m_error` stays null and no line is
    // reserved.
    if (m_task.error && !m_task.error->isEmpty()) {
        m_error = new ui::TokenLabel(m_task.error->left(ui::kLaidOutCharacters), PaneFonts::caption(),
                                     needsAttention(m_task) ? ui::QMColor::negative : ui::QMColor::inkTertiary());
        m_error->setObjectName(QStringLiteral("taskError"));
        capLines(m_error, 3);
        m_error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        column->addWidget(m_error);
    }
    row->addLayout(column, 1);
    row->addSpacing(4);

    // The trailing edge has two exclusive forms. With attention `m_cost` and `m_badge` stay null;
    // without it `m_buttons` stays empty.
    if (needsAttention(m_task)) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(4);
        for (const Button& button : attentionButtons(m_task)) {
            auto* push = new QPushButton(button.title);
            push->setFont(PaneFonts::caption());
            push->setFocusPolicy(Qt::StrongFocus);
            // Copied so that the lambda owns its action; `button` refers into a temporary list
            // that is gone after the loop.
            const SessionCommand::Action action = button.action;
            connect(push, &QPushButton::clicked, this, [this, action] { m_perform(action); });
            buttons->addWidget(push);
            m_buttons.append(push);
        }
        row->addLayout(buttons);
    } else {
        // No label is made for an absent cost or one of 0, so hovering such a row reveals no
        // amount.
        if (m_task.costUSD && *m_task.costUSD > 0) {
            m_cost = new ui::TokenLabel(ui::QMDateText::usd(*m_task.costUSD), captionMonospaced(),
                                        ui::QMColor::inkTertiary());
            m_cost->setObjectName(QStringLiteral("taskCost"));
            row->addWidget(m_cost, 0, Qt::AlignVCenter);
        }
        const QString word = executorBadge(m_task);
        m_badge = new ui::TokenLabel(ui::QMTypography::displayText(ui::QMType::statusWord, word),
                                     ui::QMTypography::font(ui::QMType::statusWord), ui::QMColor::inkTertiary());
        // The label shows the word as the type style transforms it; assistive technology gets the
        // plain word.
        m_badge->setAccessibleName(word);
        row->addWidget(new TaskBadgeBox(m_badge), 0, Qt::AlignVCenter);
    }

    m_reveal = new QVariantAnimation(this);
    m_reveal->setStartValue(0.0);
    m_reveal->setEndValue(1.0);
    connect(m_reveal, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { applyReveal(value.toDouble()); });
    // Settles on the exact end state for the current hover, whatever the last animated value was.
    connect(m_reveal, &QVariantAnimation::finished, this, [this] { applyReveal(m_hovering ? 1.0 : 0.0); });
    // Starts the row unhovered: the cost and an error without attention are hidden before the
    // first show.
    applyReveal(0.0);
}

// Reads the task's own status, not the one given to the row. A parent marked failed because of a
// leaf, but not failed itself, therefore keeps its cost and badge and gets no buttons.
bool TaskRow::needsAttention(const WorkTask& task)
{
    return task.status == WorkTaskStatus::failed || task.status == WorkTaskStatus::waiting;
}

bool TaskRow::isRunnable(const WorkTask& task)
{
    // Comes before the failed test, so a failed parent or a failed step without executor is still
    // not runnable. It also guarantees that `executor` is set where it is dereferenced below.
    if (!task.children.isEmpty() || !task.executor || task.status == WorkTaskStatus::running)
        return false;
    // A failed step runs again, a command job as well: its goal says to retry it.
    if (task.status == WorkTaskStatus::failed)
        return true;
    // A deterministic job gets here only when it has not failed, and is refused: it offers no Run,
    // but does offer Retry after a failure.
    return !task.executor->isDeterministic() && !isTerminal(task.status);
}

QString TaskRow::executorBadge(const WorkTask& task)
{
    if (!task.executor)
        return QStringLiteral("Human");
    return task.executor->isDeterministic() ? QStringLiteral("Job") : QStringLiteral("AI");
}

QString TaskRow::symbol(WorkTaskStatus status)
{
    return SessionPresentation::symbol(status);
}

ui::QMColorToken TaskRow::tint(WorkTaskStatus status)
{
    return ui::SessionTints::tint(status);
}

// Entries are in display order. A failed agent leaf without tracker reference yields Retry, Mark
// done, Skip, a divider and Delete task.
QList<TaskRow::MenuEntry> TaskRow::menuEntries(const WorkTask& task)
{
    QList<MenuEntry> entries;
    const auto command = [&](QString title, SessionCommand::Action action, bool destructive = false) {
        entries.append({MenuEntry::Kind::command, std::move(title), std::move(action), std::nullopt, destructive});
    };
    const auto divider = [&] { entries.append({MenuEntry::Kind::divider, {}, std::nullopt, std::nullopt, false}); };
    if (isRunnable(task))
        command(needsAttention(task) ? kRetry : kRun, SessionCommandAction::TaskRun{task.id});
    if (task.hasTrackerRef()) {
        // Only the address built from a parsed reference opens; the raw text never does.
        if (const std::optional<QUrl> url = task.trackerURL()) {
            divider();
            const QString title = QStringLiteral("Open %1").arg(task.trackerLabel().value_or(QStringLiteral("ticket")));
            entries.append({MenuEntry::Kind::link, title, std::nullopt, url, false});
        }
        // A tracked task ends here, without Mark done, Skip, Cancel or Delete. If it is not
        // runnable and has no address either, the list is empty, which openMenu checks for.
        return entries;
    }
    if (task.status != WorkTaskStatus::done)
        command(kMarkDone, SessionCommandAction::TaskSetStatus{task.id, WorkTaskStatus::done});
    // The second test keeps the entry for a failed task even if that status counts as terminal.
    // Skip and Cancel differ in wording only; both set the status to cancelled.
    if (!isTerminal(task.status) || needsAttention(task))
        command(needsAttention(task) ? kSkip : kCancel,
                SessionCommandAction::TaskSetStatus{task.id, WorkTaskStatus::cancelled});
    divider();
    command(kDeleteTask, SessionCommandAction::TaskDelete{task.id}, true);
    return entries;
}

// Uses the same conditions as the menu for Retry and Skip, so the two must change together. The
// list can be empty even with attention, as for a waiting tracked task without executor.
QList<TaskRow::Button> TaskRow::attentionButtons(const WorkTask& task)
{
    QList<Button> buttons;
    if (!needsAttention(task))
        return buttons;
    if (isRunnable(task))
        buttons.append({kRetry, SessionCommandAction::TaskRun{task.id}});
    if (!task.hasTrackerRef())
        buttons.append({kSkip, SessionCommandAction::TaskSetStatus{task.id, WorkTaskStatus::cancelled}});
    return buttons;
}

// Answers from the hover state, not from the fade: while an error fades out after the pointer has
// left, this is already false though the label is still visible.
bool TaskRow::showsError() const
{
    return m_error && (needsAttention(m_task) || m_hovering);
}

bool TaskRow::showsCost() const
{
    return m_cost && m_hovering;
}

QMenu* TaskRow::makeMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // The menu belongs to `parent` and may outlive the row, so its actions check this pointer
    // before they use the row.
    const QPointer<TaskRow> self(this);
    for (const MenuEntry& entry : menuEntries(m_task)) {
        switch (entry.kind) {
        case MenuEntry::Kind::divider:
            menu->addSeparator();
            break;
        case MenuEntry::Kind::link: {
            // Dereferencing is valid because menuEntries fills `link` for every link entry and
            // `action` for every command entry; a new kind of entry has to keep that pairing.
            const QUrl url = *entry.link;
            connect(menu->addAction(entry.title), &QAction::triggered, menu, [self, url] {
                if (self)
                    self->m_openLink(url);
            });
            break;
        }
        case MenuEntry::Kind::command: {
            QAction* action = menu->addAction(entry.title);
            action->setProperty("destructive", entry.destructive);
            const SessionCommand::Action command = *entry.action;
            connect(action, &QAction::triggered, menu, [self, command] {
                if (self)
                    self->m_perform(command);
            });
            break;
        }
        }
    }
    return menu;
}

void TaskRow::openMenu(const QPoint& globalPosition)
{
    if (menuEntries(m_task).isEmpty())
        return;
    QMenu* menu = makeMenu(this);
    // popup() returns at once, so the menu has to delete itself on closing; otherwise each opening
    // would leave another child on the row.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

void TaskRow::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    // Set before any applyReveal call, which reads it to decide visibility.
    m_hovering = hovering;
    const ui::QMAnimation animation = ui::QMMotion::quick(m_environment.reduceMotion());
    m_lastHoverAnimation = animation;
    m_reveal->stop();
    const int duration = m_environment.milliseconds(animation);
    // A fade cut short continues from where it stood: leaving at 0.4 runs from 0.4 to 0 without a
    // jump. It is read before the new start and end values are set, since those can alter the
    // current value.
    const double from = m_reveal->currentValue().isValid() ? m_reveal->currentValue().toDouble() : (hovering ? 0 : 1);
    if (duration <= 0) {
        applyReveal(hovering ? 1.0 : 0.0);
        return;
    }
    m_reveal->setEasingCurve(animation.easing);
    m_reveal->setDuration(duration);
    m_reveal->setStartValue(from);
    m_reveal->setEndValue(hovering ? 1.0 : 0.0);
    // Makes the labels visible before the first tick instead of relying on valueChanged, which
    // stays silent if the value does not change.
    if (hovering)
        applyReveal(from);
    m_reveal->start();
}

void TaskRow::applyReveal(double shown)
{
    // What only hovering shows fades with the reveal and leaves the layout once it is gone.
    const bool errorOnHover = m_error && !needsAttention(m_task);
    // An error that needs attention is left alone here and keeps the colour and visibility it was
    // built with.
    if (errorOnHover) {
        m_error->setColour(ui::QMColor::inkTertiary(), shown);
        m_error->setVisible(m_hovering || shown > 0);
    }
    if (m_cost) {
        m_cost->setColour(ui::QMColor::inkTertiary(), shown);
        // On entering, `m_hovering` shows the label while `shown` is still 0; on leaving, `shown >
        // 0` holds it until the fade ends.
        m_cost->setVisible(m_hovering || shown > 0);
    }
}

void TaskRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovering(true);
}

void TaskRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovering(false);
}

void TaskRow::contextMenuEvent(QContextMenuEvent* event)
{
    openMenu(event->globalPos());
    event->accept();
}

void TaskRow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Menu) {
        // There is no pointer position for a key press, so the menu opens at the row's lower edge,
        // a quarter of the way across: x = 100 in a row 400 wide.
        openMenu(mapToGlobal(QPoint(width() / 4, height())));
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TaskRow::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The focus ring is painted only while hasFocus() is true, so both focus changes have to
    // request a repaint.
    update();
}

void TaskRow::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void TaskRow::paintEvent(QPaintEvent*)
{
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ui::QMColor::accent.resolve(), 1.5));
    // The 1.5 pen reaches 0.75 to each side of its path; the inset of 1 keeps the whole ring
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

} // namespace quillmar::sessionviews

#include "moc_TaskRow.cpp"
