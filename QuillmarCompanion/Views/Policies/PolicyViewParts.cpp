/*
 * Sizes and paints the small pieces that the Policies panel's cards are made of, and prepares text
 * for one-line places. The capsule and the icon button draw themselves: sizes follow from font
 * metrics, and colour tokens are resolved inside the paint, so a repaint after an appearance
 * switch uses the new colours. The segmented picker leaves drawing to push buttons and keeps its
 * choice in an exclusive button group, whose ids are the segment indexes callers pass in and get
 * back.
 */
#include "QuillmarCompanion/Views/Policies/PolicyViewParts.h"

#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Coding/Text.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include <cmath>

namespace quillmar::policyviews {

QFont capsFont() { return ui::QMTypography::font(ui::QMType::statusWord); }
QFont captionFont() { return ui::QMTypography::font(ui::QMType::metadata); }
QFont monoFont() { return ui::QMTypography::font(ui::QMType::diffCode); }

QString shownText(const QString& text)
{
    // A line break in a one-line place would hide what follows it.
    QString shown = text::withVisibleMarks(text);
    shown.replace(u'\n', QChar(char16_t(0x2424)));
    return shown;
}

PolicyCapsule::PolicyCapsule(QString symbol, QString text, Look look, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_text(std::move(text)), m_look(look)
{
    // The font is set first because symbolSize(), sizeHint() and the paint all measure font().
    setFont(capsFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(m_text);
}

int PolicyCapsule::symbolSize() const { return QFontMetrics(font()).height() - 2; }

QSize PolicyCapsule::sizeHint() const
{
    // With the default look, a font height of 14 and a word 50 wide, the symbol is 12, so the
    // capsule is 16 + 12 + 4 + 50 = 82 wide and 8 + 14 = 22 high.
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(m_text);
    return {m_look.horizontalInset * 2 + symbolSize() + m_look.spacing + textWidth,
            m_look.verticalInset * 2 + metrics.height()};
}

void PolicyCapsule::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so the outline's 1-wide pen falls wholly inside the widget
    // instead of being clipped at its edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2;
    QColor fill = m_look.tint.resolve();
    fill.setAlphaF(float(fill.alphaF() * m_look.fillOpacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
    if (m_look.lineOpacity) {
        QColor line = m_look.tint.resolve();
        line.setAlphaF(float(line.alphaF() * *m_look.lineOpacity));
        painter.setPen(QPen(line, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, radius, radius);
    }
    const QColor ink = m_look.ink.resolve();
    const int symbol = symbolSize();
    const QPixmap icon = ui::QMSymbols::pixmap(m_symbol, ink, symbol, devicePixelRatioF());
    const int x = m_look.horizontalInset;
    painter.drawPixmap(QPointF(x, (height() - symbol) / 2.0), icon);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRect(x + symbol + m_look.spacing, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter,
                     m_text);
}

SegmentedPicker::SegmentedPicker(const QString& accessibleName, const QStringList& segments, QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this))
{
    setAccessibleName(accessibleName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_group->setExclusive(true);
    for (qsizetype i = 0; i < segments.size(); ++i) {
        auto* button = new QPushButton(segments[i], this);
        button->setCheckable(true);
        // In a dialog, an auto-default button could be clicked by Enter.
        button->setAutoDefault(false);
        button->setAccessibleName(segments[i]);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_group->addButton(button, int(i));
        row->addWidget(button, 1);
        m_buttons.append(button);
    }
    // idClicked follows clicks and not setChecked(), so setCurrent() stays silent. A click on the
    // segment already chosen is reported again.
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedPicker::chosen);
}

void SegmentedPicker::setCurrent(int index)
{
    // An index without a button, such as -1, leaves the choice as it was; current() is -1 until a
    // segment is checked.
    if (QAbstractButton* button = m_group->button(index))
        button->setChecked(true);
}

int SegmentedPicker::current() const { return m_group->checkedId(); }

RuleIconButton::RuleIconButton(QString symbol, const ui::QMColorToken& colour, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol)), m_colour(colour)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFixedSize(kSize);
    // A mouse click doesn't take the focus, so it brings up no focus ring.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

QColor RuleIconButton::drawnColour() const
{
    if (isEnabled())
        return m_colour.resolve();
    QColor dimmed = ui::QMColor::inkTertiary().resolve();
    dimmed.setAlphaF(float(dimmed.alphaF() * 0.35));
    return dimmed;
}

void RuleIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A caption height of 15 gives 13.5, rounded to 14, which puts the icon at (6, 4) in the 26 ×
    // 22 frame.
    const double size = std::round(QFontMetrics(captionFont()).height() * 0.9);
    const QPixmap icon = ui::QMSymbols::pixmap(m_symbol, drawnColour(), size, devicePixelRatioF());
    painter.drawPixmap(QPointF((width() - size) / 2.0, (height() - size) / 2.0), icon);
    if (hasFocus()) {
        painter.setPen(QPen(ui::QMColor::accent.resolve(), 1.5));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

} // namespace quillmar::policyviews

#include "moc_PolicyViewParts.cpp"
