/*
 * Builds and paints the small widgets of the settings panel from colour and font tokens. The
 * widgets that carry text measure it in `sizeHint` and draw it in `paintEvent` with the same font
 * and paddings, so the two have to change together or the text is cut. Colours are resolved while
 * painting, so a repaint takes the colour the token gives at that moment. Symbol names go through
 * `drawableSymbol` on their way to the icon set, at construction in the card's header and at paint
 * time in the button and the badge.
 */
#include "QuillmarCompanion/Views/Settings/SettingsParts.h"

#include "QuillmarUI/Panels/PanelCard.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontMetricsF>
#include <QHash>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace quillmar::settingsviews {

namespace {

// Side of the drawn icon. HeaderSymbol is 2 larger, 18 by 18, which leaves a border of 1 around
// the icon drawn at (1, 1).
constexpr double kSymbolSide = 16;

QFont smallCaps(QFont font)
{
    font.setCapitalization(QFont::SmallCaps);
    return font;
}

// Keeps the name already swapped by `drawableSymbol`, so the lookup runs once per header and not
// at each paint. The colour is handled the other way: resolved in `paintEvent`, it follows the
// accent token from one repaint to the next.
class HeaderSymbol final : public QWidget {
public:
    HeaderSymbol(QString symbol, QWidget* parent) : QWidget(parent), m_symbol(drawableSymbol(symbol))
    {
        setFixedSize(int(kSymbolSide + 2), int(kSymbolSide + 2));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QPixmap icon = ui::QMSymbols::pixmap(m_symbol, ui::QMColor::accent.resolve(), kSymbolSide,
                                                   ui::QMSymbols::pixelRatio(painter));
        painter.drawPixmap(QPointF(1, 1), icon);
    }

private:
    QString m_symbol;
};

} // namespace

// The symbols this desktop's icon set lacks, drawn as the nearest it has.
QString drawableSymbol(const QString& name)
{
    // Built once, at the first call. No replacement is itself a name on the left, so passing a
    // name through twice gives the same as once: "clock" becomes "clock.fill", which then stays.
    // Keep that so when adding a pair, since the single lookup does not follow chains.
    static const QHash<QString, QString> substitutes{
        {QStringLiteral("stethoscope"), QStringLiteral("cpu")},
        {QStringLiteral("externaldrive"), QStringLiteral("cylinder.split.1x2")},
        {QStringLiteral("antenna.radiowaves.left.and.right"), QStringLiteral("globe")},
        {QStringLiteral("network"), QStringLiteral("globe")},
            {QStringLiteral("qrcode"), QStringLiteral("qrcode.viewfinder")},
        {QStringLiteral("clock"), QStringLiteral("clock.fill")},
        {QStringLiteral("person.3"), QStringLiteral("person.3.fill")},
            {QStringLiteral("bolt.horizontal"), QStringLiteral("bolt.horizontal.fill")},
        {QStringLiteral("ipad"), QStringLiteral("iphone")},
        {QStringLiteral("applewatch"), QStringLiteral("iphone")},
        {QStringLiteral("arrow.up.right.square"), QStringLiteral("square.and.arrow.up")},
        {QStringLiteral("antenna.radiowaves.left.and.right.slash"), QStringLiteral("bolt.slash.fill")},
        {QStringLiteral("cloud.fill"), QStringLiteral("cloud")},
        {QStringLiteral("envelope"), QStringLiteral("tray")},
        {QStringLiteral("safari"), QStringLiteral("globe")},
    };
    // A name without an entry comes back unchanged.
    return substitutes.value(name, name);
}

// Nests three layers: an outer layout without margins, the PanelCard that fills it, and a body
// whose column holds the header first. `setContent` appends to that column, so the content lands
// under the header.
SettingsCard::SettingsCard(ui::QMEnvironment& environment, const QString& title, const QString& systemImage,
                           QWidget* parent)
    : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new ui::PanelCard(environment);
    outer->addWidget(card);
    auto* body = new QWidget;
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(24, 24, 24, 24);
    m_column->setSpacing(16);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(new HeaderSymbol(systemImage, body), 0, Qt::AlignVCenter);
    // Shown verbatim: the title is never read as markup or a format.
    m_title = new ui::TokenLabel(title, ui::QMTypography::font(ui::QMType::sectionHeader), ui::QMColor::ink, body);
    m_title->setTextFormat(Qt::PlainText);
    header->addWidget(m_title, 1);
    m_column->addLayout(header);
    card->setContent(body);
    setAccessibleName(title);
}

