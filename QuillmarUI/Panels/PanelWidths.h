#pragma once
// How wide a panel's inspector column and its list column are, from the width they share and
// the fraction remembered in the user's defaults, and the fraction a wanted width stores.
// A fraction that is not a positive finite number means "the default"; every width is clamped
// again on every layout, so a remembered fraction follows the window's size.

#include <QString>

#include <optional>

namespace quillmar::ui::PanelWidths {

// The divider's grip between two columns.
inline constexpr double kDividerWidth = 9;
inline constexpr double kInspectorDefault = 300;
inline constexpr double kInspectorMinimum = 240;
// What the inspector leaves for the body beside the divider, when the width allows it.
inline constexpr double kBodyMinimum = 420;

// "companion.inspector.<key>": whether the panel's inspector is open.
[[nodiscard]] QString inspectorOpenKey(const QString& panelKey);
// "companion.inspector.width.<key>": the inspector's width over the panel's.
[[nodiscard]] QString inspectorWidthKey(const QString& panelKey);
// "companion.columns.<key>": the list column's width over the columns'.
[[nodiscard]] QString columnsKey(const QString& panelKey);

// The inspector's width in a scaffold body `total` wide (the body, divider and inspector).
[[nodiscard]] double inspectorWidth(double total, double storedFraction);
// The fraction to store for a wanted inspector width; none when `total` is not positive.
[[nodiscard]] std::optional<double> storeInspectorWidth(double wanted, double total);

// What a panel gives its columns.
struct ColumnWidths {
    double defaultList = 0;
    double minList = 0;
    double minDetail = 0;
};

// The list column's width in columns `total` wide.
[[nodiscard]] double listWidth(double total, double storedFraction, const ColumnWidths& widths);
// The fraction to store for a wanted list width; none when `total` is not positive.
[[nodiscard]] std::optional<double> storeListWidth(double wanted, double total, const ColumnWidths& widths);

// The sessions panel's list default: 320 from 1000 wide, 288 from 760, else 240.
[[nodiscard]] double sessionsDefaultList(double total);

} // namespace quillmar::ui::PanelWidths
