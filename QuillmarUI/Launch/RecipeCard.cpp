/*
 * Paints a worker recipe as a pressable card and runs the given action when it is clicked. The
 * height is computed from the width, and paintEvent walks through the same fonts, gaps and line
 * wrapping, so the measuring methods and the painting have to change together. The card's surface
 * and text shadows go through m_shell, whose ink sets most of the colours. Busy state, visibility
 * and the reduced-motion setting meet in updateSpinner, which the show and hide events and setBusy
 * call. A toolchain problem replaces the tagline, the hint and the tooltip.
 */
#include "QuillmarUI/Launch/RecipeCard.h"

#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Surfaces/QMPressable.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace quillmar::ui {

namespace {

constexpr double kCorner = 12;
constexpr int kTextGap = 2;
constexpr int kChipGap = 4;
constexpr int kChipSpacing = 2;
constexpr int kChipPaddingX = 4;
constexpr int kChipPaddingY = 3;
constexpr int kRecipeCardWidth = 230;
constexpr double kPlusSize = 20;
constexpr double kSpinnerSize = 16;
constexpr int kSpinnerMilliseconds = 1000;
constexpr int kTaglineLines = 2;

QFont roleFont() { return QMTypography::font(QMType::workerName); }
QFont recipeCaptionFont() { return QMTypography::font(QMType::metadata); }

// Rounds the caption height up before adding the padding: a caption 15.2 high gives 16 + 6 = 22.
int chipHeight()
{
    return int(std::ceil(QFontMetricsF(recipeCaptionFont()).height())) + 2 * kChipPaddingY;
}

} // namespace

// The plain form: delegates with neither art nor an accent of its own.
RecipeCard::RecipeCard(QMEnvironment& environment, WorkerRecipe recipe, bool isBusy, std::function<void()> action,
                       QWidget* parent)
    : RecipeCard(environment, std::move(recipe), isBusy, std::nullopt, std::nullopt, std::move(action), parent)
{
}

