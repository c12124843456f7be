/*
 * Supplies the shared look of a case's panes: fonts taken from the typography roles, a spinner and
 * two label makers. The labels are returned without a parent, so the layout they are added to has
 * to take them over.
 */
#include "QuillmarCompanion/Views/Sessions/SessionPaneParts.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QPainter>

#include <cmath>
#include <QVariantAnimation>

namespace quillmar::sessionviews {

namespace PaneFonts {

QFont headline()
{
    QFont font = ui::QMTypography::font(ui::QMType::sectionHeader);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont subheadline()
{
    return ui::QMTypography::font(ui::QMType::eventRow);
}

QFont caption()
{
    return ui::QMTypography::font(ui::QMType::metadata);
}

QFont captionDigits()
{
    QFont font = ui::QMTypography::font(ui::QMType::progressValue);
    font.setWeight(QFont::Normal);
    return font;
}

QFont caption2Monospaced()
{
    return ui::QMTypography::font(ui::QMType::provenance);
}

QFont sectionLabel()
{
    return ui::QMTypography::font(ui::QMType::statusWord);
}

} // namespace PaneFonts

// Reads the environment only here, so a spinner keeps the motion setting it was built with.
// Without motion m_turn stays null and the arc is drawn at rest.
PaneSpinner::PaneSpinner(ui::QMEnvironment& environment, QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    if (environment.reduceMotion() || environment.animationScale() <= 0)
        return;
    m_turn = new QVariantAnimation(this);
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(360.0);
    m_turn->setDuration(int(1000 * environment.animationScale()));
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    m_turn->start();
}

void PaneSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by 2 to keep the 2-wide stroke inside the widget: 16 by 16 gives a ring of 12 by 12.
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPen track(ui::QMColor::hairline.resolve(), 2);
    painter.setPen(track);
    painter.drawEllipse(ring);
    QPen arc(ui::QMColor::inkSecondary.resolve(), 2);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    const double angle = m_turn ? m_turn->currentValue().toDouble() : 0.0;
    // Qt counts arcs in sixteenths of a degree, counter-clockwise, so the negated angle turns
    // clockwise. At 90 the start is -1440 and the span 1440, a quarter ring.
    painter.drawArc(ring, int(-angle * 16), 90 * 16);
}

ui::TokenLabel* wrappingLabel(const QString& text, const QFont& font, const ui::QMColorToken& colour)
{
    auto* label = new ui::TokenLabel(text, font, colour);
    label->setWordWrap(true);
    return label;
}

ui::TokenLabel* sectionLabel(const QString& title)
{
    auto* label = new ui::TokenLabel(title.toUpper(), PaneFonts::sectionLabel(), ui::QMColor::inkSecondary);
    // Keeps the title's own case for assistive technology.
    label->setAccessibleName(title);
    label->setAccessibleDescription(QStringLiteral("heading"));
    return label;
}

} // namespace quillmar::sessionviews

#include "moc_SessionPaneParts.cpp"
