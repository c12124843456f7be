#pragma once
// A component that paints every part itself, so assistive technologies meet it as one element:
// its composed label, its hint (the accessible description), a value where it has one and a
// role; no children are exposed. Decorative widgets call `hideFromAccessibility` instead.

#include <QAccessible>
#include <QWidget>

namespace quillmar::ui {

class PaintedElement : public QWidget {
    Q_OBJECT
public:
    explicit PaintedElement(QWidget* parent = nullptr);

    // The spoken label; by default the accessible name.
    [[nodiscard]] virtual QString accessibleLabel() const { return accessibleName(); }
    // The spoken value; none by default.
    [[nodiscard]] virtual QString accessibleValue() const { return {}; }
    [[nodiscard]] QAccessible::Role accessibleRole() const { return m_role; }
    void setAccessibleRole(QAccessible::Role role) { m_role = role; }

private:
    QAccessible::Role m_role = QAccessible::StaticText;
};

// Marks `widget` as decoration that assistive technologies pass by.
void hideFromAccessibility(QWidget* widget);

} // namespace quillmar::ui
