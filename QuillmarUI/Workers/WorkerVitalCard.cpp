/*
 * Builds a worker's card from child widgets and paints the surface and the tinted bar beneath
 * them. Static helpers derive the texts and figures from the worker, its progress and its
 * statistics; the constructor uses them first, and `setStatus` and `takeWorker` call them again
 * when the state or the worker changes. The name, runtime, status and cost texts look up the
 * shell's ink as they paint, while the sparkline holds a resolved colour that has to be renewed.
 * Each resize queues a check that shows or hides the figures according to the room the name needs.
 */
#include "QuillmarUI/Workers/WorkerVitalCard.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/Sparkline.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Surfaces/QMPaintCache.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/AvatarView.h"
#include "QuillmarUI/Workers/QMEventPresentation.h"
#include "QuillmarUI/Workers/BackendChip.h"
#include "QuillmarUI/Workers/ContextMeter.h"
#include "QuillmarUI/Workers/WorkerStatusBadge.h"
#include "models/Workers/WorkerStatusLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <functional>

namespace quillmar::ui {

namespace {

// A one-line text in a token-free colour, elided where the row cuts it. The colour is asked
// for at every paint, so the text follows a switch of the appearance at once.
ElidedLabel* line(const QString& text, const QFont& font, std::function<QColor()> colour,
                  Qt::TextElideMode mode = Qt::ElideRight)
{
    // The label takes a token, so the colour is wrapped in one that is the same in every
    // appearance; the callback is what makes it follow a change.
    auto* label = new ElidedLabel(text, font, [colour = std::move(colour)] {
        const QColor shown = colour();
        const QMColorToken::Rgba rgba{shown.redF(), shown.greenF(), shown.blueF(), shown.alphaF()};
        return QMColorToken::uniform(rgba);
    });
    label->setElideMode(mode);
    // Its own width where there is room, less where the row is short, never more.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    label->setMaximumWidth(label->sizeHint().width());
    return label;
}

// A line made by `line` given another text, as `line` would have made it.
void relabel(ElidedLabel* label, const QString& text)
{
    // The text goes first because the size hint is read from it. Without a new cap, a longer text
    // would be cut at the width of the old one.
    label->setText(text);
    label->setMaximumWidth(label->sizeHint().width());
}

} // namespace

std::optional<QString> dollarText(double amount)
{
    if (!std::isfinite(amount))
        return std::nullopt;
    // Without this case 0.004 would print as "$0.00" and look free. Exactly 0 does print as
    // "$0.00".
    if (amount > 0 && amount < 0.01)
        return QStringLiteral("<$0.01");
    return QMNumbers::printf("$%.2f", amount);
}

// The initialisers depend on the order of the members. The shell copies the artwork and accent
// before they are moved into their own members, and the synthetic curve reads the worker and
// progress already stored, not the moved-from parameters.
WorkerVitalCard::WorkerVitalCard(QMEnvironment& environment, Worker worker, std::optional<Progress> progress,
                                 std::optional<WorkerRuntimeStats> stats, std::optional<QList<double>> activity,
                                 std::optional<QImage> creativeArt, std::optional<QString> creativeAccentHex,
                                 QWidget* parent)
    : PaintedElement(parent), m_environment(environment),
      m_shell(new CreativeCardShell(environment, this, creativeAccentHex, creativeArt, kCorner,
                                    QMColor::hairline.resolve())),
      m_worker(std::move(worker)), m_progress(std::move(progress)),
      m_stats(std::move(stats)),
      m_activity(activity ? std::move(*activity) : syntheticActivity(m_worker.id.rawValue(), m_progress)),
      m_art(std::move(creativeArt)), m_accentHex(std::move(creativeAccentHex))
{
    setAccessibleRole(QAccessible::Grouping);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The text callbacks capture this pointer and ask for the ink when they run, so no label holds
    // a colour that could go stale.
    const CreativeCardShell* inks = m_shell;
    connect(m_shell, &CreativeCardShell::inkChanged, this, [this] {
        // The texts read the ink only while painting, so a changed ink shows once each child is
        // asked to repaint.
        for (QWidget* child : findChildren<QWidget*>())
            child->update();
    });

    auto* row = new QHBoxLayout(this);
    // The left margin is 3 + 16 = 19, which keeps the children clear of the painted bar.
    row->setContentsMargins(int(kBarWidth + kPadding), int(kPadding), int(kPadding), int(kPadding));
    row->setSpacing(int(kPadding));

    m_avatar = new AvatarView(environment, m_worker, AvatarView::Size::card, true, true, CharacterFit::snug);
    row->addWidget(m_avatar, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(4);
    QFont nameFont = QMTypography::font(QMType::workerName);
    m_name = line(m_worker.name, nameFont, [inks] { return QMCreativeInks::primary(inks->ink()); });
    nameRow->addWidget(m_name);
    m_badge = new WorkerStatusBadge(environment, m_worker.status, std::nullopt, WorkerStatusBadge::Style::dotOnly);
    nameRow->addWidget(m_badge);
    // Takes up the spare width, so the dot stays next to the name instead of drifting to the far
    // edge.
    nameRow->addStretch(1);
    column->addLayout(nameRow);
    auto* runtimeRow = new QHBoxLayout;
    runtimeRow->setSpacing(4);
    m_runtime = line(runtimeText(m_worker), QMTypography::font(QMType::provenance),
                     [inks] { return QMCreativeInks::secondary(inks->ink()); }, Qt::ElideMiddle);
    runtimeRow->addWidget(m_runtime);
    m_chip = new BackendChip(m_worker);
    runtimeRow->addWidget(m_chip);
    runtimeRow->addStretch(1);
    column->addLayout(runtimeRow);
    m_status = line(statusLine(m_worker.status, m_progress), QMTypography::font(QMType::metadata),
                    [inks] { return QMCreativeInks::tertiary(inks->ink()); });
    column->addStretch();
    // The status line runs under the figures too: "Awaiting approval" or why a call failed
    // would be cut in the name's column.
    auto* side = new QVBoxLayout;
    side->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setSpacing(int(kPadding));
    // The stretch gives spare width to the name's column; the figures, added later without one,
    // keep to their own.
    top->addLayout(column, 1);
    side->addLayout(top);
    side->addWidget(m_status);
    side->addStretch();
    row->addLayout(side, 1);

    auto* figures = new QVBoxLayout;
    figures->setSpacing(4);
    // Takes a resolved colour, not a token, so every change of status, worker or palette has to
    // set the tint again.
    m_sparkline = new Sparkline(m_activity, QMColor::status(m_worker.status).resolve(), 1.5);
    figures->addWidget(m_sparkline, 0, Qt::AlignRight);
    m_meter = new ContextMeter(environment, contextFraction(m_stats), true);
    m_meter->setFixedWidth(int(kMeterWidth));
    figures->addWidget(m_meter, 0, Qt::AlignRight);
    // Everything in this list is shown or hidden together by `fitFigures`, so a new figure must be
    // added to it.
    m_figures = {m_sparkline, m_meter};
    // The label exists only if there was a cost at construction, and no member names it, so later
    // updates cannot reword it.
    if (const auto cost = costText(m_stats)) {
        auto* costLabel = line(*cost, QMTypography::font(QMType::progressValue),
                               [inks] { return QMCreativeInks::secondary(inks->ink()); });
        costLabel->setAlignment(Qt::AlignRight);
        costLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        figures->addWidget(costLabel, 0, Qt::AlignRight);
        m_figures.append(costLabel);
    }
    figures->addStretch();
    top->addLayout(figures);

    // Has to stay last: widgets become children of the card when their layout is attached to it,
    // and the figures were attached just above. Mouse events then reach the card, not its parts.
    for (QWidget* child : findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QList<double> WorkerVitalCard::syntheticActivity(const QUuid& workerID, const std::optional<Progress>& progress)
{
    // Only the first two bytes seed the generator, so bytes 1 and 2 give 1 * 256 + 2 = 258.
    // Workers that share both bytes share the jitter.
    const QByteArray bytes = workerID.toRfc4122();
    // Unsigned arithmetic: the generator wraps modulo 2^64 by definition.
    quint64 s = quint64(quint8(bytes.at(0))) * 256 + quint8(bytes.at(1));
    const double base = progress ? progress->percent : 0.15;
    QList<double> values;
    values.reserve(12);
    for (int j = 0; j < 12; ++j) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // Takes eight bits from the upper half of the state, 0 to 255, because the low bits of
        // such a generator repeat in short cycles.
        const double r = double((s >> 33) & 255);
        // The trend reaches `base` at the last step, j = 11, and the jitter adds between -0.09 and
        // +0.09. With a base of 0.55, step 5 has a trend of 0.25 and so lies between 0.16 and
        // 0.34.
        const double value = base * j / 11.0 + (r / 255.0 - 0.5) * 0.18;
        // Early steps can fall below zero, as the trend starts at 0, and a NaN progress makes
        // every value NaN; both become 0. There is no upper limit: a base of 1 can end near 1.09.
        values.append(std::isnan(value) || value < 0 ? 0.0 : value);
    }
    return values;
}

QString WorkerVitalCard::runtimeText(const Worker& worker)
{
    if (!worker.hasLiveTerminal())
        return worker.runtime;
    // Trimmed before the test for emptiness, so a blank entry counts as none, like absent
    // metadata, and gives "Terminal (shell)".
    const QString agent = worker.metadata ? worker.metadata->value(QStringLiteral("terminalAgent")).trimmed() : QString();
    return u"Terminal (" + (agent.isEmpty() ? QStringLiteral("shell") : agent) + u')';
}

QString WorkerVitalCard::statusLine(WorkerStatus status, const std::optional<Progress>& progress)
{
    // An empty label counts as none, so the line falls back to the status word instead of going
    // blank.
    if (progress && progress->label && !progress->label->isEmpty())
        return *progress->label;
    return displayLabel(status);
}

std::optional<QString> WorkerVitalCard::costText(const std::optional<WorkerRuntimeStats>& stats)
{
    if (!stats)
        return std::nullopt;
    // A missing, NaN or infinite amount makes the search go on to the next source. With NaN for
    // today and 0.5 for the session the result is "$0.50"; a finite 0 for today is kept and gives
    // "$0.00".
    const auto finite = [](const std::optional<double>& x) { return x && std::isfinite(*x); };
    if (finite(stats->usageTodayCostUSD))
        return dollarText(*stats->usageTodayCostUSD);
    if (finite(stats->sessionUsage.costUSD))
        return dollarText(*stats->sessionUsage.costUSD);
    return std::nullopt;
}

std::optional<double> WorkerVitalCard::contextFraction(const std::optional<WorkerRuntimeStats>& stats)
{
    // A maximum below 1 is refused, which also rules out a division by zero.
    if (!stats || !stats->contextUsedTokens || !stats->contextMaxTokens || *stats->contextMaxTokens < 1)
        return std::nullopt;
    // Converted first, since dividing whole numbers would drop the fraction: 50000 of 200000 gives
    // 0.25. The result is not clamped, so more used than the maximum gives a value above 1.
    return double(*stats->contextUsedTokens) / double(*stats->contextMaxTokens);
}

QString WorkerVitalCard::spokenLabel(const Worker& worker, const std::optional<Progress>& progress,
                                     const std::optional<WorkerRuntimeStats>& stats)
{
    // The status word is spoken even when there is a progress label, which follows it; in
    // `statusLine` the label takes its place.
    QStringList parts = {oneLineForLayout(worker.name), displayLabel(worker.status)};
    if (progress && progress->label && !progress->label->isEmpty())
        parts.append(oneLineForLayout(*progress->label));
    if (const auto cost = costText(stats))
        parts.append(QStringLiteral("cost ") + *cost + QStringLiteral(" today"));
    return parts.join(QStringLiteral(", "));
}

void WorkerVitalCard::setLocalEngine(const QString& engine)
{
    m_chip->setLocalEngine(engine);
}

void WorkerVitalCard::setStatus(WorkerStatus status)
{
    // An unchanged status stops here, so screen readers are not told of a change that did not
    // happen.
    if (status == m_worker.status)
        return;
    // Stored before anything else, because the avatar is handed this worker and the spoken label
    // is built from it.
    m_worker.status = status;
    m_avatar->setWorker(m_worker);
    // `m_badge` is declared as a plain widget, but the constructor sets it to a
    // `WorkerStatusBadge` and nothing replaces it, so the cast holds.
    static_cast<WorkerStatusBadge*>(m_badge)->setStatus(status, std::nullopt);
    m_status->setText(statusLine(status, m_progress));
    m_sparkline->setTint(QMColor::status(status).resolve());
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void WorkerVitalCard::takeWorker(Worker worker, std::optional<Progress> progress)
{
    // Nothing below renews the cost, the meter, the artwork or the accent, so a card that has them
    // would go on showing the former worker's. An activity list is not checked for: it would be
    // replaced by a synthetic curve.
    Q_ASSERT(!m_stats && !m_art && !m_accentHex);
    m_worker = std::move(worker);
    m_progress = std::move(progress);
    // Needs the new worker and progress in place, since both shape the curve.
    m_activity = syntheticActivity(m_worker.id.rawValue(), m_progress);
    m_avatar->takeWorker(m_worker);
    relabel(m_name, m_worker.name);
    static_cast<WorkerStatusBadge*>(m_badge)->setStatus(m_worker.status, std::nullopt);
    relabel(m_runtime, runtimeText(m_worker));
    m_chip->setWorker(m_worker);
    relabel(m_status, statusLine(m_worker.status, m_progress));
    m_sparkline->setValues(m_activity);
    m_sparkline->setTint(QMColor::status(m_worker.status).resolve());
    // The name's width is another: the figures fit again, as after a card's first resize.
    fitFigures();
    // Applies the new label widths now instead of at the next event.
    if (layout())
        layout()->activate();
    // The bar's tint belongs to the worker and is painted by the card itself, so updating the
    // children would not refresh it.
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}

void WorkerVitalCard::changeEvent(QEvent* event)
{
    PaintedElement::changeEvent(event);
    // The sparkline keeps a colour, not a token: it is given the status colour of the new
    // appearance (the texts ask for theirs at every paint).
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        m_sparkline->setTint(QMColor::status(m_worker.status).resolve());
}

// The queued call is bound to this card, so Qt drops it if the card is destroyed first. Several
// resizes may queue several calls; each reads the width current when it runs.
void WorkerVitalCard::resizeEvent(QResizeEvent* event)
{
    PaintedElement::resizeEvent(event);
    // Applied once the layout that sent this resize is done: hidden from within it, the
    // figures' room would reach the name only at the next resize.
    QMetaObject::invokeMethod(this, &WorkerVitalCard::fitFigures, Qt::QueuedConnection);
}

void WorkerVitalCard::fitFigures()
{
    // The hint is the width of the whole name, not of the part now visible. The 4 is the spacing
    // of the name row.
    const int nameWidth = m_name->sizeHint().width() + 4 + m_badge->sizeHint().width();
    // Sums widths that do not depend on whether the figures are shown, so hiding them cannot bring
    // them back. With an avatar of 40 and a name row of 112 this is 19 + 40 + 16 + 112 + 16 + 66 +
    // 16 = 285: the figures show at 285 and hide at 284.
    const int withFigures = int(kBarWidth + kPadding) + m_avatar->sizeHint().width() + int(kPadding) + nameWidth +
                            int(kPadding) + int(kMeterWidth) + int(kPadding);
    const bool roomForFigures = width() >= withFigures;
    bool changed = false;
    for (QWidget* figure : std::as_const(m_figures)) {
        // Asks whether the figure would show if the card did. `isVisible` is false for every child
        // of a card not yet shown, which would make each check there look like a change.
        if (figure->isVisibleTo(this) != roomForFigures) {
            figure->setVisible(roomForFigures);
            changed = true;
        }
    }
    // Nothing to lay out again if no figure changed.
    if (changed && layout())
        layout()->activate();
}

void WorkerVitalCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    // The surface is the same for every card of a size; the bar, the worker's own, is kept apart
    // (its clip to the card's corners is the costly part), so a card seen first costs little.
    m_shell->paint(painter, bounds, [&](QPainter& clean) {
        QMCardPaint::paintSurface(clean, bounds, QMCardLevel::paper, kCorner, m_environment);
    });
    const QColor bar = AvatarView::tint(m_worker).resolve();
    // The colour is part of the key, so another tint or appearance does not reuse a strip painted
    // earlier.
    const QByteArray key = QByteArrayLiteral("vitalbar|") + QMPaintCache::colourKey(bar) + '|'
                           + QByteArray::number(width()) + '|' + QByteArray::number(kCorner);
    QMPaintCache::draw(painter, QRect(0, 0, int(kBarWidth), height()), key, [&](QPainter& offscreen) {
        offscreen.setRenderHint(QPainter::Antialiasing);
        // Clips to the shape of the whole card, not of the strip: the corner radius of 12 is wider
        // than the bar's 3, so the bar shows only the outer part of the card's curve.
        offscreen.setClipPath(QMCardPaint::shape(bounds, kCorner));
        offscreen.fillRect(QRectF(0, 0, kBarWidth, height()), bar);
    });
}

} // namespace quillmar::ui

#include "moc_WorkerVitalCard.cpp"
