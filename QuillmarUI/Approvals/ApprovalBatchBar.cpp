/*
 * Draws and runs the bar that offers to approve a batch of requests in one tap. The plan and the
 * optional progress text together give a state, and the symbol, first line, pill, dimming and tap
 * handling all follow from it. A changed plan or progress goes through `restate()`, which updates
 * the button, the rolling title and the fade, then asks for a new layout and repaint. Size hints
 * and painting share the same font and column helpers, so the height reserved matches the lines
 * drawn.
 */
#include "QuillmarUI/Approvals/ApprovalBatchBar.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Components/NumericRoll.h"
#include "QuillmarUI/Motion/QMHaptics.h"
#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "models/Approvals/ApprovalBatchCopy.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace quillmar::ui {

namespace {

constexpr double kLineSpacing = 2;
constexpr int kHeldBackLines = 2;

QFont lineFont()
{
    // Footnote, medium, small capitals.
    return QMTypography::font(QMType::statusWord);
}

QFont barCaptionFont()
{
    return QMTypography::font(QMType::metadata);
}

// Starts from the code style and swaps in the body family, so the symbol keeps the code style's
// size but has the ascent of the body typeface.
QFont symbolFont()
{
    // Callout, semibold: the symbol is drawn at its ascent.
    QFont font = QMTypography::font(QMType::diffCode);
    font.setFamily(QMTypography::font(QMType::body).family());
    font.setWeight(QFont::DemiBold);
    return font;
}

double symbolSide()
{
    return std::round(QFontMetricsF(symbolFont()).ascent());
}

// Icon, spacing, the text column, at least 4, the pill: the column's width at `width`.
double columnWidth(double width, double side, double pill)
{
    // At width 400 with a 14 point symbol and a 90 point pill this is 400 - 16 - 14 - 8 - 8 - 4 -
    // 98 = 252. A very narrow bar gives a negative result, so callers clamp it before they wrap or
    // elide text.
    return width - 2 * ApprovalBatchBar::kPadding - side - ApprovalBatchBar::kSpacing - ApprovalBatchBar::kSpacing - 4
           - (pill > 0 ? ApprovalBatchBar::kSpacing + pill : 0);
}

} // namespace

ApprovalBatchBar::ApprovalBatchBar(QMEnvironment& environment, ApprovalTriage::BatchPlan plan, QString scope,
                                   std::optional<QString> progress, std::function<void()> onApprove, QWidget* parent)
    : PaintedButton(parent), m_environment(environment), m_plan(std::move(plan)), m_scope(std::move(scope)),
      m_progress(std::move(progress)), m_onApprove(std::move(onApprove)), m_fade(this)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_title = new NumericRoll(this, environment);
    // Each frame of the fade is stored in `m_opacity`, so a fade that is interrupted can go on
    // from the value last drawn.
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = value.toDouble();
        update();
    });
    connect(this, &PaintedButton::activated, this, &ApprovalBatchBar::tap);
    // Needs `m_title` to exist, since it sets the title's text. Without animation the first state
    // is simply there.
    restate(false);
}

ApprovalBatchBar::State ApprovalBatchBar::state(const ApprovalTriage::BatchPlan& plan,
                                                const std::optional<QString>& progress)
{
    // Progress wins over the plan, and its presence is what counts: an empty progress string still
    // means working.
    if (progress)
        return State::working;
    return plan.eligible.isEmpty() ? State::nothingSafe : State::ready;
}

QString ApprovalBatchBar::spokenLabel(const ApprovalTriage::BatchPlan& plan, const QString& scope,
                                      const std::optional<QString>& progress)
{
    if (progress)
        return oneLineForLayout(*progress);
    // The parts are joined with full stops so that a screen reader pauses between title, scope and
    // held-back summary.
    QString label = ApprovalBatchCopy::title(plan.eligible.size()) + QStringLiteral(". ") + oneLineForLayout(scope);
    if (const auto heldBack = plan.heldBackSummary())
        label += QStringLiteral(". ") + *heldBack;
    return label;
}

