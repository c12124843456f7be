/*
 * Shows one panel at a time in a pane laid over the surface beneath, and fades that pane in and
 * out. setRoute() drives it: from none to a panel enter() runs, from a panel to none leave() runs,
 * and from panel to panel the same PaneView swaps its content with no transition. enter() and
 * leave() set m_entering before they call run(), because apply() and finish() read it to pick the
 * pane they act on. The close button and Esc only call m_onDismiss: the pane goes once the owner
 * sets the route to none.
 */
#include "QuillmarCompanion/Views/Shell/PanePresenter.h"

#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Tokens/QMType.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace quillmar::shell {

// The panel's symbol in the pane's header.
class PaneSymbol final : public QWidget {
public:
    static constexpr double kSize = 13;

    explicit PaneSymbol(QWidget* parent) : QWidget(parent)
    {
        // A 13 symbol in a 15 px square: paintEvent leaves (15 - 13) / 2 = 1 px on each side.
        setFixedSize(int(kSize) + 2, int(kSize) + 2);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Read at each paint. Setting it repaints nothing, so the writer calls update() after it, as
    // PaneView::showPanel does.
    QString name;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QPixmap icon = ui::QMSymbols::pixmap(name, ui::QMColor::inkSecondary.resolve(), kSize,
                                                   ui::QMSymbols::pixelRatio(painter));
        painter.drawPixmap(QPointF((width() - kSize) / 2, (height() - kSize) / 2), icon);
    }
};

namespace {

QFont headlineFont()
{
    QFont font = ui::QMTypography::font(ui::QMType::sectionHeader);
    font.setWeight(QFont::DemiBold);
    return font;
}

// True for the ancestor itself, false for a null widget. parentWidget() also climbs out of child
// windows, so a dialog parented inside the pane counts as inside, which QWidget::isAncestorOf
// would deny.
bool isInside(const QWidget* widget, const QWidget* ancestor)
{
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        if (at == ancestor)
            return true;
    }
    return false;
}

} // namespace

PaneView::PaneView(ui::QMEnvironment& environment, QWidget* parent)
    : QWidget(parent), m_symbol(new PaneSymbol(this)),
      m_title(new ui::TokenLabel(QString(), headlineFont(), ui::QMColor::ink, this)),
      m_close(new ui::SymbolButton(QStringLiteral("xmark"), 11, ui::QMColor::inkTertiary(), 4, this, &environment)),
      m_root(new QStackedWidget(this)), m_escape(new QShortcut(QKeySequence(Qt::Key_Escape), this))
{
    // Esc works wherever the focus is in this window, not only inside the pane.
    m_escape->setContext(Qt::WindowShortcut);
    m_close->setToolTip(QStringLiteral("Close (Esc)"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 16, 24, 8);
    header->setSpacing(8);
    header->addWidget(m_symbol);
    header->addWidget(m_title);
    header->addSpacerItem(new QSpacerItem(16, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    header->addWidget(m_close);
    column->addLayout(header);
    column->addWidget(new ui::HairlineRule(Qt::Horizontal, this));
    column->addWidget(m_root, 1);
}

QString PaneView::title() const
{
    return m_title->text();
}

QString PaneView::symbol() const
{
    return m_symbol->name;
}

void PaneView::showPanel(CompanionPanel panel, QWidget* content)
{
    m_panel = panel;
    m_symbol->name = shell::symbol(panel);
    m_symbol->update();
    m_title->setText(shell::title(panel));
    m_close->setAccessibleName(QStringLiteral("Close ") + shell::title(panel));
    // The panel that goes may be the one asking for this change, from a sheet of its own (the
    // start sheet's key callout opens Settings): it is hidden now and destroyed, with its
    // sheets, once control is back in the event loop, never beneath a call it is still in.
    while (m_root->count() > 0) {
        QWidget* old = m_root->widget(0);
        // removeWidget() leaves the old content a child of m_root, so a pane destroyed before the
        // deferred delete runs still takes it along.
        m_root->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    m_root->addWidget(content);
    m_root->setCurrentWidget(content);
}

void PaneView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::QMColor::canvas.resolve());
}

void PaneView::mousePressEvent(QMouseEvent* event)
{
    // The whole pane takes its clicks: none falls through to the surface beneath.
    event->accept();
}

PanePresenter::Transition PanePresenter::transition(PaneMotion motion, bool reduceMotion)
{
    // An instant motion still fades: it loses only the rise. How long it takes comes from the
    // animation handed to run().
    return motion == PaneMotion::instant || reduceMotion ? Transition::fade : Transition::riseAndFade;
}

PanePresenter::PanePresenter(ui::QMEnvironment& environment, ContentBuilder content, Dismiss onDismiss,
                             QWidget* parent)
    : QWidget(parent), m_environment(environment), m_content(std::move(content)), m_onDismiss(std::move(onDismiss)),
      m_animation(this)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { apply(value.toDouble()); });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] { finish(); });
}

std::optional<PanePresenter::Transition> PanePresenter::runningTransition() const
{
    if (m_animation.state() != QAbstractAnimation::Running)
        return std::nullopt;
    return m_transition;
}

QWidget* PanePresenter::build(CompanionPanel panel)
{
    // With no builder, or one that returns null, the pane shows a blank widget, so showPanel()
    // always has something to add.
    QWidget* content = m_content ? m_content(panel, ui::PanelChrome::pane) : nullptr;
    return content ? content : new QWidget;
}

