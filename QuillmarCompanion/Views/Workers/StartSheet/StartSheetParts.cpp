/*
 * Draws the sheet's cards by hand on top of `ui::ChoiceButton`. A setter stores the data, renews
 * the accessible name and asks for a repaint, and `paintEvent` then draws from that stored data.
 * The heights given to the layout repeat the arithmetic of the painting, from the same constants
 * and fonts, so a change of spacing, font or symbol size in one has to be made in the other or
 * text is cut off.
 */
#include "QuillmarCompanion/Views/Workers/StartSheet/StartSheetParts.h"

#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheetModel.h"

#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Surfaces/QMPressable.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace quillmar::workerviews {

namespace {

constexpr int kRowSpacing = 8;
constexpr int kTextGap = 2;
constexpr double kJobSymbol = 18;
constexpr double kPlacementSymbol = 15;
constexpr double kCheckmark = 12;
constexpr double kKeySymbol = 14;
constexpr double kChevron = 10;

QFont bodyMedium()
{
    QFont font = ui::QMTypography::font(ui::QMType::body);
    font.setWeight(QFont::Medium);
    return font;
}

QFont caption() { return ui::QMTypography::font(ui::QMType::metadata); }

// Rounded up because layouts count whole pixels: a font 16.2 high takes 17.
int lineHeight(const QFont& font) { return int(std::ceil(QFontMetricsF(font).height())); }

// The height the text takes when wrapped at `width`. The box is 100000 high so that only the width
// limits the text, and the floor of 1 keeps the rectangle valid for a card narrower than its own
// paddings.
int wrappedHeight(const QString& text, const QFont& font, double width)
{
    const QRectF bounds = QFontMetricsF(font).boundingRect(QRectF(0, 0, std::max(1.0, width), 100000),
                                                           Qt::TextWordWrap | Qt::AlignLeft, text);
    return int(std::ceil(bounds.height()));
}

QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

} // namespace

