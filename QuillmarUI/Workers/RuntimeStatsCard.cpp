/*
 * Turns one snapshot of a worker and its stats into child widgets, once, in the constructor; there
 * is no setter, so fresh stats need a new card. Static functions derive the figures, and one of
 * two builders arranges them as a row or as a panel of blocks. The card builder fills the spoken
 * list and the block list beside the widgets, so all three have to be changed together. When there
 * is nothing to show, m_nothing is set and the size hint is zero.
 */
#include "QuillmarUI/Workers/RuntimeStatsCard.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/ProgressCapsule.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Workers/QMEventPresentation.h"
#include "QuillmarUI/Workers/WorkerVitalCard.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace quillmar::ui {

namespace {

constexpr double kCorner = 12;
constexpr int kPadding = 16;
constexpr int kBlockSpacing = 8;

QFont valueFont()
{
    return QMTypography::font(QMType::progressValue);
}

// A figure with its symbol, in one colour: an inline item.
class InlineFigure final : public QWidget {
public:
    // The item's tint must not be null, since painting dereferences it; inlineItems sets it on
    // each item it makes.
    InlineFigure(RuntimeStatsCard::InlineItem item, QWidget* parent) : QWidget(parent), m_item(std::move(item))
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetricsF metrics(QMTypography::font(QMType::metadata));
        // The symbol is a square about as tall as the font's ascent, followed by a gap of 3.
        // paintEvent places the text by the same figures.
        return {int(std::ceil(metrics.ascent() + 3 + metrics.horizontalAdvance(m_item.text))),
                int(std::ceil(metrics.height()))};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QFont font = QMTypography::font(QMType::metadata);
        const QFontMetricsF metrics(font);
        const QColor colour = m_item.tint->resolve();
        const double side = std::round(metrics.ascent());
        painter.drawPixmap(QPointF(0, (height() - side) / 2),
                           QMSymbols::pixmap(m_item.symbol, colour, side, QMSymbols::pixelRatio(painter)));
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(QRectF(side + 3, 0, width() - side - 3, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_item.text);
    }

private:
    RuntimeStatsCard::InlineItem m_item;
};

// The paper panel the blocks sit on.
class Panel final : public QWidget {
public:
    // Only a reference is kept, so the environment has to outlive the panel, as it has to outlive
    // the card.
    Panel(QMEnvironment& environment, QWidget* parent) : QWidget(parent), m_environment(environment) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QMCardPaint::paintSurface(painter, QRectF(rect()), QMCardLevel::paper, kCorner, m_environment);
    }

private:
    QMEnvironment& m_environment;
};

} // namespace

RuntimeStatsCard::RuntimeStatsCard(QMEnvironment& environment, Worker worker, std::optional<WorkerRuntimeStats> stats,
                                   Style style, QString emptyValue, QWidget* parent)
    : PaintedElement(parent), m_environment(environment), m_worker(std::move(worker)), m_stats(std::move(stats)),
      m_style(style), m_emptyValue(std::move(emptyValue))
{
    setAccessibleRole(QAccessible::Grouping);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The `worker` parameter has been moved from by now, so the check must read the member.
    if (!applies(m_worker)) {
        m_nothing = true;
        return;
    }
    if (m_style == Style::inlineRow)
        buildInline();
    else
        buildCard(environment);
}

bool RuntimeStatsCard::applies(const Worker& worker)
{
    return worker.supports(RuntimeCapability::usage) || worker.supports(RuntimeCapability::context)
           || worker.supports(RuntimeCapability::sessionLimits);
}

// A reported cost of 0 counts as data, and so does a context use of 0 with a positive maximum.
// Token counts or session data alone do not.
bool RuntimeStatsCard::hasReportedData(const Worker& worker, const std::optional<WorkerRuntimeStats>& stats)
{
    if (!stats)
        return false;
    if (worker.supports(RuntimeCapability::usage) && stats->usageTodayCostUSD)
        return true;
    return worker.supports(RuntimeCapability::context) && stats->contextUsedTokens && stats->contextMaxTokens
           && *stats->contextMaxTokens > 0;
}

