/*
 * Supplies the text helpers and small painted widgets the runtime views are built from. The
 * helpers count, mask and flatten strings, or wrap them in labels that never read markup. The
 * button and the spinner paint themselves from their current state, so their setters and show or
 * hide events only change that state and ask for a repaint. Colour tokens are resolved inside each
 * paint rather than stored as fixed colours. Motion settings come from the environment handed to
 * the spinner, which must outlive it.
 */
#include "QuillmarCompanion/Views/Runtimes/RuntimeViewParts.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"
#include "QuillmarUI/Components/SymbolMark.h"

#include "models/Coding/Text.h"

#include <unicode/ubrk.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <memory>

namespace quillmar::runtimeviews {

namespace {

// Lets unique_ptr close the ICU iterator on every return path, including the fallback one.
struct BreakIteratorClose {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

constexpr int kSymbolSide = 14;

} // namespace

qsizetype graphemeCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    // ICU calls do nothing when handed a status that already holds a failure, so it has to start
    // as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UBreakIterator, BreakIteratorClose> iterator(
        ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status));
    // Without ICU's iterator the records' own count stands in.
    if (U_FAILURE(status) || !iterator)
        return text::characterCount(text);
    // The iterator starts at boundary 0 and each ubrk_next gives the end of one more cluster, so
    // the number of steps is the number of clusters. For "e", a combining acute and "x" the
    // boundaries are 2 and 3, giving 2 although the string holds three UTF-16 units.
    qsizetype count = 0;
    for (int32_t at = ubrk_next(iterator.get()); at != UBRK_DONE; at = ubrk_next(iterator.get()))
        ++count;
    return count;
}

QString maskedSecret(const QString& value)
{
    // One bullet per visible character, not per UTF-16 unit, and at most kMaskLimit of them;
    // beyond that the mask no longer tells the length. An empty value gives an empty mask.
    return QString(std::min(graphemeCount(value), kMaskLimit), QChar(0x2022));
}

QString connectionSnippet(const QString& endpoint, const QString& token)
{
    return QStringList{
        QStringLiteral("import { QuillmarRuntime } from \"@quillmar/runtime\";"),
        QString(),
        QStringLiteral("await QuillmarRuntime.connect({"),
        u"  url: \"" + endpoint + u"\",",
        u"  token: \"" + token + u"\",",
        QStringLiteral("});"),
    }.join(u'\n');
}

QString plainLine(const QString& text)
{
    QString out = text::withVisibleMarks(text);
    // Runs after the marking step so that any newline left by it becomes the visible U+240A sign:
    // "a\nb" ends up as one line.
    out.replace(u'\n', QChar(0x240A));
    return out;
}

