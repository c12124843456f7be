/*
 * Keeps a worker's page current by three routes of different cost. A new worker, a new link
 * handler, or a change of active tasks or statistics goes through refresh(), which drops the
 * pointers into the old page, builds a whole new one and swaps it in. A change of recent events
 * goes only to the events model, whose signals edit the kept row holders before showEvents() lays
 * them out again. A one-second timer rewrites just the duration label. The static functions
 * compute texts, facts, order and the current task from their arguments alone, without the widgets
 * or the hub.
 */
#include "QuillmarCompanion/Views/Workers/Detail/WorkerDetailPane.h"

#include "QuillmarCompanion/Views/Workers/Models/WorkerEventsModel.h"

#include "QuillmarCompanion/Views/Workers/Detail/FlowChips.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"

#include "QuillmarUI/Approvals/RiskChip.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/ProgressCapsule.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Workers/WorkerVitalCard.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSpacing.h"
#include "QuillmarUI/Workers/EventRow.h"
#include "QuillmarUI/Workers/RuntimeStatsCard.h"

#include "models/Workers/RuntimeCapability.h"
#include "models/Workers/WorkerStatusLabel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillmar::workerviews {

namespace {

// A section: its cap in the secondary ink, then its body, 8 apart.
QVBoxLayout* section(QVBoxLayout* column, QWidget* page, const QString& title, std::optional<qint64> count)
{
    // The box is handed back with only the cap in it, so the caller adds the body to the same box
    // and both share the 8 spacing, apart from the wider gap between sections.
    auto* box = new QVBoxLayout;
    box->setSpacing(8);
    box->addWidget(new ui::PanelSectionCap(title, count, ui::QMColor::inkSecondary, page));
    column->addLayout(box);
    return box;
}

// An untinted card whose content is a column with no spacing, padded as given.
ui::PanelCard* detailCard(ui::QMEnvironment& environment, QWidget* page, QMargins padding, int spacing,
                          QVBoxLayout*& inner)
{
    auto* card = new ui::PanelCard(environment, std::nullopt, page);
    auto* content = new QWidget;
    // The layout goes out through the reference parameter, because the caller needs two things:
    // the card to place on the page and the column to fill with rows.
    inner = new QVBoxLayout(content);
    inner->setContentsMargins(padding);
    inner->setSpacing(spacing);
    card->setContent(content);
    return card;
}

QWidget* factRow(const WorkerDetailPane::Fact& fact, bool monospaced, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(16);
    // Upper case is for display only; the value's object name below keeps the label as the fact
    // spells it. The fixed width makes the values of all rows start at the same x, although each
    // row is a layout of its own.
    auto* label = new ui::TokenLabel(fact.label.toUpper(), WorkerFonts::caption(), ui::QMColor::inkSecondary, row);
    label->setFixedWidth(84);
    line->addWidget(label, 0, Qt::AlignBaseline);
    auto* value = new ui::ElidedLabel(fact.value, monospaced ? WorkerFonts::calloutMonospaced() : WorkerFonts::body(),
                                      [] { return ui::QMColor::ink; }, row);
    // Eliding in the middle keeps both ends of a long value readable, which matters for paths and
    // identifiers.
    value->setElideMode(Qt::ElideMiddle);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setObjectName(fact.label);
    line->addWidget(value, 1, Qt::AlignBaseline);
    return row;
}

} // namespace

QString WorkerDetailPane::secondsText(qint64 seconds)
{
    // Minutes are the largest unit and are not folded into hours: 59 gives "59s", 60 gives "1m 0s"
    // and 4500 gives "75m 0s". A negative count would keep its sign, so durationText() passes only
    // values of zero or more.
    if (seconds < 60)
        return QString::number(seconds) + u's';
    return QString::number(seconds / 60) + u"m " + QString::number(seconds % 60) + u's';
}

