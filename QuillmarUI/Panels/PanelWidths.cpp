/*
 * Turns a remembered fraction and the width at hand into column widths, and a dragged width back
 * into a fraction. Reading and storing go through the same clamp, so a stored fraction gives back
 * the same width while the total is unchanged. The functions keep no state; reading and writing
 * the defaults is left to the caller.
 */
#include "QuillmarUI/Panels/PanelWidths.h"

#include <algorithm>
#include <cmath>

namespace quillmar::ui::PanelWidths {

namespace {

const QString kInspectorPrefix = QStringLiteral("companion.inspector.");

bool usable(double fraction)
{
    return std::isfinite(fraction) && fraction > 0;
}

bool usableTotal(double total)
{
    return std::isfinite(total) && total > 0;
}

// At least `minimum`, at most what leaves `reserved` beside the divider (never below `minimum`).
double clampWidth(double wanted, double total, double minimum, double reserved)
{
    // With 1000 in total and 420 reserved the upper bound is 571, so a wanted 700 becomes 571.
    // With 500 in total only 71 would remain, so the minimum of 240 wins and the body gets less
    // than its reserve.
    const double upper = std::max(total - reserved - kDividerWidth, minimum);
    return std::min(std::max(wanted, minimum), upper);
}

} // namespace

QString inspectorOpenKey(const QString& panelKey)
{
    return kInspectorPrefix + panelKey;
}

QString inspectorWidthKey(const QString& panelKey)
{
    return kInspectorPrefix + QStringLiteral("width.") + panelKey;
}

QString columnsKey(const QString& panelKey)
{
    return QStringLiteral("companion.columns.") + panelKey;
}

double inspectorWidth(double total, double storedFraction)
{
    if (!usableTotal(total))
        return kInspectorDefault;
    // A fraction of 0.35 in 1000 asks for 350 before clamping.
    const double base = usable(storedFraction) ? storedFraction * total : kInspectorDefault;
    return clampWidth(base, total, kInspectorMinimum, kBodyMinimum);
}

std::optional<double> storeInspectorWidth(double wanted, double total)
{
    if (!usableTotal(total) || !std::isfinite(wanted))
        return std::nullopt;
    // Clamped before dividing: 700 wanted in 1000 stores 0.571, not 0.7.
    return clampWidth(wanted, total, kInspectorMinimum, kBodyMinimum) / total;
}

double listWidth(double total, double storedFraction, const ColumnWidths& widths)
{
    if (!usableTotal(total))
        return widths.defaultList;
    const double base = usable(storedFraction) ? storedFraction * total : widths.defaultList;
    return clampWidth(base, total, widths.minList, widths.minDetail);
}

std::optional<double> storeListWidth(double wanted, double total, const ColumnWidths& widths)
{
    if (!usableTotal(total) || !std::isfinite(wanted))
        return std::nullopt;
    return clampWidth(wanted, total, widths.minList, widths.minDetail) / total;
}

double sessionsDefaultList(double total)
{
    if (total >= 1000)
        return 320;
    if (total >= 760)
        return 288;
    return 240;
}

} // namespace quillmar::ui::PanelWidths
