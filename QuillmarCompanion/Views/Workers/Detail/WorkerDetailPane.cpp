#include "QuillmarCompanion/Views/Workers/Detail/WorkerDetailPane.h"

#include "QuillmarCompanion/Views/Workers/Detail/FlowChips.h"
#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"

#include "QuillmarUI/Approvals/RiskChip.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/ProgressCapsule.h"
#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/PanelSectionCap.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSpacing.h"
#include "QuillmarUI/Workers/EventRow.h"
#include "QuillmarUI/Workers/RuntimeStatsCard.h"

#include "models/Workers/RuntimeCapability.h"
#include "models/Workers/WorkerStatusLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillmar::workerviews {

namespace {

// A section: its cap in the secondary ink, then its body, 8 apart.
QVBoxLayout* section(QVBoxLayout* column, QWidget* page, const QString& title, std::optional<qint64> count)
{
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
    auto* label = new ui::TokenLabel(fact.label.toUpper(), WorkerFonts::caption(), ui::QMColor::inkSecondary, row);
    label->setFixedWidth(84);
    line->addWidget(label, 0, Qt::AlignBaseline);
    auto* value = new ui::ElidedLabel(fact.value, monospaced ? WorkerFonts::calloutMonospaced() : WorkerFonts::body(),
                                      [] { return ui::QMColor::ink; }, row);
    value->setElideMode(Qt::ElideMiddle);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setObjectName(fact.label);
    line->addWidget(value, 1, Qt::AlignBaseline);
    return row;
}

} // namespace

QString WorkerDetailPane::secondsText(qint64 seconds)
{
    if (seconds < 60)
        return QString::number(seconds) + u's';
    return QString::number(seconds / 60) + u"m " + QString::number(seconds % 60) + u's';
}

QString WorkerDetailPane::durationText(const WorkerTask& task, Date now)
{
    const Date end = task.finishedAt.value_or(now);
    const double elapsed = std::trunc(end.secondsSince(task.startedAt));
    QString out = secondsText(std::max<qint64>(0, qint64(elapsed))) + u" elapsed";
    if (!task.finishedAt && task.etaSeconds && *task.etaSeconds > 0)
        out += u" \u00B7 ~" + secondsText(*task.etaSeconds) + u" left";
    return out;
}

QList<WorkerDetailPane::Fact> WorkerDetailPane::facts(const Worker& worker)
{
    QList<Fact> out;
    out.append({QStringLiteral("Provider"), runtime::NativeStarts::providerDisplayName(worker.provider)});
    out.append({QStringLiteral("Runtime"), worker.runtime});
    const std::optional<QString> backend = worker.backend();
    if (backend && !backend->isEmpty())
        out.append({QStringLiteral("Backend"), *backend});
    out.append({QStringLiteral("Machine"), worker.machineID.toString(QUuid::WithoutBraces).left(8).toUpper()});
    out.append({QStringLiteral("Status"), displayLabel(worker.status)});
    return out;
}

QStringList WorkerDetailPane::sortedCapabilities(const Worker& worker)
{
    QStringList out(worker.capabilities.begin(), worker.capabilities.end());
    // By code point (UTF-16 code units would put some characters above U+FFFF too early).
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        return a.toUcs4() < b.toUcs4();
    });
    return out;
}

std::optional<WorkerTask> WorkerDetailPane::currentTask(const Worker& worker, const QList<WorkerTask>& active)
{
    if (!worker.currentTaskID || worker.status == WorkerStatus::offline || worker.isFinished())
        return std::nullopt;
    for (const WorkerTask& task : active)
        if (task.id == *worker.currentTaskID && task.workerID == worker.id && !task.finishedAt)
            return task;
    return std::nullopt;
}

WorkerDetailPane::WorkerDetailPane(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment, Worker worker,
                                   QWidget* parent)
    : QScrollArea(parent), m_runtime(runtime), m_environment(environment), m_worker(std::move(worker))
{
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("Worker details"));
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    connect(&m_runtime.fleet(), &runtime::FleetService::activeTasksChanged, this, &WorkerDetailPane::refresh);
    connect(&m_runtime.fleet(), &runtime::FleetService::workerStatsChanged, this, &WorkerDetailPane::refresh);
    connect(&m_runtime.fleet(), &runtime::FleetService::recentEventsChanged, this, &WorkerDetailPane::refresh);
    refresh();
}

