/*
 * Connects painted widgets to Qt's accessibility through one interface factory, installed when the
 * first element is built or the first widget is hidden. The factory answers with an interface that
 * reads label, value and role from the element, or with a silent, invisible one for a widget
 * marked by hideFromAccessibility. That mark is a dynamic property, so it works on a QWidget of
 * any class.
 */
#include "QuillmarUI/Components/PaintedElement.h"

#include <QAccessibleWidget>

namespace quillmar::ui {

namespace {

const char* const kHiddenProperty = "quillmarHiddenFromAccessibility";

class ElementAccessible final : public QAccessibleWidget {
public:
    explicit ElementAccessible(PaintedElement* element) : QAccessibleWidget(element, element->accessibleRole()) {}
    [[nodiscard]] QString text(QAccessible::Text kind) const override
    {
        const auto* element = static_cast<const PaintedElement*>(widget());
        switch (kind) {
        case QAccessible::Name:
            return element->accessibleLabel();
        case QAccessible::Value:
            return element->accessibleValue();
        case QAccessible::Description:
            return element->accessibleDescription();
        default:
            return QAccessibleWidget::text(kind);
        }
    }
    // Read from the element at each call: the role given to the base at construction would miss a
    // later setAccessibleRole.
    [[nodiscard]] QAccessible::Role role() const override
    {
        return static_cast<const PaintedElement*>(widget())->accessibleRole();
    }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

class HiddenAccessible final : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State hidden = QAccessibleWidget::state();
        hidden.invisible = true;
        return hidden;
    }
    [[nodiscard]] QString text(QAccessible::Text) const override { return {}; }
};

QAccessibleInterface* elementFactory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    // Tested before the class name, so a PaintedElement can be hidden too.
    if (object->property(kHiddenProperty).toBool())
        return new HiddenAccessible(static_cast<QWidget*>(object));
    // Qt asks again with each base class name in turn, so subclasses without an interface of their
    // own arrive here as well.
    if (className == QLatin1String("quillmar::ui::PaintedElement"))
        return new ElementAccessible(static_cast<PaintedElement*>(object));
    return nullptr;
}

void installFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(&elementFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

PaintedElement::PaintedElement(QWidget* parent) : QWidget(parent)
{
    installFactory();
}

void hideFromAccessibility(QWidget* widget)
{
    installFactory();
    // Set this before the widget is first queried, because Qt caches the interface it gets then.
    widget->setProperty(kHiddenProperty, true);
}

} // namespace quillmar::ui

#include "moc_PaintedElement.cpp"