QString WorkerDetailPane::durationText(const WorkerTask& task, Date now)
{
    const Date end = task.finishedAt.value_or(now);
    // Part seconds are cut, not rounded: 125.9 seconds read as "2m 5s". An end before the start,
    // as with clocks that disagree, gives a negative number, which the next line raises to "0s
    // elapsed".
    const double elapsed = std::trunc(end.secondsSince(task.startedAt));
    QString out = secondsText(std::max<qint64>(0, qint64(elapsed))) + u" elapsed";
    // The remaining time is printed as the task reports it, with nothing subtracted for the time
    // passed since. It is left out for a finished task and for an estimate that is absent, zero or
    // negative.
    if (!task.finishedAt && task.etaSeconds && *task.etaSeconds > 0)
        out += u" \u00B7 ~" + secondsText(*task.etaSeconds) + u" left";
    return out;
}

QList<WorkerDetailPane::Fact> WorkerDetailPane::facts(const Worker& worker)
{
    // The order of appending is the order on the page. The labels also serve as keys: refresh()
    // compares them with "Backend" and "Machine" to choose the monospaced font, so a label renamed
    // here must be renamed there too.
    QList<Fact> out;
    out.append({QStringLiteral("Provider"), displayName(worker.provider)});
    out.append({QStringLiteral("Runtime"), ui::WorkerVitalCard::runtimeText(worker)});
    const std::optional<QString> backend = worker.backend();
    if (backend && !backend->isEmpty())
        out.append({QStringLiteral("Backend"), *backend});
    // Only the first eight hex digits of the machine's id are shown, in upper case; they tell
    // machines apart for a reader but are not the full id.
    out.append({QStringLiteral("Machine"), worker.machineID.toString(QUuid::WithoutBraces).left(8).toUpper()});
    out.append({QStringLiteral("Status"), displayLabel(worker.status)});
    return out;
}

QStringList WorkerDetailPane::sortedCapabilities(const Worker& worker)
{
    QStringList out(worker.capabilities.begin(), worker.capabilities.end());
    // By code point (UTF-16 code units would put some characters above U+FFFF too early).
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        // U+1F600 shows the difference: in UTF-16 it begins with the unit 0xD83D, which is below
        // 0xFF5E, so a plain string comparison would put it before U+FF5E. Compared as code
        // points, 0x1F600 comes after 0xFF5E.
        return a.toUcs4() < b.toUcs4();
    });
    return out;
}

std::optional<WorkerTask> WorkerDetailPane::currentTask(const Worker& worker, const QList<WorkerTask>& active)
{
    // The worker's own state is checked before the list, so a task still open in the list is not
    // shown for a worker that is offline or finished. In the loop the id alone is not enough
    // either: the task must also belong to this worker and have no finish time. Without such a
    // match there is no current task and refresh() leaves the section out.
    if (!worker.currentTaskID || worker.status == WorkerStatus::offline || worker.isFinished())
        return std::nullopt;
    for (const WorkerTask& task : active)
        if (task.id == *worker.currentTaskID && task.workerID == worker.id && !task.finishedAt)
            return task;
    return std::nullopt;
}

