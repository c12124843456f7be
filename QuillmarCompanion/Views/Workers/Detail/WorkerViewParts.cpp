#include "QuillmarCompanion/Views/Workers/Detail/WorkerViewParts.h"

#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QFontDatabase>
#include <QPainter>

#include <cmath>

namespace quillmar::workerviews {

namespace WorkerFonts {

QFont largeTitleBold()
{
    return ui::QMTypography::font(ui::QMType::screenTitle);
}

QFont body()
{
    return ui::QMTypography::font(ui::QMType::body);
}

QFont calloutMonospaced()
{
    return ui::QMTypography::font(ui::QMType::diffCode);
}

QFont caption()
{
    return ui::QMTypography::font(ui::QMType::metadata);
}

QFont captionMonospaced()
{
    const QFont caption = ui::QMTypography::font(ui::QMType::metadata);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(caption.pixelSize());
    return font;
}

QFont captionSemiboldDigits()
{
    return ui::QMTypography::font(ui::QMType::progressValue);
}

QFont footnoteSmallCaps()
{
    return ui::QMTypography::font(ui::QMType::statusWord);
}

} // namespace WorkerFonts

WorkerSymbol::WorkerSymbol(QString symbol, double size, const ui::QMColorToken& colour, int boxWidth, QWidget* parent)
    : QWidget(parent), m_symbol(std::move(symbol)), m_size(size), m_colour(colour), m_boxWidth(boxWidth)
{
    setFixedWidth(boxWidth);
    setMinimumHeight(int(std::ceil(size)));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize WorkerSymbol::sizeHint() const
{
    return {m_boxWidth, int(std::ceil(m_size))};
}

void WorkerSymbol::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPixmap icon = ui::QMSymbols::pixmap(m_symbol, m_colour.resolve(), m_size, ui::QMSymbols::pixelRatio(painter));
    painter.drawPixmap(QPointF((width() - m_size) / 2, (height() - m_size) / 2), icon);
}

} // namespace quillmar::workerviews
