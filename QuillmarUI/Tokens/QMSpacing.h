#pragma once
// The spacing scale and the two row densities every view lays out with, in logical pixels.

namespace quillmar::ui {

namespace QMSpacing {
inline constexpr double xxs = 2;
inline constexpr double xs = 4;
inline constexpr double sm = 8;
inline constexpr double md = 16;
inline constexpr double lg = 24;
inline constexpr double xl = 32;
inline constexpr double xxl = 48;
inline constexpr double inset = 12;
inline constexpr double gap = 10;
// The least height of a row or control that takes a click.
inline constexpr double hitTarget = 44;
inline constexpr double column = 160;
// The width of sheets and dialogs.
inline constexpr double sheetWidth = 560;
} // namespace QMSpacing

// How tightly a row is packed; fonts never change with it.
enum class QMDensity { compact, regular };

namespace QMDensityMetrics {
// The gap between the items of a row.
[[nodiscard]] constexpr double rowSpacing(QMDensity density) { return density == QMDensity::compact ? 4 : 8; }
[[nodiscard]] constexpr double rowVerticalPadding(QMDensity density)
{
    return density == QMDensity::compact ? 8 : 10;
}
[[nodiscard]] constexpr double rowHorizontalPadding(QMDensity density)
{
    return density == QMDensity::compact ? 8 : 16;
}
} // namespace QMDensityMetrics

} // namespace quillmar::ui