WorkerDetailPane::WorkerDetailPane(runtime::FleetPort fleet, ui::QMEnvironment& environment, Worker worker,
                                   QWidget* parent)
    : QScrollArea(parent), m_fleet(&fleet.open(this)), m_environment(environment), m_worker(std::move(worker)),
      m_events(new WorkerEventsModel(this))
{
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("Worker details"));
    // The page takes the width of the viewport, and with the horizontal bar off, long text has to
    // wrap or elide instead of widening the page.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    // Tasks and statistics rebuild the whole page; the events signal below only feeds the model,
    // so the other sections are left standing when an event arrives.
    connect(m_fleet, &runtime::FleetSurface::activeTasksChanged, this, &WorkerDetailPane::refresh);
    connect(m_fleet, &runtime::FleetSurface::workerStatsChanged, this, &WorkerDetailPane::refresh);
    connect(m_fleet, &runtime::FleetSurface::recentEventsChanged, this,
            [this] { m_events->setEvents(m_worker.id, m_fleet->recentEvents()); });
    // These signals come after the model has changed, so the slots can read the new rows by the
    // given numbers, and for a removal the numbers are those the rows had before.
    connect(m_events, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { eventsInserted(first, last); });
    connect(m_events, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { eventsRemoved(first, last); });
    connect(m_events, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) { eventsChanged(first.row(), last.row()); });
    // A key twice or rows moved: the section's rows are made again, the page stays.
    connect(m_events, &QAbstractItemModel::modelReset, this, [this] { eventsChanged(0, m_events->rowCount() - 1); });
    connect(m_events, &QAbstractItemModel::rowsMoved, this, [this] { eventsChanged(0, m_events->rowCount() - 1); });
    // The elapsed time of a running task moves while the page stays.
    m_durationTick.setInterval(1000);
    connect(&m_durationTick, &QTimer::timeout, this, [this] {
        // The timer runs on even when no task is shown, so both are checked. refresh() clears both
        // before it builds the new page and sets them again only if there is a current task.
        if (!m_task || !m_durationLabel)
            return;
        m_duration = durationText(*m_task, m_environment.clock().now());
        m_durationLabel->setText(m_duration);
    });
    m_durationTick.start();
    // The first page is built here, so the pane has content before any signal arrives.
    refresh();
}

void WorkerDetailPane::setWorker(Worker worker)
{
    // An equal worker changes nothing on the page, so the rebuild is spared.
    if (worker == m_worker)
        return;
    m_worker = std::move(worker);
    refresh();
}

void WorkerDetailPane::setOpenAgentKeys(std::function<void(const Worker&)> open)
{
    m_openAgentKeys = std::move(open);
    // Whether the link button exists is decided while the page is built, so a handler set or taken
    // away later needs a rebuild to show.
    refresh();
}

