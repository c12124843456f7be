/*
 * Shows a dot and a word for one of two states, and announces them to assistive technology as a
 * single named element. The dot is a child widget placed by hand, while the word is painted by the
 * indicator itself to the right of it. A change of state replaces the dot, renames the element and
 * asks for both a new size and a new paint.
 */
#include "QuillmarUI/Components/LiveIndicator.h"

#include "QuillmarUI/Components/StatusDot.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace quillmar::ui {

namespace {

// One element: its name is the indicator's, its children are not read out.
class IndicatorAccessible final : public QAccessibleWidget {
public:
    explicit IndicatorAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
};

QAccessibleInterface* indicatorFactory(const QString& className, QObject* object)
{
    // The string has to match the class's full name with its namespace, or the default interface
    // is used. Returning null leaves other objects to other factories.
    if (className == QLatin1String("quillmar::ui::LiveIndicator") && object && object->isWidgetType())
        return new IndicatorAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

QColor dotColour(bool live)
{
    return (live ? QMColor::positive : QMColor::idle).resolve();
}

} // namespace

// The dot is made in the initialiser because the call to `setLive` below retires the current dot
// before creating its own, and so needs one to exist.
LiveIndicator::LiveIndicator(QMEnvironment& environment, bool isLive, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_live(isLive),
      m_dot(new StatusDot(environment, dotColour(isLive), kDotDiameter, isLive, this))
{
    // A function-local static runs this once per process, however many indicators are made.
    static const bool installed = [] {
        QAccessible::installFactory(&indicatorFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setLive(isLive);
}

void LiveIndicator::setLive(bool isLive)
{
    m_live = isLive;
    m_dot->deleteLater();
    // The deletion waits for the event loop, so the old dot is hidden at once to keep it from
    // showing with the new one.
    m_dot->hide();
    m_dot = new StatusDot(m_environment, dotColour(isLive), kDotDiameter, isLive, this);
    m_dot->setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(isLive ? QStringLiteral("Live, connected to your computer") : QStringLiteral("Offline"));
    place();
    // A child added to a visible parent stays hidden until shown; if the indicator is still
    // hidden, the dot appears along with it.
    if (isVisible())
        m_dot->show();
    // The two words differ in width and the size policy is fixed, so the layout has to ask for the
    // hint again.
    updateGeometry();
    update();
}

QString LiveIndicator::text() const
{
    return m_live ? QStringLiteral("LIVE") : QStringLiteral("OFFLINE");
}

QColor LiveIndicator::textColour() const
{
    return (m_live ? QMColor::positive : QMColor::inkSecondary).resolve();
}

QSize LiveIndicator::sizeHint() const
{
    const QFont font = QMTypography::font(QMType::statusWord);
    const QFontMetricsF metrics(font);
    // Measured with the same font and display form that painting uses, so the word fits the space
    // reserved for it.
    const double textWidth = metrics.horizontalAdvance(QMTypography::displayText(QMType::statusWord, text()));
    return {int(std::ceil(kDotDiameter + kSpacing + textWidth)),
            int(std::ceil(std::max(kDotDiameter, metrics.height())))};
}

void LiveIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(QMTypography::font(QMType::statusWord));
    painter.setPen(textColour());
    const QRectF area(kDotDiameter + kSpacing, 0, width() - kDotDiameter - kSpacing, height());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QMTypography::displayText(QMType::statusWord, text()));
}

void LiveIndicator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void LiveIndicator::place()
{
    const int side = int(std::ceil(kDotDiameter));
    // Centres the dot on the height, rounding to whole pixels: a side of 8 in a height of 15 puts
    // its top at 3.
    m_dot->setGeometry(0, (height() - side) / 2, side, side);
}

} // namespace quillmar::ui

#include "moc_LiveIndicator.cpp"