ui::TokenLabel* plainTextLabel(const QString& text, ui::QMType role, const ui::QMColorToken& colour, QWidget* parent)
{
    auto* label = new ui::TokenLabel(text, ui::QMTypography::font(role), colour, parent);
    // QLabel's default format guesses whether text is rich; fixing it to plain shows a string such
    // as "<b>x</b>" literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// --- CapsuleButton

CapsuleButton::CapsuleButton(const QString& title, const ui::QMColorToken& colour, Style style, Size size,
                             QString symbol, QWidget* parent)
    : QAbstractButton(parent), m_colour(colour), m_style(style), m_size(size), m_symbol(std::move(symbol))
{
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

void CapsuleButton::setTitle(const QString& title, QString symbol)
{
    setText(title);
    setAccessibleName(title);
    m_symbol = std::move(symbol);
    // The size hint depends on both title and symbol, so the layout has to ask for it again; a
    // repaint alone would keep the old width.
    updateGeometry();
    update();
}

void CapsuleButton::setBusy(bool busy)
{
    // Busy changes only what is painted: the size hint stays the same, so the layout doesn't jump,
    // and clicks are still accepted unless the caller also disables the button.
    if (m_busy == busy)
        return;
    m_busy = busy;
    update();
}

// Shared by sizeHint and paintEvent, so the measured text and the painted text agree.
QFont CapsuleButton::titleFont() const
{
    QFont font = ui::QMTypography::font(m_size == Size::small ? ui::QMType::messagePreview : ui::QMType::eventRow);
    font.setWeight(QFont::Medium);
    return font;
}

QSize CapsuleButton::sizeHint() const
{
    const QFontMetrics metrics(titleFont());
    const int horizontal = m_size == Size::small ? 8 : 12;
    const int vertical = m_size == Size::small ? 3 : 5;
    // A small button with a 40 px title and a symbol asks for 40 + 14 + 4 + 2 * 8 = 74 px.
    int width = metrics.horizontalAdvance(text());
    if (!m_symbol.isEmpty())
        width += kSymbolSide + 4;
    return {width + 2 * horizontal, metrics.height() + 2 * vertical};
}

void CapsuleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);
    const QColor colour = m_colour.resolve();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2;
    QColor ink = colour;
    if (m_style == Style::prominent) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(box, radius, radius);
        ink = Qt::white;
    } else {
        QColor fill = colour;
        fill.setAlphaF(isDown() ? 0.22 : 0.12);
        painter.setBrush(fill);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(box, radius, radius);
    }
    // The ring sits 1 px inside the capsule, and its radius shrinks by the same 1 px to stay
    // parallel to the edge.
    if (hasFocus()) {
        QPen ring(ui::QMColor::accent.resolve(), 1.5);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    if (m_busy) {
        // The spinner's still frame: three quarters of a ring.
        const double side = std::min(box.height() - 6, 14.0);
        const QRectF arc(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
        painter.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // Angles are in sixteenths of a degree, counted anticlockwise from three o'clock: this
        // starts at twelve and sweeps clockwise to nine. Returning next leaves out the symbol and
        // title.
        painter.drawArc(arc, 90 * 16, -270 * 16);
        return;
    }
    const QFont font = titleFont();
    const QFontMetrics metrics(font);
    // Must add up the same way as in sizeHint. At the 74 px of a small button with a 40 px title
    // and a symbol, the content is 58 px wide and starts at 37 - 29 = 8, exactly the horizontal
    // padding.
    int width = metrics.horizontalAdvance(text());
    if (!m_symbol.isEmpty())
        width += kSymbolSide + 4;
    double x = box.center().x() - width / 2.0;
    if (!m_symbol.isEmpty()) {
        const QPixmap icon = ui::QMSymbols::pixmap(m_symbol, ink, kSymbolSide,
                                                   ui::QMSymbols::pixelRatio(painter));
        painter.drawPixmap(QPointF(x, box.center().y() - kSymbolSide / 2.0), icon);
        x += kSymbolSide + 4;
    }
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// --- Spinner

Spinner::Spinner(ui::QMEnvironment& environment, int side, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_side(side)
{
    setFixedSize(side, side);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(360.0);
    // Loops without end; only hideEvent stops it.
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void Spinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The motion settings are read at each show, so a change made while the spinner is visible
    // counts from the next show. With no duration or with reduced motion the animation isn't
    // started.
    const int duration = m_environment.milliseconds(1.0);
    if (duration > 0 && !m_environment.reduceMotion()) {
        m_turn.setDuration(duration);
        m_turn.start();
    }
}

void Spinner::hideEvent(QHideEvent* event)
{
    // Stops the value changes, and with them the repaint requests, while nothing can be seen.
    m_turn.stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A spinner that isn't running draws the still frame at angle 0. Subtracting the angle from 90
    // below turns the arc clockwise: at 90 degrees it starts at three o'clock.
    const double angle = m_turn.state() == QAbstractAnimation::Running ? m_turn.currentValue().toDouble() : 0;
    const QRectF arc = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.setPen(QPen(ui::QMColor::inkTertiary().resolve(), 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(arc, int((90 - angle) * 16), -270 * 16);
}

// --- SectionHeader

SectionHeader::SectionHeader(const QString& title, const QString& symbol, const QString& subtitle, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new ui::SymbolMark(symbol, 16, ui::QMColor::ink, 0, this), 0, Qt::AlignVCenter);
    row->addWidget(new ui::TokenLabel(title, ui::QMTypography::font(ui::QMType::sectionHeader), ui::QMColor::ink, this));
    m_subtitle = new ui::TokenLabel(QString(), ui::QMTypography::font(ui::QMType::statusWord), ui::QMColor::inkTertiary(),
                                    this);
    m_subtitle->setTextFormat(Qt::PlainText);
    row->addWidget(m_subtitle, 0, Qt::AlignBaseline);
    row->addStretch(1);
    setAccessibleName(title);
    // Goes through the setter so that the shown text, the accessible name and the description are
    // filled together.
    setSubtitle(subtitle);
}

void SectionHeader::setSubtitle(const QString& subtitle)
{
    // The label shows the form displayText makes for this type role, which may differ from the
    // subtitle passed in; the accessible name keeps the original wording.
    m_subtitle->setText(ui::QMTypography::displayText(ui::QMType::statusWord, subtitle));
    m_subtitle->setAccessibleName(subtitle);
    setAccessibleDescription(subtitle);
}

QString SectionHeader::subtitle() const
{
    // Reads the accessible name because that is where setSubtitle keeps the unaltered string, so
    // nothing else should overwrite it.
    return m_subtitle->accessibleName();
}

// --- SurfacePlate

SurfacePlate::SurfacePlate(QWidget* parent) : QWidget(parent) {}

void SurfacePlate::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::QMColor::surface.resolve());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

} // namespace quillmar::runtimeviews

#include "moc_RuntimeViewParts.cpp"