void WorkerDetailPane::refresh()
{
    // The static function is called before the local layout of the same name is declared further
    // down; after that declaration, facts means the layout. From here to the label, everything
    // that describes or points into the old page is reset, so the accessors do not hand out its
    // widgets and a section that is left out this time reads as null or empty.
    m_facts = facts(m_worker);
    m_factDividers = 0;
    m_chips = nullptr;
    m_stats = nullptr;
    m_eventRows.clear();
    m_eventDividers = 0;
    m_sections.clear();
    m_duration.clear();
    m_task.reset();
    m_durationLabel = nullptr;

    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(24);

    // Runtime facts.
    m_sections.append(QStringLiteral("Runtime"));
    QVBoxLayout* facts = nullptr;
    section(column, page, QStringLiteral("Runtime"), std::nullopt)
        ->addWidget(detailCard(m_environment, page, QMargins(16, 4, 16, 4), 0, facts));
    // A rule goes before each row except the first: five facts have four dividers, and without a
    // backend four facts have three.
    for (qsizetype i = 0; i < m_facts.size(); ++i) {
        if (i > 0) {
            facts->addWidget(new ui::HairlineRule(Qt::Horizontal));
            ++m_factDividers;
        }
        const bool monospaced = m_facts[i].label == u"Backend" || m_facts[i].label == u"Machine";
        facts->addWidget(factRow(m_facts[i], monospaced, nullptr));
    }

    // Capabilities.
    const QStringList capabilities = sortedCapabilities(m_worker);
    m_sections.append(QStringLiteral("Capabilities"));
    // With no capabilities the count is absent, so the cap is given no zero; the text below says
    // it instead.
    QVBoxLayout* capabilitiesBox = section(column, page, QStringLiteral("Capabilities"),
                                           capabilities.isEmpty() ? std::nullopt
                                                                  : std::optional<qint64>(capabilities.size()));
    if (capabilities.isEmpty()) {
        auto* none = new ui::TokenLabel(kNoCapabilities, WorkerFonts::caption(), ui::QMColor::inkTertiary(), page);
        none->setWordWrap(true);
        capabilitiesBox->addWidget(none);
    } else {
        m_chips = new FlowChips(capabilities, page);
        capabilitiesBox->addWidget(m_chips);
    }

    // Current task: the one the worker's freshest record names.
    Worker current = m_worker;
    // The hub's list may hold a newer record than the one last given to setWorker(). If this
    // worker is not listed, the given record stands. The task, its colours and its trouble line
    // below go by this record.
    for (const Worker& listed : m_fleet->workers())
        if (listed.id == m_worker.id)
            current = listed;
    m_task = currentTask(current, m_fleet->activeTasks());
    if (m_task) {
        m_sections.append(QStringLiteral("Current Task"));
        QVBoxLayout* card = nullptr;
        section(column, page, QStringLiteral("Current Task"), std::nullopt)
            ->addWidget(detailCard(m_environment, page, QMargins(16, 16, 16, 16), 8, card));
        auto* title = new ui::TokenLabel(m_task->title, WorkerFonts::body(), ui::QMColor::ink);
        title->setWordWrap(true);
        title->setObjectName(QStringLiteral("taskTitle"));
        card->addWidget(title);
        // A worker in error is not drawn as work going well: its bar keeps only the progress the
        // task reported, in the attention colour, and without any there is no bar (an absent
        // progress would fill the whole track).
        const bool inError = current.status == WorkerStatus::error;
        if (!inError || m_task->progress) {
            auto* bar = new ui::ProgressCapsule(m_environment, m_task->progress, std::nullopt,
                                                inError ? ui::QMColor::attention.resolve()
                                                        : ui::QMColor::positive.resolve());
            bar->setObjectName(QStringLiteral("taskProgress"));
            card->addWidget(bar);
        }
        auto* timing = new QHBoxLayout;
        timing->setSpacing(8);
        // A key the model server refused is mended in Settings: the way there, under the timing.
        QPushButton* toKeys = nullptr;
        // A worker in error is not shown as safely at work: what went wrong stands there instead.
        if (current.status != WorkerStatus::error) {
            timing->addWidget(new ui::RiskChip(m_task->riskLevel));
        } else if (const std::optional<QString> trouble = workerTrouble(current, m_fleet->recentEvents())) {
            auto* line = new ui::TokenLabel(*trouble, WorkerFonts::caption(), ui::QMColor::attention);
            line->setWordWrap(true);
            line->setObjectName(QStringLiteral("taskTrouble"));
            timing->addWidget(line, 1);
            // The button hangs on the wording: only a trouble text that contains "Agent keys" gets
            // one, so rewording that text where it is made also removes the button here.
            if (m_openAgentKeys && trouble->contains(u"Agent keys")) {
                toKeys = new QPushButton(QStringLiteral("Open Agent keys"));
                toKeys->setObjectName(QStringLiteral("openAgentKeys"));
                toKeys->setFlat(true);
                toKeys->setFont(WorkerFonts::caption());
                toKeys->setCursor(Qt::PointingHandCursor);
                // The worker is captured by value, since the click comes long after this
                // function's local has gone. The handler is tested again at the click because it
                // can be replaced in between.
                connect(toKeys, &QPushButton::clicked, this, [this, current] {
                    if (m_openAgentKeys)
                        m_openAgentKeys(current);
                });
            }
        }
        timing->addStretch(1);
        m_duration = durationText(*m_task, m_environment.clock().now());
        auto* duration = new ui::TokenLabel(m_duration, WorkerFonts::captionSemiboldDigits(), ui::QMColor::inkSecondary);
        m_durationLabel = duration;
        duration->setObjectName(QStringLiteral("taskDuration"));
        timing->addWidget(duration);
        card->addLayout(timing);
        // The button is made earlier but added only now, so that it stands below the timing row
        // and not inside it.
        if (toKeys)
            card->addWidget(toKeys, 0, Qt::AlignLeft);
        if (m_task->currentFile && !m_task->currentFile->isEmpty()) {
            auto* file = new QHBoxLayout;
            file->setSpacing(4);
            file->addWidget(WorkerSymbol::inColumn(QStringLiteral("doc.text"), 13, ui::QMColor::inkSecondary, 16));
            auto* path = new ui::ElidedLabel(*m_task->currentFile, WorkerFonts::calloutMonospaced(),
                                             [] { return ui::QMColor::inkSecondary; });
            path->setElideMode(Qt::ElideMiddle);
            path->setTextInteractionFlags(Qt::TextSelectableByMouse);
            path->setObjectName(QStringLiteral("taskFile"));
            file->addWidget(path, 1);
            card->addLayout(file);
        }
    }

    // Usage, for runtimes that report it; no section title.
    if (m_worker.supports(RuntimeCapability::usage) || m_worker.supports(RuntimeCapability::context)
        || m_worker.supports(RuntimeCapability::sessionLimits)) {
        const auto& stats = m_fleet->workerStats();
        const auto found = stats.constFind(m_worker.id);
        // A runtime that supports usage but has no statistics yet still gets its card, built with
        // an absent entry.
        const std::optional<WorkerRuntimeStats> entry =
            found == stats.cend() ? std::nullopt : std::optional<WorkerRuntimeStats>(*found);
        m_stats = new ui::RuntimeStatsCard(m_environment, m_worker, entry, ui::RuntimeStatsCard::Style::card,
                                           QStringLiteral("\u2014"), page);
        column->addWidget(m_stats);
    }

    // Events.
    m_sections.append(QStringLiteral("Events"));
    {
        // Silently: the section is built below from the rows as they are.
        const QSignalBlocker quiet(m_events);
        // With signals on, the slots would edit the row holders of the old section, which is about
        // to be replaced.
        m_events->setEvents(m_worker.id, m_fleet->recentEvents());
    }
    m_eventsSection = new QWidget(page);
    m_eventsSection->setAutoFillBackground(false);
    m_eventsBox = new QVBoxLayout(m_eventsSection);
    m_eventsBox->setContentsMargins(0, 0, 0, 0);
    m_eventsBox->setSpacing(8);
    m_eventsCap = nullptr;
    auto* noEvents = new ui::TokenLabel(kNoEvents, WorkerFonts::caption(), ui::QMColor::inkTertiary(), m_eventsSection);
    noEvents->setWordWrap(true);
    m_noEvents = noEvents;
    m_eventsBox->addWidget(m_noEvents);
    m_eventsCard = detailCard(m_environment, m_eventsSection, QMargins(16, 4, 16, 4), 0, m_eventRowsBox);
    m_eventsBox->addWidget(m_eventsCard);
    // The holders and rules in these lists are children of the old page and are deleted with it,
    // so the lists are only emptied. The cap pointer was set to null above for the same reason:
    // showEvents() must insert a new cap and not look for the old one in the new box.
    m_eventHolders.clear();
    m_eventRules.clear();
    for (int row = 0; row < m_events->rowCount(); ++row)
        m_eventHolders.append(eventHolder(row));
    column->addWidget(m_eventsSection);
    // This must follow the loop above, because showEvents() expects a holder for every row of the
    // model.
    showEvents();
    column->addStretch(1);

    // Setting a new widget would delete the previous one at once. Taken out first, the old page
    // lives until control returns to the event loop, so a handler still running in one of its
    // widgets keeps its object.
    QWidget* old = takeWidget();
    setWidget(page);
    // QScrollArea switches background filling on for the widget it is given, so it has to be
    // switched off again after the call above.
    page->setAutoFillBackground(false);
    if (old)
        old->deleteLater();
}

