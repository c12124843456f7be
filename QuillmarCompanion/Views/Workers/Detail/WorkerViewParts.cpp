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

} // namespace quillmar::workerviews