void ApprovalBatchBar::setPlan(ApprovalTriage::BatchPlan plan)
{
    // An equal plan returns early, so a host that sends the same plan again does not restart a
    // running fade.
    if (plan == m_plan)
        return;
    m_plan = std::move(plan);
    restate(true);
}

void ApprovalBatchBar::setScope(QString scope)
{
    // No restate is needed: the scope is not painted, and `accessibleLabel()` reads it afresh on
    // each call.
    m_scope = std::move(scope);
}

void ApprovalBatchBar::setProgress(std::optional<QString> progress)
{
    if (progress == m_progress)
        return;
    m_progress = std::move(progress);
    restate(true);
}

void ApprovalBatchBar::tap()
{
    // Checked here as well as through `setActionable()`, because `tap()` is public and can be
    // called without a press.
    if (state() != State::ready)
        return;
    QMHaptics::play(m_environment, QMHaptics::Semantic::warning);
    if (m_onApprove)
        m_onApprove();
}

QString ApprovalBatchBar::symbol() const
{
    return state() == State::working ? QStringLiteral("hourglass") : QStringLiteral("checkmark.circle");
}

QColor ApprovalBatchBar::symbolColour() const
{
    return (state() == State::nothingSafe ? QMColor::inkTertiary() : QMColor::success).resolve();
}

QString ApprovalBatchBar::firstLine() const
{
    return m_progress ? oneLineForLayout(*m_progress) : ApprovalBatchCopy::title(m_plan.eligible.size());
}

void ApprovalBatchBar::restate(bool animate)
{
    const State now = state();
    setActionable(now == State::ready);
    setAccessibleDescription(now == State::ready ? kHint : QString());
    m_title->setText(firstLine());
    const double target = now == State::nothingSafe ? kDimmedOpacity : 1.0;
    const QMAnimation animation = QMMotion::quick(m_environment.reduceMotion());
    // A hidden bar, or the first call from the constructor, gets duration 0 and jumps straight to
    // its target opacity.
    const int duration = animate && isVisible() ? m_environment.milliseconds(animation) : 0;
    // Stopped before the start value is read. A bar caught at 0.85 on its way down to 0.7 fades
    // back up from 0.85 and does not jump to 1 first.
    m_fade.stop();
    if (duration > 0 && target != m_opacity) {
        m_fade.setStartValue(m_opacity);
        m_fade.setEndValue(target);
        m_fade.setEasingCurve(animation.easing);
        m_fade.setDuration(duration);
        m_fade.start();
    } else {
        m_opacity = target;
    }
    // The pill and the held-back lines change the wanted size, so the layout has to ask for it
    // again.
    updateGeometry();
    update();
}

double ApprovalBatchBar::pillWidth() const
{
    return QFontMetricsF(lineFont()).horizontalAdvance(QStringLiteral("Approve")) + 2 * kPillPadding;
}

QStringList ApprovalBatchBar::heldBackLines(double width) const
{
    const auto heldBack = heldBackLine();
    if (!heldBack)
        return {};
    // A column of zero or less is raised to 1, so wrapping gets a positive width.
    return wrappedLines(*heldBack, barCaptionFont(), std::max(1.0, width), kHeldBackLines);
}

int ApprovalBatchBar::heightForWidth(int width) const
{
    // Must use the same column as `paintEvent()`; otherwise the summary could wrap to more lines
    // than the height allows for.
    const double column = columnWidth(width, symbolSide(), showsPill() ? pillWidth() : 0);
    double text = QFontMetricsF(lineFont()).height();
    const QStringList held = heldBackLines(column);
    if (!held.isEmpty())
        text += kLineSpacing + double(held.size()) * QFontMetricsF(barCaptionFont()).lineSpacing();
    double content = std::max(text, symbolSide());
    if (showsPill())
        content = std::max<double>(content, kPillHeight);
    // A ready bar has content of at least the 32 point pill, so it is at least 32 + 16 = 48 high;
    // the minimum of 44 matters for bars without a pill.
    return std::max(kMinimumHeight, int(std::ceil(content + 2 * kPadding)));
}

