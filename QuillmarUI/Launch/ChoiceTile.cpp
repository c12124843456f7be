/*
 * Draws a selectable tile and gives it button behaviour, focus handling and an accessible
 * interface. Subclasses call paintFace at the start of their painting, which applies the pressed
 * effect, the face and the focus ring, and then draw their content with the same painter. The
 * button's checked flag doubles as the selection, so painting and accessibility both read it from
 * there. Clicks leave that flag alone because nextCheckState does nothing.
 */
#include "QuillmarUI/Launch/ChoiceTile.h"

#include "QuillmarUI/Surfaces/QMCard.h"
#include "QuillmarUI/Surfaces/QMPressable.h"
#include "QuillmarUI/Tokens/QMColor.h"

#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

namespace quillmar::ui {

namespace {

// One button for assistive technologies, checked while selected, with no parts of its own
// (Qt would call a checkable button a check box).
class ChoiceAccessible final : public QAccessibleWidget {
public:
    explicit ChoiceAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Button) {}
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const auto* button = static_cast<const ChoiceButton*>(widget());
        // Read from the button rather than fixed to true, because a subclass may turn checking
        // off.
        state.checkable = button->isCheckable();
        state.checked = button->isSelected();
        state.selected = button->isSelected();
        return state;
    }
    [[nodiscard]] QString text(QAccessible::Text kind) const override
    {
        // Falls back to the button's text, which the plain widget interface doesn't do for a name.
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const ChoiceButton*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
};

QAccessibleInterface* choiceFactory(const QString& className, QObject* object)
{
    // Qt asks with the class name of the object and then with those of its base classes, so
    // subclasses match here too. The literal has to equal the full name with its namespaces, and
    // the casts in ChoiceAccessible depend on this match.
    if (className == QLatin1String("quillmar::ui::ChoiceButton") && object && object->isWidgetType())
        return new ChoiceAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

namespace ChoiceTile {

void paint(QPainter& painter, const QRectF& rect, bool selected)
{
    const double line = selected ? kSelectedBorder : kBorder;
    QColor fill = selected ? QMColor::accent.resolve() : QMColor::surface.resolve();
    // The opacity multiplies the accent's own alpha, so an accent that is already translucent
    // becomes fainter still.
    if (selected)
        fill.setAlphaF(fill.alphaF() * kSelectedFillOpacity);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(QMCardPaint::shape(rect, kCorner));
    // Inside the edge: the stroke's centre line sits half its width in.
    const QRectF inner = rect.adjusted(line / 2, line / 2, -line / 2, -line / 2);
    painter.setPen(QPen(selected ? QMColor::accent.resolve() : QMColor::hairline.resolve(), line));
    painter.setBrush(Qt::NoBrush);
    // The corner shrinks by the same half width to keep the stroke's outer edge on the fill's
    // outline: selected, the path is inset 0.75 with a corner of 11.25.
    painter.drawPath(QMCardPaint::shape(inner, kCorner - line / 2));
    painter.restore();
}

} // namespace ChoiceTile

ChoiceButton::ChoiceButton(QMEnvironment& environment, QWidget* parent)
    : QPushButton(parent), m_environment(environment), m_pressable(new QMPressable(this, environment))
{
    // A function-local static runs the installation once for the whole process, however many
    // buttons are made.
    static const bool installed = [] {
        QAccessible::installFactory(&choiceFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setCheckable(true);
    setAutoDefault(false);
    setFlat(true);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::pressed, this, [this] { m_pressable->setPressed(true); });
    connect(this, &QAbstractButton::released, this, [this] { m_pressable->setPressed(false); });
}

void ChoiceButton::setSelected(bool selected)
{
    // On a button that isn't checkable Qt ignores this call, so isSelected stays false there.
    setChecked(selected);
    update();
}

void ChoiceButton::paintFace(QPainter& painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    // Applied before any drawing and not undone here, so the subclass's content gets the same
    // pressed effect as the face.
    m_pressable->apply(painter);
    const QRectF tile = QRectF(rect());
    ChoiceTile::paint(painter, tile, isChecked());
    if (showsFocusRing()) {
        painter.save();
        painter.setPen(QPen(QMColor::accent.resolve(), 2));
        painter.setBrush(Qt::NoBrush);
        // A pen 2 wide on a path inset by 1 covers the outermost 2 pixels without being clipped at
        // the widget's edge.
        painter.drawPath(QMCardPaint::shape(tile.adjusted(1, 1, -1, -1), ChoiceTile::kCorner - 1));
        painter.restore();
    }
}

void ChoiceButton::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter are handled here because autoDefault is off, and QPushButton would not
    // click on them. Auto-repeat is left out so that holding the key clicks once.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        click();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void ChoiceButton::focusInEvent(QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    // Any other reason, such as a mouse click or the window becoming active, clears the flag, and
    // the ring isn't drawn.
    m_keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                      || reason == Qt::ShortcutFocusReason;
    QPushButton::focusInEvent(event);
}

bool ChoiceButton::hitButton(const QPoint& position) const
{
    // A press in the cut-off corners of the bounding rectangle misses the button. The test uses
    // the full rect, not the pressed size.
    return QMCardPaint::shape(QRectF(rect()), ChoiceTile::kCorner).contains(QPointF(position));
}

} // namespace quillmar::ui

#include "moc_ChoiceTile.cpp"
