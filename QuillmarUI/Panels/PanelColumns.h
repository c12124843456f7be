#pragma once
// A panel body split into a list column (leading) and a detail column, with a divider
// between them. The list's width is remembered under "companion.columns.<key>" as a fraction
// of the columns' width, written on every change of a drag; a reset (double click or Home on
// the divider) stores 0, which means the panel's default width, clamped.

#include "QuillmarUI/Panels/PanelWidths.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::ui {

class PanelDivider;

class PanelColumns final : public QWidget {
    Q_OBJECT
public:
    // The widths a panel gives, for the columns' total width (the sessions panel's default
    // list width depends on it).
    using WidthsFor = std::function<PanelWidths::ColumnWidths(double total)>;

    PanelColumns(UserDefaults& defaults, const QString& panelKey, WidthsFor widths, QWidget* list, QWidget* detail,
                 QWidget* parent = nullptr);
    PanelColumns(UserDefaults& defaults, const QString& panelKey, PanelWidths::ColumnWidths widths, QWidget* list,
                 QWidget* detail, QWidget* parent = nullptr);

    [[nodiscard]] double storedFraction() const;
    // The list's width in the current layout.
    [[nodiscard]] double currentListWidth() const;
    [[nodiscard]] PanelDivider* divider() const { return m_divider; }
    [[nodiscard]] QWidget* list() const { return m_list; }
    [[nodiscard]] QWidget* detail() const { return m_detail; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void dragChanged(double translation);
    void dragEnded();
    void reset();
    void relayout();

    UserDefaults& m_defaults;
    QString m_key;
    WidthsFor m_widths;
    QWidget* m_list;
    QWidget* m_detail;
    PanelDivider* m_divider;
    std::optional<double> m_dragBase;
};

} // namespace quillmar::ui