QSize ApprovalBatchBar::sizeHint() const
{
    const double text = std::max(QFontMetricsF(lineFont()).horizontalAdvance(firstLine()),
                                 heldBackLine() ? QFontMetricsF(barCaptionFont()).horizontalAdvance(*heldBackLine()) : 0);
    // The reverse of `columnWidth()`: at this width the column is just as wide as the longer of
    // the two texts, so neither wraps nor elides.
    const double width = 2 * kPadding + symbolSide() + kSpacing + text + kSpacing + 4
                         + (showsPill() ? kSpacing + pillWidth() : 0);
    const int w = int(std::ceil(width));
    return {w, heightForWidth(w)};
}

QSize ApprovalBatchBar::minimumSizeHint() const
{
    // Leaves the text column 60 points beside the pill. All three gaps are counted even when there
    // is no pill, which then gives the column 68.
    const int w = int(std::ceil(2 * kPadding + symbolSide() + 3 * kSpacing + 4 + 60 + (showsPill() ? pillWidth() : 0)));
    return {w, kMinimumHeight};
}

void ApprovalBatchBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so the surface, symbol and text dim together.
    painter.setOpacity(m_opacity);
    const QRectF bounds(rect());
    QMCardPaint::paintSurface(painter, bounds, QMCardLevel::paper, kCorner, m_environment);

    const double side = symbolSide();
    const bool pill = showsPill();
    const double pillW = pill ? pillWidth() : 0;
    const double column = columnWidth(bounds.width(), side, pillW);
    const QFontMetricsF line(lineFont());
    const QFontMetricsF caption(barCaptionFont());
    const QStringList held = heldBackLines(column);
    double textHeight = line.height();
    if (!held.isEmpty())
        textHeight += kLineSpacing + double(held.size()) * caption.lineSpacing();

    painter.drawPixmap(QPointF(kPadding, (bounds.height() - side) / 2),
                       QMSymbols::pixmap(symbol(), symbolColour(), side, QMSymbols::pixelRatio(painter)));

    const double x = kPadding + side + kSpacing;
    double y = (bounds.height() - textHeight) / 2;
    painter.setFont(lineFont());
    painter.setPen(QMColor::ink.resolve());
    // A first line that fits comes back unchanged and equals the roll's text, so the roll paints
    // it with its digits moving. A shortened one differs and is drawn as still text.
    const QString first = line.elidedText(firstLine(), Qt::ElideRight, std::max(0.0, column));
    if (first == m_title->text())
        m_title->paint(painter, QRectF(x, y, column, line.height()), Qt::AlignLeft | Qt::AlignVCenter);
    else
        painter.drawText(QRectF(x, y, column, line.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         first);
    y += line.height() + kLineSpacing;
    painter.setFont(barCaptionFont());
    painter.setPen(QMColor::inkSecondary.resolve());
    for (const QString& text : held) {
        painter.drawText(QRectF(x, y, column, caption.lineSpacing()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        y += caption.lineSpacing();
    }

    if (pill) {
        // The pill is placed from the right edge, in the room that `columnWidth()` took off the
        // text.
        const QRectF capsule(bounds.right() - kPadding - pillW, (bounds.height() - kPillHeight) / 2, pillW,
                             kPillHeight);
        QPainterPath path;
        path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.fillPath(path, QMColor::success.resolve());
        painter.setFont(lineFont());
        painter.setPen(Qt::white);
        painter.drawText(capsule, Qt::AlignCenter | Qt::TextSingleLine, QStringLiteral("Approve"));
    }
    paintFocusRing(painter, kCorner);
}

void ApprovalBatchBar::hideEvent(QHideEvent* event)
{
    PaintedButton::hideEvent(event);
    // A fade cut off by hiding lands on the value its state calls for, so the bar does not come
    // back stuck at a half-way opacity.
    if (m_fade.state() == QAbstractAnimation::Running) {
        m_fade.stop();
        m_opacity = state() == State::nothingSafe ? kDimmedOpacity : 1.0;
    }
}

} // namespace quillmar::ui

#include "moc_ApprovalBatchBar.cpp"