// Swaps the content and leaves the header alone; null just empties the card. The new widget must
// not be the one already held, since that one is queued for deletion here.
void SettingsCard::setContent(QWidget* content)
{
    if (m_content) {
        // Detaching takes the old widget out of the column at once, while `deleteLater` keeps the
        // object alive until control is back in the event loop, so a handler running inside the
        // old content can make this call.
        m_content->hide();
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    m_content = content;
    if (content)
        m_column->addWidget(content);
}

// Being checkable, the base class flips the state on a click or the space bar and emits `toggled`.
// It emits it for a `setChecked` that changes the state too, so set the first state before
// connecting.
SwitchToggle::SwitchToggle(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(accessibleName);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchToggle::sizeHint() const
{
    return {38, 22};
}

void SwitchToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.45);
    // At the hinted 38 by 22 the track is 36 by 20 from (1, 1) with radius 10, which rounds its
    // ends to half circles. The knob is 20 - 4 = 16 across and keeps 2 clear of the track; its
    // left edge is at 3 when off and at 37 - 2 - 16 = 19 when on.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    QColor fill = isChecked() ? ui::QMColor::accent.resolve() : ui::QMColor::idle.resolve();
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ui::QMColor::accent.resolve(), 1.5));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
    }
}

// Not exclusive by itself: a click flips this segment, a checked one included, and leaves its
// siblings as they were. Whoever owns the segments has to keep exactly one checked.
PickerSegment::PickerSegment(const QString& title, QWidget* parent) : QAbstractButton(parent)
{
    setText(title);
    setCheckable(true);
    setAutoExclusive(false);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    setFont(ui::QMTypography::font(ui::QMType::body));
}

// Leaves 12 on either side of the title and 4 above and below. Rounding up keeps a fractional
// width from cutting the last letter: 41.3 wide gives 42 + 24 = 66.
QSize PickerSegment::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.horizontalAdvance(text()))) + 24, int(std::ceil(metrics.height())) + 8};
}

void PickerSegment::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Unchecked, no background is painted and what lies beneath shows through. The title is drawn
    // last, over both this fill and the focus ring.
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::QMColor::raisedPaper.resolve());
        painter.drawRoundedRect(box, 5, 5);
    }
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ui::QMColor::accent.resolve(), 1.5));
        painter.drawRoundedRect(box, 5, 5);
    }
    painter.setPen(ui::QMColor::ink.resolve());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// The accessible name starts as the text, so a button made with a symbol and an empty text needs a
