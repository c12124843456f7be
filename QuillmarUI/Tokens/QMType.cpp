/*
 * Builds a ready QFont for a text role. traits() holds the table of what the roles ask for; font()
 * scales the size by the body font, then sets weight, fixed width, small capitals and tracking, in
 * that order. Nothing is kept between calls, so the result follows the body font passed in. A
 * small-capitals role needs displayText() for its text as well as font() for its shape.
 */
#include "QuillmarUI/Tokens/QMType.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace quillmar::ui::QMTypography {

namespace {

// The text styles' design sizes.
constexpr double kLargeTitle = 26;
constexpr double kTitle3 = 15;
constexpr double kHeadline = 13;
constexpr double kBody = 13;
constexpr double kCallout = 12;
constexpr double kSubheadline = 11;
constexpr double kFootnote = 10;
constexpr double kCaption = 10;
constexpr double kCaption2 = 10;
constexpr double kSmallCapsScale = 1.2;

// pixelSize() is -1 for a font set in points, so points are converted: 10 pt at 96 dpi gives 10 ×
// 96 / 72 = 13.33 pixels. With no screen, 96 dpi is assumed.
double bodyPixels(const QFont& bodyFont)
{
    if (bodyFont.pixelSize() > 0)
        return bodyFont.pixelSize();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return bodyFont.pointSizeF() * dpi / 72.0;
}

std::array<qreal, 10> digitAdvances(const QFont& font)
{
    const QFontMetricsF metrics(font);
    std::array<qreal, 10> advances{};
    for (int digit = 0; digit < 10; ++digit)
        advances[size_t(digit)] = metrics.horizontalAdvance(QChar(u'0' + digit));
    return advances;
}

} // namespace

// Values are positional, in RoleTraits' field order. The three bools stand side by side, so
// swapping two of them still compiles.
RoleTraits traits(QMType role)
{
    switch (role) {
    case QMType::screenTitle:
        return {kLargeTitle, QFont::Bold, false, false, false, titleTracking};
    case QMType::sectionHeader:
        return {kHeadline, QFont::Bold, false, false, false, 0};
    case QMType::workerName:
        return {kTitle3, QFont::DemiBold, false, false, false, nameTracking};
    case QMType::body:
        return {kBody, QFont::Normal, false, false, false, 0};
    case QMType::eventRow:
        return {kSubheadline, QFont::Normal, false, false, false, 0};
    case QMType::statusWord:
        return {kFootnote, QFont::Medium, true, false, false, 0};
    case QMType::messagePreview:
        return {kFootnote, QFont::Normal, false, false, false, 0};
    case QMType::metadata:
        return {kCaption, QFont::Normal, false, false, false, 0};
    case QMType::progressValue:
        return {kCaption, QFont::DemiBold, false, true, false, 0};
    case QMType::diffCode:
        return {kCallout, QFont::Normal, false, false, true, 0};
    case QMType::heroNumeric:
        return {kLargeTitle, QFont::Bold, false, true, false, 0};
    case QMType::provenance:
        return {kCaption2, QFont::Normal, false, false, true, 0};
    }
    return {};
}

double tracking(QMType role)
{
    return traits(role).tracking;
}

bool digitsDiffer(const std::array<qreal, 10>& advances)
{
    for (const qreal advance : advances) {
        if (std::abs(advance - advances[0]) > 1e-6)
            return true;
    }
    return false;
}

QFont font(QMType role, const QFont& bodyFont)
{
    const RoleTraits want = traits(role);
    // Small capitals are drawn at 70 % of the font: at the design size they came out too small
    // to read here, so their font is taken a fifth larger.
    const double design = want.smallCaps ? want.designSize * kSmallCapsScale : want.designSize;
    // With a 13.33 pixel body, screenTitle gives 26 × 13.33 / 13 = 26.67, so 27; statusWord starts
    // from 10 × 1.2 = 12 and gives 12.3, so 12. The floor of 1 is there because setPixelSize()
    // refuses zero.
    const int pixels = std::max(1, int(std::lround(design * bodyPixels(bodyFont) / kDesignBodyPixels)));
    QFont result = bodyFont;
    if (want.fixedDesign)
        result = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    result.setPixelSize(pixels);
    result.setWeight(want.weight);
    // Measured after size and weight are set, since digit widths depend on both. The replacement
    // is a fresh font and needs them set again; capitals and tracking follow, so they reach
    // whichever font was kept.
    if (want.fixedDigits && digitsDiffer(digitAdvances(result))) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPixelSize(pixels);
        fixed.setWeight(want.weight);
        result = fixed;
    }
    if (want.smallCaps)
        result.setCapitalization(QFont::SmallCaps);
    // Absolute spacing is in pixels and does not grow with the body font.
    if (want.tracking != 0)
        result.setLetterSpacing(QFont::AbsoluteSpacing, want.tracking);
    return result;
}

QFont font(QMType role)
{
    return font(role, QApplication::font());
}

QString displayText(QMType role, const QString& text)
{
    return traits(role).smallCaps ? text.toLower() : text;
}

} // namespace quillmar::ui::QMTypography