void WorkerDetailPane::setWorker(Worker worker)
{
    m_worker = std::move(worker);
    refresh();
}

void WorkerDetailPane::refresh()
{
    m_facts = facts(m_worker);
    m_factDividers = 0;
    m_chips = nullptr;
    m_stats = nullptr;
    m_eventRows.clear();
    m_eventDividers = 0;
    m_sections.clear();
    m_duration.clear();
    m_task.reset();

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
    for (const Worker& listed : m_runtime.fleet().directory().workers())
        if (listed.id == m_worker.id)
            current = listed;
    m_task = currentTask(current, m_runtime.fleet().activeTasks());
    if (m_task) {
        m_sections.append(QStringLiteral("Current Task"));
        QVBoxLayout* card = nullptr;
        section(column, page, QStringLiteral("Current Task"), std::nullopt)
            ->addWidget(detailCard(m_environment, page, QMargins(16, 16, 16, 16), 8, card));
        auto* title = new ui::TokenLabel(m_task->title, WorkerFonts::body(), ui::QMColor::ink);
        title->setWordWrap(true);
        title->setObjectName(QStringLiteral("taskTitle"));
        card->addWidget(title);
        card->addWidget(new ui::ProgressCapsule(m_environment, m_task->progress, std::nullopt,
                                                ui::QMColor::positive.resolve()));
        auto* timing = new QHBoxLayout;
        timing->setSpacing(8);
        timing->addWidget(new ui::RiskChip(m_task->riskLevel));
        timing->addStretch(1);
        m_duration = durationText(*m_task, m_environment.clock().now());
        auto* duration = new ui::TokenLabel(m_duration, WorkerFonts::captionSemiboldDigits(), ui::QMColor::inkSecondary);
        duration->setObjectName(QStringLiteral("taskDuration"));
        timing->addWidget(duration);
        card->addLayout(timing);
        if (m_task->currentFile && !m_task->currentFile->isEmpty()) {
            auto* file = new QHBoxLayout;
            file->setSpacing(4);
            file->addWidget(new WorkerSymbol(QStringLiteral("doc.text"), 13, ui::QMColor::inkSecondary, 16));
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
        const auto& stats = m_runtime.fleet().workerStats();
        const auto found = stats.constFind(m_worker.id);
        const std::optional<WorkerRuntimeStats> entry =
            found == stats.cend() ? std::nullopt : std::optional<WorkerRuntimeStats>(*found);
        m_stats = new ui::RuntimeStatsCard(m_environment, m_worker, entry, ui::RuntimeStatsCard::Style::card,
                                           QStringLiteral("\u2014"), page);
        column->addWidget(m_stats);
    }

    // Events.
    QList<WorkerEvent> listed;
    for (const WorkerEvent& event : m_runtime.fleet().recentEvents()) {
        if (event.workerID != m_worker.id)
            continue;
        listed.append(event);
        if (listed.size() == kListedEvents)
            break;
    }
    m_sections.append(QStringLiteral("Events"));
    QVBoxLayout* eventsBox = section(column, page, QStringLiteral("Events"),
                                     listed.isEmpty() ? std::nullopt : std::optional<qint64>(listed.size()));
    if (listed.isEmpty()) {
        auto* none = new ui::TokenLabel(kNoEvents, WorkerFonts::caption(), ui::QMColor::inkTertiary(), page);
        none->setWordWrap(true);
        eventsBox->addWidget(none);
    } else {
        QVBoxLayout* rows = nullptr;
        eventsBox->addWidget(detailCard(m_environment, page, QMargins(16, 4, 16, 4), 0, rows));
        for (qsizetype i = 0; i < listed.size(); ++i) {
            auto* holder = new QWidget;
            auto* pad = new QVBoxLayout(holder);
            pad->setContentsMargins(0, 4, 0, 4);
            auto* row = new ui::EventRow(m_environment, listed[i], false, ui::QMDensity::regular, holder);
            row->setObjectName(listed[i].id.toString(QUuid::WithoutBraces));
            pad->addWidget(row);
            rows->addWidget(holder);
            m_eventRows.append(row);
            if (i + 1 < listed.size()) {
                rows->addWidget(new ui::HairlineRule(Qt::Horizontal));
                ++m_eventDividers;
            }
        }
    }
    column->addStretch(1);

    QWidget* old = takeWidget();
    setWidget(page);
    page->setAutoFillBackground(false);
    if (old)
        old->deleteLater();
}

} // namespace quillmar::workerviews