RecipeCard::RecipeCard(QMEnvironment& environment, WorkerRecipe recipe, bool isBusy, std::optional<QImage> creativeArt,
                       std::optional<QString> creativeAccentHex, std::function<void()> action, QWidget* parent)
    : ChoiceButton(environment, parent), m_recipe(std::move(recipe)), m_busy(isBusy), m_spinner(this),
      m_shell(new CreativeCardShell(environment, this, std::move(creativeAccentHex), std::move(creativeArt), kCorner,
                                    QMColor::hairline.resolve())),
      m_creativePress(creativeOrPressableButtonStyle(this))
{
    // A recipe is an action, not a choice, so the card is never checked and isn't announced as
    // checkable.
    setCheckable(false);
    setText(m_recipe.role);
    // The recipe parameter has been moved from by now, so the body reads m_recipe.
    setAccessibleName(accessibleLabel(m_recipe));
    setAccessibleDescription(accessibleHint(m_recipe));
    // A problem changes only the texts: the card isn't disabled, and a click still runs the
    // action.
    if (const std::optional<QString> problem = m_recipe.toolchainProblem())
        setToolTip(*problem);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag a layout wouldn't ask heightForWidth, and a tagline that wraps in a narrow
    // column would not get its second line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The action may be empty, in which case a click does nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    // One turn a second, repeated until stopped. It isn't started here even for a busy card, since
    // the card isn't visible yet; showEvent does that.
    m_spinner.setStartValue(0.0);
    m_spinner.setEndValue(360.0);
    m_spinner.setDuration(kSpinnerMilliseconds);
    m_spinner.setLoopCount(-1);
    connect(&m_spinner, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

QString RecipeCard::accessibleLabel(const WorkerRecipe& recipe)
{
    // Lists everything in inside, including the items that the painted card folds into its
    // overflow count.
    return recipe.role + u". " + recipe.tagline + u". Includes " + recipe.inside.join(QStringLiteral(", ")) + u".";
}

QString RecipeCard::accessibleHint(const WorkerRecipe& recipe)
{
    if (const std::optional<QString> problem = recipe.toolchainProblem())
        return *problem;
    return u"Starts a sandboxed " + recipe.role + u" worker";
}

QString RecipeCard::shownTagline(const WorkerRecipe& recipe)
{
    // Keeps the part before the first colon and space: "Tool missing: install it first" becomes
    // "Tool missing". A problem without that separator is shown whole, and the full text remains
    // in the tooltip and the hint.
    if (const std::optional<QString> problem = recipe.toolchainProblem())
        return problem->section(QStringLiteral(": "), 0, 0);
    return recipe.tagline;
}

void RecipeCard::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    // The update that follows is still needed when the animation doesn't run, as with reduced
    // motion, because the plus sign and the arc have to change places.
    updateSpinner();
    update();
}

QStringList RecipeCard::chips() const
{
    return m_recipe.inside.mid(0, kChipsShown);
}

QString RecipeCard::overflowText() const
{
    if (m_recipe.inside.size() <= kChipsShown)
        return {};
    // Two items more than kChipsShown give "+2".
    return u"+" + QString::number(m_recipe.inside.size() - kChipsShown);
}

int RecipeCard::taglineHeight(int textWidth) const
{
    // The width is kept at 1 or more because a very narrow card would pass a negative one. At
    // least one line is counted, so an empty tagline still takes up a row.
    const QStringList lines = wrappedLines(shownTagline(m_recipe), recipeCaptionFont(), std::max(1, textWidth), kTaglineLines);
    return int(std::ceil(QFontMetricsF(recipeCaptionFont()).height() * std::max<qsizetype>(1, lines.size())));
}

int RecipeCard::naturalContentHeight(int textWidth) const
{
    const int role = int(std::ceil(QFontMetricsF(roleFont()).height()));
    // Adds the parts in the order they are painted. The role counts at its full font height even
    // where paintEvent shrinks it, which makes the height independent of that scaling.
    return kPlate + kRowSpacing + role + kTextGap + taglineHeight(textWidth) + kRowSpacing + kChipGap + chipHeight();
}

int RecipeCard::heightForWidth(int width) const
{
    // Padding comes off the width before the text is wrapped and is added back around the height.
    // The minimum applies to the content alone; any spare height ends up between the tagline and
    // the chips, which are anchored to the bottom.
    return std::max(kMinimumContentHeight, naturalContentHeight(width - 2 * kPadding)) + 2 * kPadding;
}

QSize RecipeCard::sizeHint() const
{
    return {kRecipeCardWidth, heightForWidth(kRecipeCardWidth)};
}

QSize RecipeCard::minimumSizeHint() const
{
    return {2 * kPadding + kPlate, heightForWidth(2 * kPadding + kPlate)};
}

void RecipeCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Has to precede all drawing to cover the whole card, and is skipped when m_creativePress
    // exists. The card draws its own surface and ring instead of calling paintFace.
    if (!m_creativePress)
        pressable()->apply(painter);
    const QRectF card = QRectF(rect());
    m_shell->paint(painter, card, [&](QPainter& clean) {
        QMCardPaint::paintSurface(clean, card, QMCardLevel::paper, kCorner, m_environment);
    });
    const QRectF inner = card.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const qreal dpr = QMSymbols::pixelRatio(painter);
    const QMCreativeInk ink = m_shell->ink();
    const QColor accent = QMCreativeInks::accent(ink, QMColor::accent.resolve());

    // The symbol plate, and the plus sign or the spinner.
    const QColor plate = QMCreativeInks::accentFill(ink, QMColor::accent.resolve());
    const QRectF plateRect(inner.left(), inner.top(), kPlate, kPlate);
    painter.setPen(Qt::NoPen);
    painter.setBrush(plate);
    painter.drawPath(QMCardPaint::shape(plateRect, kPlateCorner));
    painter.drawPixmap(plateRect.center() - QPointF(kSymbolSize / 2, kSymbolSize / 2),
                       QMSymbols::pixmap(m_recipe.symbol, accent, kSymbolSize, dpr));
    if (m_busy) {
        // The 16-wide spinner sits 2 lower than the 20-wide plus sign, which centres both at the
        // same height.
        const QRectF spin(inner.right() - kSpinnerSize, inner.top() + 2, kSpinnerSize, kSpinnerSize);
        painter.setPen(QPen(QMColor::inkSecondary.resolve(), 2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // QPainter measures arcs in sixteenths of a degree, counter-clockwise when positive, so
        // the minus sign turns the arc clockwise: 90 degrees becomes -1440. The span of 270 * 16
        // leaves a quarter open.
        const int start = int(-m_spinner.currentValue().toDouble() * 16);
        painter.drawArc(spin.adjusted(1, 1, -1, -1), start, 270 * 16);
    } else {
        painter.drawPixmap(QPointF(inner.right() - kPlusSize, inner.top()),
                           QMSymbols::pixmap(QStringLiteral("plus.circle.fill"), accent, kPlusSize, dpr));
    }

    // Role and tagline.
    double y = inner.top() + kPlate + kRowSpacing;
    QFont role = roleFont();
    // Kept beside the shrunk font because the row's height and the step below it use the full
    // size, as naturalContentHeight does.
    const QFontMetricsF fullRole(role);
    const double natural = fullRole.horizontalAdvance(m_recipe.role);
    if (natural > inner.width() && natural > 0) {
        // A role 200 wide in a space of 190 scales by 0.95. Pixel sizes are rounded down so that
        // rounding doesn't widen the text again, and what is still too wide at the smallest scale
        // is elided.
        const double scale = std::max(kSmallestRoleScale, inner.width() / natural);
        if (role.pixelSize() > 0)
            role.setPixelSize(std::max(1, int(std::floor(role.pixelSize() * scale))));
        else
            role.setPointSizeF(role.pointSizeF() * scale);
    }
    const QFontMetricsF roleMetrics(role);
    painter.setFont(role);
    // Over the art at rest the texts carry the dress's shadow.
    const QString shownRole = roleMetrics.elidedText(m_recipe.role, Qt::ElideRight, inner.width());
    const QRectF roleRect(inner.left(), y, inner.width(), fullRole.height());
    m_shell->drawShadowed(painter, [&](QPainter& text, const std::optional<QColor>& shadow) {
        // The pen is chosen inside the callback because the shell may pass a shadow colour to draw
        // in; without one the text takes its ink colour.
        text.setPen(shadow.value_or(QMCreativeInks::primary(ink)));
        text.drawText(roleRect, Qt::AlignLeft | Qt::AlignVCenter, shownRole);
    });
    y += std::ceil(fullRole.height()) + kTextGap;
    const QFont caption = recipeCaptionFont();
    const QFontMetricsF captionMetrics(caption);
    painter.setFont(caption);
    painter.setPen(QMCreativeInks::secondary(ink));
    // Wraps with the same text, font and line limit as taglineHeight; if they differed, the lines
    // could run into the chips.
    for (const QString& line : wrappedLines(shownTagline(m_recipe), caption, inner.width(), kTaglineLines)) {
        const QRectF lineRect(inner.left(), y, inner.width(), captionMetrics.height());
        m_shell->drawShadowed(painter, [&](QPainter& text, const std::optional<QColor>& shadow) {
            text.setPen(shadow.value_or(QMCreativeInks::secondary(ink)));
            text.drawText(lineRect, Qt::AlignLeft | Qt::AlignTop, line);
        });
        y += captionMetrics.height();
    }

    // The chips sit at the bottom.
    const double chipTop = inner.bottom() - chipHeight();
    double x = inner.left();
    for (const QString& chip : chips()) {
        // The last chip takes what room is left. With 30 remaining, a text 40 wide wants 48, gets
        // 30 and is elided to 22. x then lies past the right edge, so the next width comes out
        // negative and the loop ends.
        const double width = std::min(inner.right() - x, captionMetrics.horizontalAdvance(chip) + 2 * kChipPaddingX);
        if (width <= 2 * kChipPaddingX)
            break;
        const QRectF pill(x, chipTop, width, chipHeight());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QMCreativeInks::isStandard(ink) ? QMColor::surface.resolve()
                                                         : QMCreativeInks::accentFill(ink, Qt::white));
        painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        painter.setPen(QMCreativeInks::secondary(ink));
        painter.drawText(pill.adjusted(kChipPaddingX, 0, -kChipPaddingX, 0), Qt::AlignCenter,
                         captionMetrics.elidedText(chip, Qt::ElideRight, width - 2 * kChipPaddingX));
        x += width + kChipSpacing;
    }
    if (const QString overflow = overflowText(); !overflow.isEmpty()) {
        painter.setPen(QMCreativeInks::tertiary(ink));
        // x may already be beyond the edge after a chip that filled the row, so the width is held
        // at zero or more.
        painter.drawText(QRectF(x, chipTop, std::max(0.0, inner.right() - x), chipHeight()),
                         Qt::AlignLeft | Qt::AlignVCenter, overflow);
    }

    if (showsFocusRing()) {
        painter.setPen(QPen(QMColor::accent.resolve(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(QMCardPaint::shape(card.adjusted(1, 1, -1, -1), kCorner - 1));
    }
}

void RecipeCard::updateSpinner()
{
    // All three conditions are read afresh at each call. An invisible card doesn't keep a timer
    // running, and with reduced motion a busy card shows a still arc.
    const bool spin = m_busy && isVisible() && !m_environment.reduceMotion();
    if (spin && m_spinner.state() != QAbstractAnimation::Running)
        m_spinner.start();
    else if (!spin)
        m_spinner.stop();
}

void RecipeCard::showEvent(QShowEvent* event)
{
    ChoiceButton::showEvent(event);
    // isVisible is already true during a show event, so a card made busy while hidden starts
    // spinning here.
    updateSpinner();
}

void RecipeCard::hideEvent(QHideEvent* event)
{
    ChoiceButton::hideEvent(event);
    // When the program hides the card, isVisible is already false at this point, and the animation
    // stops.
    updateSpinner();
}

} // namespace quillmar::ui

#include "moc_RecipeCard.cpp"