// Falls back to `emptyValue` both when no cost was reported and when dollarText gives no text for
// it.
QString RuntimeStatsCard::costText(const std::optional<WorkerRuntimeStats>& stats, const QString& emptyValue)
{
    if (!stats || !stats->usageTodayCostUSD)
        return emptyValue;
    return dollarText(*stats->usageTodayCostUSD).value_or(emptyValue);
}

qint64 RuntimeStatsCard::tokenCount(const std::optional<WorkerRuntimeStats>& stats)
{
    if (!stats)
        return 0;
    return QMNumbers::saturatingAdd(stats->sessionUsage.inputTokens, stats->sessionUsage.outputTokens);
}

// Negative counts take the plain digits branch. Exact halves go to the even digit, so 2500 reads
// "2K" and 3500 reads "4K"; 12,340,000 reads "12.3M".
QString RuntimeStatsCard::compactCount(qint64 count)
{
    if (count > 999'999)
        return QMNumbers::printf("%.1fM", double(count) / 1'000'000.0);
    if (count < 1000)
        return QString::number(count);
    return QMNumbers::printf("%.0fK", double(count) / 1000.0);
}

// Gives a value only when both figures exist and the maximum is above zero, which also rules out
// dividing by zero. The result is not clamped: 250,000 of 200,000 gives 1.25, and a caller that
// needs at most 1 has to clamp it.
std::optional<double> RuntimeStatsCard::contextFraction(const std::optional<WorkerRuntimeStats>& stats)
{
    if (!stats || !stats->contextUsedTokens || !stats->contextMaxTokens || *stats->contextMaxTokens <= 0)
        return std::nullopt;
    return double(*stats->contextUsedTokens) / double(*stats->contextMaxTokens);
}

// The higher threshold is tested first, since 0.95 would pass the lower one too. Returning a
// reference instead of a copy lets inlineItems keep the token's address.
const QMColorToken& RuntimeStatsCard::shareTint(double share)
{
    if (share >= 0.9)
        return QMColor::negative;
    if (share >= 0.75)
        return QMColor::caution;
    return QMColor::positive;
}

// An absolute reset time wins over the remaining minutes. Only the minutes use `now`: 90 of them
// give `now` plus 5400 seconds.
std::optional<Date> RuntimeStatsCard::resetTime(const std::optional<WorkerRuntimeStats>& stats, Date now)
{
    if (!stats || !stats->session)
        return std::nullopt;
    if (stats->session->resetAt)
        return stats->session->resetAt;
    if (stats->session->remainingMinutes)
        return now.addingSeconds(double(*stats->session->remainingMinutes) * 60.0);
    return std::nullopt;
}

// Lists only figures that exist, never placeholders, so the result can be empty even for a worker
// that passes `applies`.
QList<RuntimeStatsCard::InlineItem> RuntimeStatsCard::inlineItems(const Worker& worker,
                                                                  const std::optional<WorkerRuntimeStats>& stats)
{
    QList<InlineItem> items;
    if (worker.supports(RuntimeCapability::usage) && stats && stats->usageTodayCostUSD) {
        if (const auto cost = dollarText(*stats->usageTodayCostUSD))
            items.append({QStringLiteral("dollarsign.circle"), *cost, &QMColor::inkSecondary});
    }
    // The text uses the rounded share and the tint the raw one: 0.896 reads "90%" but is still
    // tinted caution. A share above 1 shows as more than 100%.
    if (const auto f = contextFraction(stats); f && worker.supports(RuntimeCapability::context))
        items.append({QStringLiteral("chart.pie"), QString::number(QMNumbers::rounded(*f * 100)) + u'%', &shareTint(*f)});
    return items;
}

void RuntimeStatsCard::buildInline()
{
    const QList<InlineItem> items = inlineItems(m_worker, m_stats);
    // Reached when nothing usable was reported, and also for a worker whose only capability is
    // session limits, as the row has no figure for those.
    if (items.isEmpty()) {
        m_nothing = true;
        return;
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QStringList spoken;
    for (const InlineItem& item : items) {
        row->addWidget(new InlineFigure(item, this));
        spoken.append(item.text);
    }
    // The stretch takes the spare width, so the fixed-size figures stay together at the leading
    // edge.
    row->addStretch();
    setAccessibleName(spoken.join(QStringLiteral(", ")));
}

// Puts the header above the panel, then adds the usage, context and session blocks in that order,
// one for each supported capability. A block adds a divider after itself only when a supported one
// follows, so the panel never ends in a rule.
void RuntimeStatsCard::buildCard(QMEnvironment& environment)
{
    const bool usage = m_worker.supports(RuntimeCapability::usage);
    const bool context = m_worker.supports(RuntimeCapability::context);
    const bool session = m_worker.supports(RuntimeCapability::sessionLimits);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kBlockSpacing);
    QStringList spoken = {QStringLiteral("Usage")};

    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    QFont headline = QMTypography::font(QMType::sectionHeader);
    header->addWidget(new TokenLabel(QStringLiteral("USAGE"), headline, QMColor::inkSecondary, this));
    header->addStretch();
    if (usage && m_stats && m_stats->sessionUsage.model && !m_stats->sessionUsage.model->isEmpty()) {
        header->addWidget(new ElidedLabel(*m_stats->sessionUsage.model, QMTypography::font(QMType::metadata),
                                          [] { return QMColor::inkTertiary(); }, this),
                          1);
        spoken.append(oneLineForLayout(*m_stats->sessionUsage.model));
    }
    column->addLayout(header);

    m_panel = new Panel(environment, this);
    auto* blocks = new QVBoxLayout(m_panel);
    blocks->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    blocks->setSpacing(kBlockSpacing);
    column->addWidget(m_panel);

    const QFont caption = QMTypography::font(QMType::metadata);
    // The placeholder is recognised by comparing the text with m_emptyValue, so a caller without a
    // value has to pass that very string to get the fainter colour. The row and its spoken form
    // are added together here.
    const auto plainRow = [&](const QString& label, const QString& value) {
        auto* row = new QHBoxLayout;
        row->addWidget(new TokenLabel(label, QMTypography::font(QMType::body), QMColor::ink, m_panel));
        row->addStretch();
        const bool empty = value == m_emptyValue;
        if (empty)
            row->addWidget(new ElidedLabel(value, valueFont(), [] { return QMColor::inkTertiary(); }, m_panel));
        else
            row->addWidget(new TokenLabel(value, valueFont(), QMColor::inkSecondary, m_panel));
        blocks->addLayout(row);
        spoken.append(label + QStringLiteral(" ") + value);
    };
    const auto divider = [&] {
        blocks->addWidget(new HairlineRule(Qt::Horizontal, m_panel));
        m_blocks.append(QStringLiteral("divider"));
    };

    // This branch returns early, so it sets the accessible name itself. The session block further
    // down relies on the return, because it dereferences m_stats without checking it.
    if (!m_stats) {
        blocks->addWidget(new TokenLabel(QStringLiteral("No usage reported yet"), caption, QMColor::inkSecondary, m_panel));
        m_blocks.append(QStringLiteral("empty"));
        spoken.append(QStringLiteral("No usage reported yet"));
        setAccessibleName(spoken.join(QStringLiteral(", ")));
        return;
    }
    if (usage) {
        const QString cost = costText(m_stats, m_emptyValue);
        // Stats are present at this point, so a total of zero reads "0" and not the placeholder.
        const QString tokens = compactCount(tokenCount(m_stats));
        auto* row = new QHBoxLayout;
        auto* left = new QVBoxLayout;
        left->setSpacing(2);
        left->addWidget(new TokenLabel(QStringLiteral("TODAY"), caption, QMColor::inkSecondary, m_panel));
        QFont big = QMTypography::font(QMType::workerName);
        // Resets the letter spacing of this copy of the font only.
        big.setLetterSpacing(QFont::AbsoluteSpacing, 0);
        if (cost == m_emptyValue)
            left->addWidget(new ElidedLabel(cost, big, [] { return QMColor::inkTertiary(); }, m_panel));
        else
            left->addWidget(new TokenLabel(cost, big, QMColor::ink, m_panel));
        auto* right = new QVBoxLayout;
        right->setSpacing(2);
        auto* tokensCaption = new TokenLabel(QStringLiteral("TOKENS"), caption, QMColor::inkSecondary, m_panel);
        tokensCaption->setAlignment(Qt::AlignRight);
        right->addWidget(tokensCaption);
        auto* tokenLabel = new TokenLabel(tokens, valueFont(), QMColor::ink, m_panel);
        tokenLabel->setAlignment(Qt::AlignRight);
        right->addWidget(tokenLabel);
        row->addLayout(left);
        row->addStretch();
        row->addLayout(right);
        blocks->addLayout(row);
        m_blocks.append(QStringLiteral("usage"));
        spoken.append(QStringLiteral("Today ") + cost);
        spoken.append(QStringLiteral("Tokens ") + tokens);
        if (context || session)
            divider();
    }
    if (context) {
        if (const auto f = contextFraction(m_stats)) {
            blocks->addWidget(new ProgressCapsule(environment, *f, QStringLiteral("Context"), shareTint(*f).resolve(),
                                                  m_panel));
            // The spoken share is clamped, so 1.25 is read as "Context 100 percent", while the
            // tint above is chosen from the unclamped value.
            spoken.append(QStringLiteral("Context ") + QString::number(QMNumbers::rounded(std::clamp(*f, 0.0, 1.0) * 100))
                          + QStringLiteral(" percent"));
        } else {
            plainRow(QStringLiteral("Context"), m_emptyValue);
        }
        m_blocks.append(QStringLiteral("context"));
        if (session)
            divider();
    }
    if (session) {
        // The first match wins: a known or derived reset time, then the share used, then the
        // placeholder row.
        if (const auto reset = resetTime(m_stats, m_environment.clock().now())) {
            // One reading of the clock: the reset and the countdown against the same now.
            m_sessionText = QMRelativeTime::countdown(*reset, m_environment.clock().now());
            plainRow(QStringLiteral("Session resets"), m_sessionText);
        } else if (m_stats->session && m_stats->session->usedPercent) {
            // Despite its name, the value is passed on undivided and so is read on the same scale
            // as the context share: 0.8 is tinted caution.
            const double used = *m_stats->session->usedPercent;
            m_sessionText = QStringLiteral("Session");
            blocks->addWidget(new ProgressCapsule(environment, used, m_sessionText, shareTint(used).resolve(), m_panel));
            spoken.append(QStringLiteral("Session ") + ProgressCapsule::accessibilityValueText(used));
        } else {
            m_sessionText = m_emptyValue;
            plainRow(QStringLiteral("Session resets"), m_emptyValue);
        }
        m_blocks.append(QStringLiteral("session"));
    }
    setAccessibleName(spoken.join(QStringLiteral(", ")));
}

QSize RuntimeStatsCard::sizeHint() const
{
    // Together with the fixed vertical policy, the zero hint makes a layout give an empty card no
    // height.
    if (m_nothing)
        return {0, 0};
    return PaintedElement::sizeHint();
}

// The child widgets paint themselves, and the card draws nothing behind them.
void RuntimeStatsCard::paintEvent(QPaintEvent*)
{
}

} // namespace quillmar::ui

#include "moc_RuntimeStatsCard.cpp"