QWidget* WorkerDetailPane::eventHolder(int row)
{
    // The holder has no parent until showEvents() puts it into the rows layout, so each caller
    // must store it in the holder list and then call showEvents(). It contains one event row,
    // which showEvents() finds again by its type.
    auto* holder = new QWidget;
    auto* pad = new QVBoxLayout(holder);
    pad->setContentsMargins(0, 4, 0, 4);
    const WorkerEvent& event = m_events->at(row);
    auto* line = new ui::EventRow(m_environment, event, false, ui::QMDensity::regular, holder);
    line->setObjectName(event.id.toString(QUuid::WithoutBraces));
    pad->addWidget(line);
    return holder;
}

// Needs one non-null holder per model row, in the model's order; the callers bring the list into
// that state first. The holders are reused, while the layout around them is put together anew.
void WorkerDetailPane::showEvents()
{
    if (!m_eventsSection)
        return;
    const int count = m_events->rowCount();
    // The cap carries the count: one new widget in its place, the rows stay.
    auto* cap = new ui::PanelSectionCap(QStringLiteral("Events"), count == 0 ? std::nullopt : std::optional<qint64>(count),
                                        ui::QMColor::inkSecondary, m_eventsSection);
    // Widgets of the section go at once, never later: a page left for deletion would lay its
    // rows out again once its environment may be gone.
    if (m_eventsCap) {
        // replaceWidget() returns the old layout item but leaves the old widget alive, so each is
        // deleted on its own.
        delete m_eventsBox->replaceWidget(m_eventsCap, cap);
        delete m_eventsCap;
    } else {
        m_eventsBox->insertWidget(0, cap);
    }
    m_eventsCap = cap;
    // Shown here and now: a widget added to a shown layout is otherwise shown by a queued call,
    // which may come after this page was let go.
    cap->show();
    m_noEvents->setVisible(count == 0);
    m_eventsCard->setVisible(count > 0);

    // The rows and a rule between each two, in the model's order.
    QVBoxLayout* rows = m_eventRowsBox;
    // Taking an item out and deleting it removes only the layout's entry; the holder or rule
    // itself stays a child of the card's content and is added again below.
    while (QLayoutItem* item = rows->takeAt(0))
        delete item;
    // Rules look alike, so only their number is matched to the rows: three events need two, and
    // one or none needs zero. The lower bound of zero keeps an empty model from asking for minus
    // one.
    while (m_eventRules.size() > std::max(0, count - 1))
        delete m_eventRules.takeLast();
    while (m_eventRules.size() < std::max(0, count - 1))
        m_eventRules.append(new ui::HairlineRule(Qt::Horizontal));
    m_eventRows.clear();
    for (int row = 0; row < count; ++row) {
        rows->addWidget(m_eventHolders[row]);
        m_eventHolders[row]->show();
        m_eventRows.append(m_eventHolders[row]->findChild<ui::EventRow*>());
        if (row + 1 < count) {
            rows->addWidget(m_eventRules[row]);
            m_eventRules[row]->show();
        }
    }
    m_eventDividers = int(m_eventRules.size());
}

