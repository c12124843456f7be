/*
 * Shows a case's runs and commits in one column and lets the user open a commit, see its changed
 * files and restore the workspace to it. Showing the pane or switching to another case starts a
 * load; clicks start toggle() or restore(). These coroutines change the member state and then call
 * rebuild(), which draws the whole column anew from it. The pane can be destroyed or given another
 * case during an await, so each coroutine checks a QPointer to itself afterwards, and two
 * generation counters let a newer load or toggle outdate an older one.
 */
#include "QuillmarCompanion/Views/Sessions/SessionHistoryPane.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "QuillmarCompanion/Views/Sessions/SessionPaneParts.h"

#include "QuillmarCompanion/Runtime/Hub/SessionsSurface.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMDateText.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include "models/Calendar/WorkCalendar.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <variant>

namespace quillmar::sessionviews {

namespace {

// How a failed read of the history is named on the status line.
const QString kLoadingHistory = QStringLiteral("Reading the case's history");

namespace history = sessionstore::SessionHistory;

// 26 is the 18 wide mark column plus the header's spacing of 8, so details, errors and file paths
// start under the title; change them together. Step dots sit 4 further in.
constexpr int kRowIndent = 26;
constexpr int kStepIndent = 30;

// A commit's header: one plain button whose whole rectangle takes the click; its labels are
// drawn by the children inside it.
class CommitHeader final : public QAbstractButton {
public:
    explicit CommitHeader(QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // With a fixed vertical policy this height is the header's height, so it has to come from the
    // layout holding the labels; without a layout the hint is invalid.
    [[nodiscard]] QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override {}
};

QHBoxLayout* lineLayout(int indent, int spacing)
{
    auto* line = new QHBoxLayout;
    line->setContentsMargins(indent, 0, 0, 0);
    line->setSpacing(spacing);
    return line;
}

// Labels inside a button pass the click on.
void passClicksOn(QWidget* container)
{
    // findChildren also reaches nested children, but only those present at the call, so this has
    // to run once the container is complete.
    for (QWidget* child : container->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

} // namespace

SessionHistoryPane::SessionHistoryPane(runtime::SessionsPort sessions, ui::QMEnvironment& environment,
                                       SessionGroup group, QWidget* parent)
    : QWidget(parent), m_sessions(sessions.open(this)), m_environment(environment), m_group(std::move(group))
{
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(24, 16, 24, 16);
    m_column->setSpacing(16);
    m_column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
    // Nothing is read here; this only fills the column from the initial state, and the first load
    // comes with showEvent() or setGroup().
    rebuild();
}

void SessionHistoryPane::setGroup(SessionGroup group)
{
    // The ids are compared before the move overwrites m_group. A new value of the same case is
    // stored without a reload, so an open commit and a restore result stay on screen.
    const bool another = group.id != m_group.id;
    m_group = std::move(group);
    if (another)
        m_sessions.tasks().launchAction(kLoadingHistory, load());
}

QString SessionHistoryPane::verdictTitle(const RunVerdict& verdict)
{
    const QString name = verdict.caseName();
    // Only the first letter is upper case: a name like timedOut would read Timedout. A skipped
    // verdict with the reason busy gets that reason added in brackets.
    const QString title = name.left(1).toUpper() + name.mid(1).toLower();
    if (verdict.kind() == RunVerdict::Kind::skipped)
        return title + u" (" + verdict.reason() + u')';
    return title;
}

QString SessionHistoryPane::stepText(const StepCheckpoint& step)
{
    if (!step.note)
        return step.step;
    return step.step + u" \u2014 " + *step.note;
}

void SessionHistoryPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, for example when a minimised window is
    // restored; they leave the list and an open commit alone, while a show by the program reads
    // the history afresh.
    if (!event->spontaneous())
        m_sessions.tasks().launchAction(kLoadingHistory, load());
}

QCoro::Task<void> SessionHistoryPane::load()
{
    return reload(false);
}

// QCoro tasks start at once, so everything up to the first co_await, the spinner included, has run
// before the caller gets the task back.
QCoro::Task<void> SessionHistoryPane::reload(bool keepResult)
{
    const QPointer<SessionHistoryPane> self(this);
    const quint64 generation = ++m_loadGeneration;
    // Raising this counter as well outdates a toggle() still waiting for its file list, whose
    // commit is closed below.
    ++m_changesGeneration;
    const WorkSessionID session = m_group.id;
    m_loading = true;
    m_openCommit.reset();
    if (!keepResult)
        m_restoreResult.reset();
    rebuild();
    runtime::SessionsSurface& service = m_sessions;
    QList<history::Entry> entries = co_await service.sessionHistory(session);
    // self is tested first, because the counter may be read only while the pane exists. With loads
    // 1 and 2 running the counter stands at 2, so load 1 stops here whichever ends first and
    // leaves m_loading to load 2.
    if (!self || generation != m_loadGeneration)
        co_return;
    m_entries = std::move(entries);
    // Asked once per load and stored; the restore button and its note use this answer until the
    // next load.
    m_restorable = service.canRestoreWorkspace(session);
    m_loading = false;
    rebuild();
}

// The commit is taken by value because rebuild() discards the header whose click handler holds the
// original, while this coroutine still needs the sha.
QCoro::Task<void> SessionHistoryPane::toggle(history::Commit commit)
{
    const QPointer<SessionHistoryPane> self(this);
    const quint64 generation = ++m_changesGeneration;
    // m_changes does not say which commit it belongs to, it goes with the open one; clearing it
    // first keeps the next commit from showing the previous one's files.
    m_changes.clear();
    // A click on the open commit closes it. The counter was already raised, so a read still under
    // way for it is dropped when it returns.
    if (m_openCommit == commit.sha) {
        m_openCommit.reset();
        rebuild();
        co_return;
    }
    m_openCommit = commit.sha;
    rebuild();
    const WorkSessionID session = m_group.id;
    const std::optional<sessionstore::SessionHistoryReader> reader = m_sessions.historyReader(session);
    if (!reader)
        co_return;
    QList<history::FileChange> changes = co_await reader->changes(commit.sha);
    // Another commit opened, this one closed, a new load or another case: not this list's place.
    if (!self || generation != m_changesGeneration || m_group.id != session)
        co_return;
    m_changes = std::move(changes);
    rebuild();
}

QCoro::Task<void> SessionHistoryPane::restore(history::Commit commit)
{
    const QPointer<SessionHistoryPane> self(this);
    const WorkSessionID session = m_group.id;
    m_restoring = true;
    rebuild();
    // An empty result means the restore failed; a branch named b1 gives the line "Files restored
    // onto b1."
    const std::optional<QString> branch = co_await m_sessions.restoreWorkspace(session, commit.sha);
    if (!self)
        co_return;
    // A line about another case than the one shown would mislead: it is dropped.
    if (m_group.id == session)
        m_restoreResult = branch ? u"Files restored onto " + *branch + u'.' : kRestoreFailed;
    // The result line is set before this and kept by the argument true; load() would erase it. The
    // reload reads the case shown now, which may differ from the one restored.
    co_await reload(true);
    if (!self)
        co_return;
    m_restoring = false;
    rebuild();
}

QWidget* SessionHistoryPane::runRow(const SessionRun& run) const
{
    auto* row = new QWidget;
    row->setObjectName(u"run-" + run.id);
    auto* stack = new QVBoxLayout(row);
    stack->setContentsMargins(0, 2, 0, 2);
    stack->setSpacing(2);

    QString symbol = QStringLiteral("bolt.fill");
    ui::QMColorToken colour = ui::QMColor::info;
    QString title = QStringLiteral("Running");
    if (run.verdict) {
        title = verdictTitle(*run.verdict);
        // The mark tells whether an error was recorded, whatever the verdict says.
        symbol = run.error ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill");
        colour = run.error ? ui::QMColor::negative : ui::QMColor::positive;
    }
    auto* header = lineLayout(0, 8);
    auto* mark = SymbolMark::inColumn(symbol, 13, colour, 18);
    mark->setObjectName(QStringLiteral("status"));
    header->addWidget(mark);
    auto* titleLabel = new ui::TokenLabel(title, PaneFonts::subheadline(), ui::QMColor::ink);
    titleLabel->setObjectName(QStringLiteral("title"));
    header->addWidget(titleLabel);
    header->addStretch(1);
    header->addSpacing(8);
    header->addWidget(new ui::TokenLabel(ui::QMDateText::abbreviatedDateTime(run.startedAt), PaneFonts::captionDigits(),
                                         ui::QMColor::inkTertiary()));
    stack->addLayout(header);

    QStringList details{run.runtime};
    // Only a positive span is shown: a run from 1000 to 1090 passes 90 on, while equal times or an
    // end before the start add nothing.
    if (run.finishedAt && run.finishedAt->unixSeconds() - run.startedAt.unixSeconds() > 0)
        details.append(WorkCalendar::compactDuration(run.finishedAt->unixSeconds() - run.startedAt.unixSeconds()));
    if (run.costUSD && *run.costUSD > 0)
        details.append(ui::QMDateText::usd(*run.costUSD));
    auto* detail = lineLayout(kRowIndent, 8);
    for (const QString& text : details) {
        auto* item = new ui::TokenLabel(text, PaneFonts::caption2Monospaced(), ui::QMColor::inkTertiary());
        item->setObjectName(QStringLiteral("detail"));
        detail->addWidget(item);
    }
    detail->addStretch(1);
    stack->addLayout(detail);

    // Under a verdict, a recorded but empty error still turns the mark above negative, yet gets no
    // text line of its own.
    if (run.error && !run.error->isEmpty()) {
        auto* error = wrappingLabel(*run.error, PaneFonts::caption(), ui::QMColor::negative);
        error->setObjectName(QStringLiteral("error"));
        error->setContentsMargins(kRowIndent, 0, 0, 0);
        stack->addWidget(error);
    }
    for (const StepCheckpoint& step : run.steps) {
        auto* line = lineLayout(kStepIndent, 4);
        line->addWidget(SymbolMark::inColumn(QStringLiteral("circle.fill"), 4, ui::QMColor::inkTertiary(), 4));
        auto* text = new ui::TokenLabel(stepText(step), PaneFonts::caption2Monospaced(), ui::QMColor::inkSecondary);
        text->setObjectName(QStringLiteral("step"));
        line->addWidget(text);
        line->addStretch(1);
        stack->addLayout(line);
    }
    return row;
}

QWidget* SessionHistoryPane::commitRow(const history::Commit& commit)
{
    // m_openCommit holds at most one sha, so the list in m_changes and the restore button belong
    // to the row that is open.
    const bool open = m_openCommit == commit.sha;
    auto* row = new QWidget;
    row->setObjectName(u"commit-" + commit.sha);
    auto* stack = new QVBoxLayout(row);
    stack->setContentsMargins(0, 2, 0, 2);
    stack->setSpacing(2);

    auto* header = new CommitHeader;
    header->setObjectName(QStringLiteral("header"));
    header->setAccessibleName(commit.subject.isEmpty() ? QStringLiteral("(no message)") : commit.subject);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* chevron = SymbolMark::inColumn(open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 9,
                                   ui::QMColor::inkTertiary(), 18);
    chevron->setObjectName(QStringLiteral("chevron"));
    line->addWidget(chevron);
    auto* subject = new ui::ElidedLabel(commit.subject.isEmpty() ? QStringLiteral("(no message)") : commit.subject,
                                        PaneFonts::subheadline(), [] { return ui::QMColor::ink; });
    subject->setObjectName(QStringLiteral("subject"));
    subject->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    line->addWidget(subject, 0);
    line->addWidget(new ui::TokenLabel(commit.shortSHA(), PaneFonts::caption2Monospaced(), ui::QMColor::inkTertiary()));
    line->addStretch(1);
    line->addSpacing(8);
    line->addWidget(new ui::TokenLabel(ui::QMDateText::abbreviatedDateTime(commit.at), PaneFonts::captionDigits(),
                                       ui::QMColor::inkTertiary()));
    passClicksOn(header);
    // The handler keeps its own copy of the commit, since m_entries, where the reference points,
    // is replaced by the next load.
    connect(header, &QAbstractButton::clicked, this, [this, commit] {
        m_sessions.tasks().launchAction(QStringLiteral("Reading the commit"), toggle(commit));
    });
    stack->addWidget(header);
    if (!open)
        return row;

    for (const history::FileChange& change : m_changes) {
        auto* file = lineLayout(kRowIndent, 8);
        auto* path = new ui::ElidedLabel(change.path, PaneFonts::caption2Monospaced(), [] { return ui::QMColor::inkSecondary; });
        path->setElideMode(Qt::ElideMiddle);
        path->setObjectName(QStringLiteral("path"));
        file->addWidget(path, 1);
        file->addSpacing(8);
        // A missing added count is shown as a binary file. With a count of 3 and no removed count
        // the line reads +3 and a minus sign with 0.
        if (!change.added) {
            file->addWidget(new ui::TokenLabel(QStringLiteral("binary"), PaneFonts::caption2Monospaced(),
                                               ui::QMColor::inkTertiary()));
        } else {
            auto* added = new ui::TokenLabel(u"+" + QString::number(*change.added), PaneFonts::caption2Monospaced(),
                                             ui::QMColor::positive);
            added->setObjectName(QStringLiteral("added"));
            file->addWidget(added);
            auto* removed = new ui::TokenLabel(u"\u2212" + QString::number(change.removed.value_or(0)),
                                               PaneFonts::caption2Monospaced(), ui::QMColor::negative);
            removed->setObjectName(QStringLiteral("removed"));
            file->addWidget(removed);
        }
        stack->addLayout(file);
    }
    if (m_changes.isEmpty()) {
        auto* none = new ui::TokenLabel(kNoChanges, PaneFonts::caption2Monospaced(), ui::QMColor::inkTertiary());
        none->setContentsMargins(kRowIndent, 0, 0, 0);
        stack->addWidget(none);
    }

    auto* block = new QVBoxLayout;
    block->setContentsMargins(kRowIndent, 2, 0, 0);
    block->setSpacing(2);
    m_restoreButton = new QPushButton(m_restoring ? kRestoringLabel : kRestoreLabel);
    m_restoreButton->setFont(PaneFonts::caption());
    // Both conditions are read when the row is built, so a change of m_restoring or m_restorable
    // shows only after a rebuild().
    m_restoreButton->setEnabled(!m_restoring && m_restorable);
    m_restoreButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_restoreButton, &QPushButton::clicked, this, [this, commit] {
        m_sessions.tasks().launchAction(QStringLiteral("Restoring the commit"), restore(commit));
    });
    block->addWidget(m_restoreButton, 0, Qt::AlignLeft);
    auto* note = wrappingLabel(m_restorable ? kRestorableNote : kHeldNote, PaneFonts::caption2Monospaced(),
                               ui::QMColor::inkTertiary());
    note->setObjectName(QStringLiteral("restoreNote"));
    block->addWidget(note);
    stack->addLayout(block);
    return row;
}

void SessionHistoryPane::rebuild()
{
    // The button goes with its row below, so the pointer is cleared before it could dangle;
    // commitRow() sets it again if a commit is open.
    m_restoreButton = nullptr;
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // A widget whose own click is being handled goes once the click is over.
            widget->hide();
            // Detached at once, so a search among the pane's children does not find old rows next
            // to new ones with the same object name.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    if (m_loading) {
        auto* spinning = new QWidget;
        spinning->setObjectName(QStringLiteral("loading"));
        auto* box = new QVBoxLayout(spinning);
        box->setContentsMargins(24, 24, 24, 24);
        box->addWidget(new PaneSpinner(m_environment));
        m_column->addWidget(spinning, 0, Qt::AlignLeft);
    } else if (m_entries.isEmpty()) {
        auto* empty = new QWidget;
        empty->setObjectName(QStringLiteral("empty"));
        auto* stack = new QVBoxLayout(empty);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        stack->addWidget(new ui::TokenLabel(kEmptyTitle, PaneFonts::headline(), ui::QMColor::ink));
        stack->addWidget(wrappingLabel(kEmptyDetail, PaneFonts::caption(), ui::QMColor::inkSecondary));
        m_column->addWidget(empty);
    } else {
        for (const history::Entry& entry : m_entries) {
            if (const auto* run = std::get_if<SessionRun>(&entry.kind))
                m_column->addWidget(runRow(*run));
            else
                m_column->addWidget(commitRow(std::get<history::Commit>(entry.kind)));
        }
    }
    // Drawn in each state, under the spinner too, so a restore's outcome is visible while the
    // reload runs.
    if (m_restoreResult) {
        auto* result = wrappingLabel(*m_restoreResult, PaneFonts::caption(), ui::QMColor::inkSecondary);
        result->setObjectName(QStringLiteral("restoreResult"));
        result->setContentsMargins(0, 4, 0, 0);
        m_column->addWidget(result);
    }
    // Sent last, when the column and m_restoreButton match the state; a load that runs to its end
    // sends it twice.
    Q_EMIT changed();
}

} // namespace quillmar::sessionviews

#include "moc_SessionHistoryPane.cpp"