// name set afterwards. `symbol` is kept as given and swapped by `drawableSymbol` when painted.
TextButton::TextButton(const QString& text, const ui::QMColorToken& colour, QFont font, bool prominent,
                       QString symbol, QWidget* parent)
    : QAbstractButton(parent), m_colour(colour), m_prominent(prominent), m_symbol(std::move(symbol))
{
    setText(text);
    setFont(font);
    setAccessibleName(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Overwrites the accessible name as well, so a name set by hand has to be set again after this
// call.
void TextButton::setLabel(const QString& text, const QString& symbol)
{
    setText(text);
    setAccessibleName(text);
    m_symbol = symbol;
    // The symbol changes after `setText` and counts in `sizeHint`. With a fixed size policy the
    // layout has to ask for the size anew, or the new label does not fit.
    updateGeometry();
    update();
}

// A symbol takes a slot as wide as the font is high, plus a gap of 4. With a height of 15 and a
// text 40 wide, a plain button with a symbol is 40 + 19 + 4 = 63 by 19, and a prominent one
// without a symbol is 40 + 28 = 68 by 25.
QSize TextButton::sizeHint() const
{
    const QFontMetricsF metrics(font());
    double width = metrics.horizontalAdvance(text());
    if (!m_symbol.isEmpty())
        width += metrics.height() + 4;
    const double padX = m_prominent ? 14 : 2;
    const double padY = m_prominent ? 5 : 2;
    return {int(std::ceil(width + 2 * padX)), int(std::ceil(metrics.height() + 2 * padY))};
}

void TextButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);
    const QColor colour = m_colour.resolve();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_prominent) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(isDown() ? colour.darker(115) : colour);
        painter.drawRoundedRect(box, 6, 6);
    }
    // A prominent button shows a press by darkening its fill and keeps white ink; a plain one
    // darkens the ink, which colours symbol and text alike.
    const QColor ink = m_prominent ? QColor(Qt::white) : (isDown() ? colour.darker(125) : colour);
    const QFontMetricsF metrics(font());
    const double padX = m_prominent ? 14 : 2;
    double x = padX;
    if (!m_symbol.isEmpty()) {
        // The icon is nine tenths of the font's height, yet the text moves on by the full height
        // plus 4, the slot `sizeHint` reserved. At a height of 20 the icon is 18 wide and the text
        // starts 24 after the icon's left edge.
        const double side = metrics.height() * 0.9;
        const QPixmap icon =
            ui::QMSymbols::pixmap(drawableSymbol(m_symbol), ink, side, ui::QMSymbols::pixelRatio(painter));
        painter.drawPixmap(QPointF(x, (height() - side) / 2), icon);
        x += metrics.height() + 4;
    }
    painter.setPen(ink);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ui::QMColor::accent.resolve(), 1.5));
        painter.drawRoundedRect(box, 6, 6);
    }
}

// The state is fixed for the badge's life; a changed state needs a new badge. The small-caps font
// becomes the widget's own, so `sizeHint` and `paintEvent` measure the same letters.
KeyBadge::KeyBadge(State state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setFont(smallCaps(ui::QMTypography::font(ui::QMType::statusWord)));
    setAccessibleName(text(state));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// `text`, `symbol` and `colour` share one shape: no default label, so a compiler's switch warning
// can point out a state added later, and `notSet` leaves the switch for the last return. A new
// state needs a case in all three, or it shows as not set.
QString KeyBadge::text(State state)
{
    switch (state) {
    case State::saved:
        return QStringLiteral("Saved");
    case State::fromShell:
        return QStringLiteral("From shell");
    case State::notSet:
        break;
    }
    return QStringLiteral("Not set");
}

QString KeyBadge::symbol(State state)
{
    switch (state) {
    case State::saved:
        return QStringLiteral("checkmark.seal.fill");
    case State::fromShell:
        return QStringLiteral("terminal");
    case State::notSet:
        break;
    }
    return QStringLiteral("circle.dashed");
}

ui::QMColorToken KeyBadge::colour(State state)
{
    switch (state) {
    case State::saved:
        return ui::QMColor::positive;
    case State::fromShell:
        return ui::QMColor::accent;
    case State::notSet:
        break;
    }
    return ui::QMColor::inkTertiary();
}

// With a height of 14 and a word 50 wide this gives 14 + 4 + 50 + 2 = 70 by 16. The height plus 4
// is also the offset at which `paintEvent` starts the word.
QSize KeyBadge::sizeHint() const
{
    const QFontMetricsF metrics(font());
    return {int(std::ceil(metrics.height() + 4 + metrics.horizontalAdvance(text(m_state)))) + 2,
            int(std::ceil(metrics.height())) + 2};
}

void KeyBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QColor ink = colour(m_state).resolve();
    const QFontMetricsF metrics(font());
    const double side = metrics.height() * 0.9;
    painter.drawPixmap(QPointF(0, (height() - side) / 2),
                       ui::QMSymbols::pixmap(drawableSymbol(symbol(m_state)), ink, side, ui::QMSymbols::pixelRatio(painter)));
    painter.setPen(ink);
    painter.drawText(QRectF(metrics.height() + 4, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                     text(m_state));
}

} // namespace quillmar::settingsviews

#include "moc_SettingsParts.cpp"