void WorkerDetailPane::eventsInserted(int first, int last)
{
    if (!m_eventsSection)
        return;
    // Going upwards puts each holder at its final place, since the rows before it are already in
    // the list.
    for (int row = first; row <= last; ++row)
        m_eventHolders.insert(row, eventHolder(row));
    showEvents();
}

void WorkerDetailPane::eventsRemoved(int first, int last)
{
    if (!m_eventsSection)
        return;
    // Going downwards keeps the remaining numbers valid: with rows 2 to 4 removed, taking 4 first
    // leaves 2 and 3 where they were.
    for (int row = last; row >= first; --row)
        delete m_eventHolders.takeAt(row);
    showEvents();
}

void WorkerDetailPane::eventsChanged(int first, int last)
{
    if (!m_eventsSection)
        return;
    // After a reset the holders follow the new rows.
    while (m_eventHolders.size() > m_events->rowCount())
        delete m_eventHolders.takeLast();
    // Null entries hold the places of new rows. Deleting a null pointer does nothing, so the loop
    // below can treat old and new places alike, and the last loop fills those outside the given
    // range.
    while (m_eventHolders.size() < m_events->rowCount())
        m_eventHolders.append(nullptr);
    // For a model that is now empty the caller passes a last row of -1, so nothing is built here
    // and showEvents() turns to the empty text.
    for (int row = std::max(0, first); row <= last; ++row) {
        delete m_eventHolders[row];
        m_eventHolders[row] = eventHolder(row);
    }
    for (int row = 0; row < m_eventHolders.size(); ++row)
        if (!m_eventHolders[row])
            m_eventHolders[row] = eventHolder(row);
    showEvents();
}

} // namespace quillmar::workerviews

#include "moc_WorkerDetailPane.cpp"