JobCard::JobCard(ui::QMEnvironment& environment, QWidget* parent) : ChoiceButton(environment, parent)
{
    // A press opens the catalogue and chooses nothing by itself, so the button keeps no checked
    // state.
    setCheckable(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void JobCard::setRecipe(const WorkerRecipe& recipe)
{
    m_recipe = recipe;
    // The painting takes its words from `m_recipe`; this text and the accessible name serve
    // whatever asks the button itself.
    setText(recipe.role);
    setAccessibleName(u"Job: " + recipe.role + u". " + recipe.tagline + u". Opens the catalog.");
    update();
}

QSize JobCard::sizeHint() const
{
    // The plate sets the least height, 38 + 2 * 8 = 54; the two lines count only once they are
    // taller than the plate.
    const int texts = lineHeight(bodyMedium()) + kTextGap + lineHeight(caption());
    return {400, std::max(kPlate, texts) + 2 * kPadding};
}

void JobCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintFace(painter);
    const QRectF inner = QRectF(rect()).adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const QColor accent = ui::QMColor::accent.resolve();
    const QRectF plate(inner.left(), inner.center().y() - kPlate / 2.0, kPlate, kPlate);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(accent, 0.14));
    painter.drawPath(ui::QMCardPaint::shape(plate, 10));
    painter.drawPixmap(plate.center() - QPointF(kJobSymbol / 2, kJobSymbol / 2),
                       ui::QMSymbols::pixmap(m_recipe.symbol, accent, kJobSymbol, ui::QMSymbols::pixelRatio(painter)));

    const QFont change = caption();
    const QFontMetricsF changeMetrics(change);
    const QString changeText = QStringLiteral("Change");
    // Measured before the texts are placed, because the role and the tagline get only the width
    // that "Change" leaves them.
    const double changeWidth = changeMetrics.horizontalAdvance(changeText);
    painter.setFont(change);
    painter.setPen(accent);
    painter.drawText(QRectF(inner.right() - changeWidth, inner.top(), changeWidth, inner.height()),
                     Qt::AlignRight | Qt::AlignVCenter, changeText);

    const double left = plate.right() + kRowSpacing;
    // On a card 400 wide the inside runs from 8 to 392 and the plate ends at 46, so the texts
    // begin at 54. With "Change" 40 wide they get 392 - 40 - 8 - 54 = 290, and longer ones are
    // elided.
    const double width = std::max(1.0, inner.right() - changeWidth - kRowSpacing - left);
    const QFont role = bodyMedium();
    const QFontMetricsF roleMetrics(role);
    const QFontMetricsF taglineMetrics(change);
    const double block = roleMetrics.height() + kTextGap + taglineMetrics.height();
    double y = inner.center().y() - block / 2;
    painter.setFont(role);
    painter.setPen(ui::QMColor::ink.resolve());
    painter.drawText(QRectF(left, y, width, roleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     roleMetrics.elidedText(m_recipe.role, Qt::ElideRight, width));
    y += roleMetrics.height() + kTextGap;
    painter.setFont(change);
    painter.setPen(ui::QMColor::inkSecondary.resolve());
    painter.drawText(QRectF(left, y, width, taglineMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     taglineMetrics.elidedText(m_recipe.tagline, Qt::ElideRight, width));
}

PlacementCard::PlacementCard(ui::QMEnvironment& environment, WorkerPlacement placement, QWidget* parent)
    : ChoiceButton(environment, parent), m_placement(placement)
{
    // The description wraps, so the height depends on the width the layout gives; without this
    // flag on the policy the layout would not ask `heightForWidth`.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Gives the card its title, description and accessible name before the first real offer
    // arrives: not blocked, not current, with the default engine name.
    setOffer({placement, std::nullopt}, false, PlacementFacts{}.dockerEngineName);
}

void PlacementCard::setOffer(const PlacementOffer& offer, bool current, const QString& dockerName)
{
    // The blocker and the engine name are stored first, because `title()`, `description()` and
    // `isBlocked()` below read them.
    m_blocker = offer.blocker;
    m_dockerName = dockerName;
    setText(title());
    setEnabled(!isBlocked());
    setSelected(current && !isBlocked());
    setAccessibleName(title() + u", " + description());
    // A new description may wrap to another number of lines, so the layout has to ask for the
    // height again.
    updateGeometry();
    update();
}

QString PlacementCard::title() const
{
    return StartWorkerSheetModel::placementTitle(m_placement, m_dockerName);
}

QString PlacementCard::description() const
{
    // The blocker's sentence takes the place of the usual description, so the measured height, the
    // painted text and the accessible name all follow it.
    if (m_blocker)
        return StartWorkerSheetModel::blockerText(*m_blocker, m_placement, m_dockerName);
    return StartWorkerSheetModel::placementDescription(m_placement);
}

// What the symbol, the gaps and the checkmark leave for text: 400 - 16 - 22 - 16 - 12 = 334. The
// checkmark's place is kept even when the card is not selected, so picking a card does not wrap
// its text anew.
double PlacementCard::textWidth(double width) const
{
    return std::max(1.0, width - 2 * kPadding - kSymbolFrame - 2 * kRowSpacing - kCheckmark);
}

int PlacementCard::heightForWidth(int width) const
{
    const int texts = lineHeight(bodyMedium()) + kTextGap + wrappedHeight(description(), caption(), textWidth(width));
    return std::max(kSymbolFrame, texts) + 2 * kPadding;
}

QSize PlacementCard::sizeHint() const
{
    return {400, heightForWidth(400)};
}

void PlacementCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Set before the face is painted, so a blocked card fades as a whole and not only its text.
    painter.setOpacity(opacity());
    paintFace(painter);
    const bool selected = isSelected();
    const QRectF inner = QRectF(rect()).adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const QColor symbolInk = selected ? ui::QMColor::accent.resolve() : ui::QMColor::inkSecondary.resolve();
    const qreal dpr = ui::QMSymbols::pixelRatio(painter);
    painter.drawPixmap(QPointF(inner.left() + (kSymbolFrame - kPlacementSymbol) / 2, inner.center().y() - kPlacementSymbol / 2),
                       ui::QMSymbols::pixmap(StartWorkerSheetModel::placementSymbol(m_placement), symbolInk,
                                             kPlacementSymbol, dpr));
    const double left = inner.left() + kSymbolFrame + kRowSpacing;
    // The same width `heightForWidth` wraps at, so the lines break where they were measured.
    const double width = textWidth(this->width());
    // This local hides the method of the same name, which is why the words are fetched as
    // `PlacementCard::title()` below.
    const QFont title = bodyMedium();
    const QFontMetricsF titleMetrics(title);
    const int descriptionHeight = wrappedHeight(description(), caption(), width);
    const double block = titleMetrics.height() + kTextGap + descriptionHeight;
    double y = inner.center().y() - block / 2;
    painter.setFont(title);
    painter.setPen(ui::QMColor::ink.resolve());
    painter.drawText(QRectF(left, y, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     PlacementCard::title());
    y += titleMetrics.height() + kTextGap;
    painter.setFont(caption());
    painter.setPen(isBlocked() ? ui::QMColor::attention.resolve() : ui::QMColor::inkSecondary.resolve());
    painter.drawText(QRectF(left, y, width, descriptionHeight), Qt::TextWordWrap | Qt::AlignLeft, description());
    if (selected) {
        painter.drawPixmap(QPointF(inner.right() - kCheckmark, inner.center().y() - kCheckmark / 2),
                           ui::QMSymbols::pixmap(QStringLiteral("checkmark"), ui::QMColor::accent.resolve(), kCheckmark, dpr));
    }
}

KeyCallout::KeyCallout(ui::QMEnvironment& environment, QWidget* parent) : ChoiceButton(environment, parent)
{
    // The callout is a way to Settings, not a choice, so it holds no checked state.
    setCheckable(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void KeyCallout::setLabel(const QString& label)
{
    // Stored first: `title()` builds its sentence from it, for example "No API key saved" for the
    // label "API key".
    m_label = label;
    setText(title());
    setAccessibleName(title() + u". " + detail());
    updateGeometry();
    update();
}

QString KeyCallout::title() const
{
    return u"No " + m_label + u" saved";
}

QString KeyCallout::detail()
{
    return QStringLiteral("Add it in Settings › Agent API keys and this worker gets it automatically.");
}

int KeyCallout::heightForWidth(int width) const
{
    // At 400 wide the sentence gets 400 - 16 - 14 - 10 - 16 = 344. The title counts as a single
    // line in the height because the painting elides it and does not wrap it.
    const double text = width - 2 * kPadding - kKeySymbol - kChevron - 2 * kRowSpacing;
    return lineHeight(caption()) + kTextGap + wrappedHeight(detail(), caption(), text) + 2 * kPadding;
}

QSize KeyCallout::sizeHint() const
{
    return {400, heightForWidth(400)};
}

void KeyCallout::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Applied before anything is drawn, so what it sets on the painter holds for the whole
    // callout.
    pressable()->apply(painter);
    const QRectF box = QRectF(rect());
    const QColor caution = ui::QMColor::caution.resolve();
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(caution, 0.12));
    painter.drawPath(ui::QMCardPaint::shape(box, ui::ChoiceTile::kCorner));
    const QRectF inner = box.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const qreal dpr = ui::QMSymbols::pixelRatio(painter);
    painter.drawPixmap(QPointF(inner.left(), inner.center().y() - kKeySymbol / 2),
                       ui::QMSymbols::pixmap(QStringLiteral("key.horizontal.fill"), caution, kKeySymbol, dpr));
    painter.drawPixmap(QPointF(inner.right() - kChevron, inner.center().y() - kChevron / 2),
                       ui::QMSymbols::pixmap(QStringLiteral("chevron.right"), ui::QMColor::inkTertiary().resolve(),
                                             kChevron, dpr));
    const double left = inner.left() + kKeySymbol + kRowSpacing;
    const double width = std::max(1.0, inner.right() - kChevron - kRowSpacing - left);
    const QFont font = caption();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(ui::QMColor::ink.resolve());
    painter.drawText(QRectF(left, inner.top(), width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(title(), Qt::ElideRight, width));
    painter.setPen(ui::QMColor::inkSecondary.resolve());
    painter.drawText(QRectF(left, inner.top() + metrics.height() + kTextGap, width, inner.height()),
                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, detail());
    // `paintFace` is not called here, so the callout draws its own ring. A pen 2 wide reaches 1 to
    // each side of its path; pulling the box and its corner in by 1 keeps the ring inside the
    // widget.
    if (showsFocusRing()) {
        painter.setPen(QPen(ui::QMColor::accent.resolve(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(ui::QMCardPaint::shape(box.adjusted(1, 1, -1, -1), ui::ChoiceTile::kCorner - 1));
    }
}

} // namespace quillmar::workerviews

#include "moc_StartSheetParts.cpp"