void PanePresenter::setRoute(std::optional<CompanionPanel> route, PaneMotion motion, const ui::QMAnimation& animation)
{
    // Kept even when the route is unchanged, but a transition already running is not altered:
    // run() fixed its kind in m_transition.
    m_motion = motion;
    if (route == m_route)
        return;
    const bool wasShown = m_route.has_value();
    m_route = route;
    if (route && wasShown && m_pane) {
        m_pane->showPanel(*route, build(*route));
        return;
    }
    if (route)
        enter(*route, animation);
    else
        leave(animation);
}

void PanePresenter::enter(CompanionPanel panel, const ui::QMAnimation& animation)
{
    // A leave may still be running. stop() before the end does not emit finished, so finish() is
    // called by hand to remove the old pane before a new one is made.
    if (m_animation.state() == QAbstractAnimation::Running) {
        m_animation.stop();
        finish();
    }
    QWidget* focused = QApplication::focusWidget();
    // Focus within the presenter is not remembered, since it would belong to a pane and not to the
    // surface that gets the focus back.
    if (focused && !isInside(focused, this))
        m_returnFocus = focused;

    auto* pane = new PaneView(m_environment, this);
    connect(pane->closeButton(), &QAbstractButton::clicked, this, [this] {
        if (m_onDismiss)
            m_onDismiss(PaneMotion::pointer);
    });
    connect(pane->escape(), &QShortcut::activated, this, [this] {
        if (m_onDismiss && m_route)
            m_onDismiss(PaneMotion::instant);
    });
    pane->showPanel(panel, build(panel));
    pane->setGeometry(rect());
    m_pane = pane;
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    show();
    raise();
    pane->show();

    m_entering = true;
    run(pane, animation);
    focusInto(pane);
}

void PanePresenter::leave(const ui::QMAnimation& animation)
{
    // An entrance cut short is settled first, while m_pane is still set: finish() needs it to drop
    // the opacity effect and the offset. The leave then starts from full presence.
    if (m_animation.state() == QAbstractAnimation::Running) {
        m_animation.stop();
        finish();
    }
    PaneView* pane = m_pane;
    m_pane = nullptr;
    if (!pane)
        return;
    m_leaving = pane;
    // The pane lives on until its fade ends, and must not claim Esc in the window meanwhile.
    pane->escape()->setEnabled(false);
    // Clicks reach the surface beneath as soon as the pane starts to go.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // Focus goes back to where it was before the pane came, if that widget is still visible;
    // otherwise it is only taken out of the leaving pane.
    if (m_returnFocus && m_returnFocus->isVisible())
        m_returnFocus->setFocus(Qt::OtherFocusReason);
    else if (QWidget* focused = QApplication::focusWidget(); focused && isInside(focused, pane))
        focused->clearFocus();
    m_returnFocus = nullptr;

    m_entering = false;
    run(pane, animation);
}

void PanePresenter::run(PaneView* pane, const ui::QMAnimation& animation)
{
    m_transition = transition(m_motion, m_environment.reduceMotion());
    const int duration = m_environment.milliseconds(animation);
    // With no duration the end state is reached at once, and no effect or animation is set up.
    if (duration <= 0) {
        finish();
        return;
    }
    // The effect lives only while the transition runs.
    pane->setGraphicsEffect(new QGraphicsOpacityEffect(pane));
    // Presence runs from 0 to 1 on entering and from 1 to 0 on leaving.
    const double from = m_entering ? 0 : 1;
    m_animation.setEasingCurve(animation.easing);
    m_animation.setDuration(duration);
    m_animation.setStartValue(from);
    m_animation.setEndValue(1 - from);
    apply(from);
    m_animation.start();
}

void PanePresenter::apply(double presence)
{
    PaneView* pane = m_entering ? m_pane.data() : m_leaving.data();
    if (!pane)
        return;
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(pane->graphicsEffect()))
        effect->setOpacity(presence);
    // At presence 0.25 the pane is a quarter opaque and, when it rises, sits 0.75 of kPaneRise
    // below its place; a plain fade keeps it at 0.
    const double offset = m_transition == Transition::riseAndFade ? (1 - presence) * kPaneRise : 0;
    pane->setGeometry(QRect(QPoint(0, int(std::lround(offset))), size()));
}

void PanePresenter::finish()
{
    if (m_entering) {
        if (m_pane) {
            m_pane->setGraphicsEffect(nullptr);
            m_pane->setGeometry(rect());
        }
        return;
    }
    if (m_leaving)
        delete m_leaving.data();
    // When enter() cuts a leave short, m_route already names the new panel, so the presenter stays
    // shown.
    if (!m_route)
        hide();
}

void PanePresenter::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Mid-transition the current presence is applied again, so the pane takes the new size and
    // keeps its offset; setting the full rect would make it jump.
    if (m_animation.state() == QAbstractAnimation::Running)
        apply(m_animation.currentValue().toDouble());
    else if (m_pane)
        m_pane->setGeometry(rect());
}

void PanePresenter::focusInto(PaneView* pane)
{
    // The first enabled widget in the content that takes Tab focus wins, in object-tree order and
    // not the tab chain; without one, the close button gets the focus. Visibility is judged
    // relative to the pane.
    QWidget* target = pane->closeButton();
    const QList<QWidget*> inside = pane->root()->findChildren<QWidget*>();
    for (QWidget* widget : inside) {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled() && widget->isVisibleTo(pane)) {
            target = widget;
            break;
        }
    }
    target->setFocus(Qt::OtherFocusReason);
}

} // namespace quillmar::shell

#include "moc_PanePresenter.cpp"
