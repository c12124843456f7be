/*
 * Assembles a panel from an optional header and a body in which the content and the inspector's
 * side are positioned by hand. The open flag and the width fraction live in the defaults store and
 * layoutBody reads them on each call, so a change is stored first and laid out after. m_presence,
 * from 0 to 1, tells how far the side has slid in. While shown, a panel with an inspector
 * publishes a toggle for the window's menus, and it withdraws it when hidden or destroyed.
 */
#include "QuillmarUI/Panels/PanelScaffold.h"

#include "QuillmarUI/Motion/QMMotion.h"
#include "QuillmarUI/Components/ElidedLabel.h"
#include "QuillmarUI/Panels/FocusedValues.h"
#include "QuillmarUI/Panels/PanelDivider.h"
#include "QuillmarUI/Panels/PanelWidths.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMType.h"

#include "models/Foundation/UserDefaults.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace quillmar::ui {

namespace {

// A column drawn on the window's canvas colour.
class CanvasColumn final : public QWidget {
public:
    explicit CanvasColumn(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QMColor::canvas.resolve());
    }
};

QString inspectorShortcutText()
{
    // Gives only the text shown in the tooltip, in the platform's own notation; it binds no key.
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I).toString(QKeySequence::NativeText);
}

QFont largeTitleFont()
{
    return QMTypography::font(QMType::screenTitle);
}

} // namespace

QMargins PanelScaffold::headerMargins(PanelChrome chrome)
{
    const int vertical = chrome == PanelChrome::window ? 16 : 8;
    return {24, vertical, 24, vertical};
}

bool PanelScaffold::showsHeaderFor(PanelChrome chrome, bool hasSubline, bool hasActions, bool hasInspector)
{
    // Window chrome needs the header for its title. Any other chrome gets one only when there is
    // something to put in it, so no empty bar and rule are built.
    return chrome == PanelChrome::window || hasSubline || hasActions || hasInspector;
}

PanelScaffold::PanelScaffold(QMEnvironment& environment, UserDefaults& defaults, Setup setup, QWidget* parent)
    : QWidget(parent), m_environment(environment), m_defaults(defaults),
      m_openKey(PanelWidths::inspectorOpenKey(setup.panelKey)),
      m_widthKey(PanelWidths::inspectorWidthKey(setup.panelKey)), m_chrome(setup.chrome),
      m_hasActions(setup.actions != nullptr), m_inspectorBody(setup.inspector), m_animation(this)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (showsHeaderFor(m_chrome, setup.subline.has_value(), m_hasActions, hasInspector())) {
        buildHeader(setup);
        outer->addWidget(m_header);
        outer->addWidget(new HairlineRule(Qt::Horizontal, this));
    }

    m_body = new QWidget(this);
    // The body is a plain widget, so its resizes reach the scaffold only through this filter;
    // without it the hand-placed children would keep their old geometry.
    m_body->installEventFilter(this);
    outer->addWidget(m_body, 1);

    // An empty widget stands in for absent content, so layoutBody can use m_contentArea without a
    // null check.
    QWidget* content = setup.content ? setup.content : new QWidget;
    if (setup.layout == PanelLayout::scrolling) {
        auto* scroll = new QScrollArea(m_body);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setAccessibleName(setup.title);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(24, 16, 24, 48);
        column->setSpacing(0);
        content->setMaximumWidth(kReadableWidth);
        QSizePolicy policy = content->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Expanding);
        content->setSizePolicy(policy);
        // At most the readable width, leading-aligned: the spare width goes to the spacer.
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        line->addWidget(content, 1);
        line->addStretch(0);
        column->addLayout(line);
        // Takes the spare height, so that short content stays at the top of the page.
        column->addStretch(1);
        scroll->setWidget(page);
        // QScrollArea::setWidget turns the page's background filling on, so it has to be switched
        // off after that call, not before.
        page->setAutoFillBackground(false);
        scroll->viewport()->setAutoFillBackground(false);
        m_contentArea = scroll;
    } else {
        content->setParent(m_body);
        m_contentArea = content;
    }

    if (hasInspector())
        buildInspector(setup.inspectorTitle);

    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_presence = value.toDouble();
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_side ? m_side->graphicsEffect() : nullptr))
            effect->setOpacity(m_presence);
        layoutBody();
    });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] { finishAnimation(); });
    // The panel starts in its stored state, without a slide.
    m_presence = isInspectorOpen() ? 1 : 0;
    refreshToggle();
    layoutBody();
}

PanelScaffold::~PanelScaffold()
{
    // The published closures read this object's members. The store's own withdrawal on destroyed
    // would come only after those members are gone, so the value is taken back here.
    withdraw();
}

void PanelScaffold::buildHeader(const Setup& setup)
{
    m_header = new QWidget(this);
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(headerMargins(m_chrome));
    row->setSpacing(16);
    auto* titles = new QVBoxLayout;
    m_titles = titles;
    titles->setSpacing(2);
    titles->setContentsMargins(0, 0, 0, 0);
    if (m_chrome == PanelChrome::window) {
        m_titleLabel = new TokenLabel(setup.title, largeTitleFont(), QMColor::ink, m_header);
        titles->addWidget(m_titleLabel);
    }
    if (setup.subline) {
        m_sublineLabel =
            new TokenLabel(*setup.subline, QMTypography::font(QMType::provenance), QMColor::inkSecondary, m_header);
        titles->addWidget(m_sublineLabel);
    }
    row->addLayout(titles);
    row->addSpacerItem(new QSpacerItem(16, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (setup.actions) {
        setup.actions->setParent(m_header);
        row->addWidget(setup.actions);
    }
    if (hasInspector()) {
        m_toggle = new SymbolButton(QStringLiteral("sidebar.trailing"), 14, QMColor::inkSecondary, 3, m_header);
        connect(m_toggle, &QAbstractButton::clicked, this, [this] { setInspectorOpen(!isInspectorOpen(), true); });
        row->addWidget(m_toggle);
    }
}

void PanelScaffold::showFailure(const QString& line)
{
    // m_titles is set only by buildHeader, so in a panel without a header the call has no effect.
    if (!m_titles)
        return;
    // The label is made on the first failure and then kept: later failures replace its text, and
    // clearFailure merely hides it.
    if (!m_failureLabel) {
        m_failureLabel = new TokenLabel(QString(), QMTypography::font(QMType::provenance), QMColor::attention, m_header);
        m_failureLabel->setObjectName(QStringLiteral("actionFailure"));
        m_failureLabel->setWordWrap(true);
        m_failureLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_titles->addWidget(m_failureLabel);
    }
    m_failureLabel->setText(oneLine(line));
    m_failureLabel->show();
}

void PanelScaffold::clearFailure()
{
    if (m_failureLabel)
        m_failureLabel->hide();
}

void PanelScaffold::buildInspector(const QString& title)
{
    // Divider and column share this parent, so one opacity effect and one move carry both during
    // the slide.
    m_side = new QWidget(m_body);
    // The end of a drag only drops the base width, because every step has already stored its
    // result.
    m_divider = new PanelDivider({[this](double t) { dragChanged(t); }, [this] { m_dragBase.reset(); },
                                  [this] {
                                      m_defaults.setDouble(m_widthKey, 0);
                                      m_dragBase.reset();
                                      layoutBody();
                                  }},
                                 m_side);
    m_column = new CanvasColumn(m_side);
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(16, 8, 16, 8);
    head->setSpacing(8);
    head->addWidget(
        new TokenLabel(title.toUpper(), QMTypography::font(QMType::statusWord), QMColor::inkSecondary, m_column));
    head->addStretch(1);
    m_close = new SymbolButton(QStringLiteral("xmark"), 11, QMColor::inkTertiary(), 3, m_column);
    m_close->setAccessibleName(QStringLiteral("Close inspector"));
    connect(m_close, &QAbstractButton::clicked, this, [this] { setInspectorOpen(false, true); });
    head->addWidget(m_close);
    column->addLayout(head);
    column->addWidget(new HairlineRule(Qt::Horizontal, m_column));
    m_inspectorBody->setParent(m_column);
    column->addWidget(m_inspectorBody, 1);
}

bool PanelScaffold::isInspectorOpen() const
{
    // Without an inspector the panel counts as closed, whatever is stored under its key.
    return hasInspector() && m_defaults.boolValue(m_openKey, false);
}

double PanelScaffold::storedInspectorFraction() const
{
    return m_defaults.doubleValue(m_widthKey, 0);
}

double PanelScaffold::currentInspectorWidth() const
{
    return PanelWidths::inspectorWidth(m_body->width(), storedInspectorFraction());
}

void PanelScaffold::setInspectorOpen(bool open, bool animated)
{
    if (!hasInspector())
        return;
    // Stored before any layout, because layoutBody asks isInspectorOpen. The content therefore
    // takes its final width at once and only the side slides.
    m_defaults.setBool(m_openKey, open);
    const double target = open ? 1 : 0;
    const QMAnimation motion = QMMotion::standard();
    const int duration = m_environment.milliseconds(motion);
    // Stopping midway does not emit finished, so a slide can be turned round from where it stands:
    // reopened at a presence of 0.4, it runs from 0.4 to 1 over the full duration.
    m_animation.stop();
    if (animated && duration > 0 && isVisible() && target != m_presence) {
        // An effect left by an interrupted slide is reused; its opacity already follows
        // m_presence.
        if (!m_side->graphicsEffect()) {
            auto* effect = new QGraphicsOpacityEffect(m_side);
            effect->setOpacity(m_presence);
            m_side->setGraphicsEffect(effect);
        }
        m_animation.setEasingCurve(motion.easing);
        m_animation.setDuration(duration);
        m_animation.setStartValue(m_presence);
        m_animation.setEndValue(target);
        m_animation.start();
    } else {
        m_presence = target;
        finishAnimation();
    }
    refreshToggle();
    // The menus hold functions that read the state, not the state itself, so they have to be told
    // to read again.
    if (m_publishedIn)
        m_publishedIn->notify();
}

void PanelScaffold::finishAnimation()
{
    // An opacity effect makes Qt draw the side through an offscreen image, so it is kept only for
    // the slide; passing null also deletes it.
    if (m_side)
        m_side->setGraphicsEffect(nullptr);
    // The animation is already stopped when this runs, so this pass hides a side that has finished
    // closing.
    layoutBody();
}

void PanelScaffold::refreshToggle()
{
    if (!m_toggle)
        return;
    const bool open = isInspectorOpen();
    const QString keys = QStringLiteral(" (") + inspectorShortcutText() + QStringLiteral(")");
    m_toggle->setSymbolColour(open ? QMColor::accent : QMColor::inkSecondary);
    m_toggle->setToolTip((open ? QStringLiteral("Hide the inspector") : QStringLiteral("Show the inspector")) + keys);
    m_toggle->setAccessibleName(open ? QStringLiteral("Hide inspector") : QStringLiteral("Show inspector"));
}

void PanelScaffold::dragChanged(double translation)
{
    if (!m_dragBase)
        m_dragBase = currentInspectorWidth();
    // The divider sits on the inspector's leading edge, so the translation is subtracted: from a
    // base of 300, dragging 20 px to the left asks for 320.
    if (const auto fraction = PanelWidths::storeInspectorWidth(*m_dragBase - translation, m_body->width()))
        m_defaults.setDouble(m_widthKey, *fraction);
    layoutBody();
}

void PanelScaffold::layoutBody()
{
    const int total = m_body->width();
    const int h = m_body->height();
    const bool open = isInspectorOpen();
    const int inspector = int(std::lround(currentInspectorWidth()));
    const int divider = PanelDivider::kWidth;
    // With a body of 1000 and an inspector of 300, the open content gets 1000 - 300 - 9 = 691, and
    // the closed one all 1000. The side is created after the content and so lies above it while
    // sliding.
    m_contentArea->setGeometry(0, 0, open ? std::max(0, total - inspector - divider) : total, h);
    if (!m_side)
        return;
    // A closing side is no longer open in the store but has to stay visible until its slide ends.
    const bool showSide = open || m_animation.state() == QAbstractAnimation::Running;
    m_side->setVisible(showSide);
    if (!showSide)
        return;
    // Shifts the side towards the trailing edge by the part not yet present. With an inspector of
    // 300 and a presence of 0.25 the offset is 0.75 * 309, rounded to 232.
    const int offset = int(std::lround((1 - m_presence) * (inspector + divider)));
    m_side->setGeometry(total - inspector - divider + offset, 0, inspector + divider, h);
    m_divider->setGeometry(0, 0, divider, h);
    m_column->setGeometry(divider, 0, inspector, h);
}

bool PanelScaffold::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_body && event->type() == QEvent::Resize)
        layoutBody();
    return QWidget::eventFilter(watched, event);
}

void PanelScaffold::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    publish();
}

void PanelScaffold::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A slide cut short by hiding jumps to its end, so the panel does not come back with the
    // inspector half in.
    if (m_animation.state() == QAbstractAnimation::Running) {
        m_animation.stop();
        m_presence = m_animation.endValue().toDouble();
        finishAnimation();
    }
    withdraw();
}

void PanelScaffold::publish()
{
    if (!hasInspector())
        return;
    FocusedValues* values = FocusedValues::of(this);
    // A panel moved to another top-level window finds a different store there. The old entry has
    // to go first, or the former window's menus would go on driving this panel.
    if (m_publishedIn && m_publishedIn != values)
        withdraw();
    m_publishedIn = values;
    // A change made through the published toggle skips the slide, unlike one made with the panel's
    // own buttons.
    values->publish(this, InspectorToggle{[this] { return isInspectorOpen(); },
                                          [this](bool open) { setInspectorOpen(open, false); }});
}

void PanelScaffold::withdraw()
{
    if (m_publishedIn)
        m_publishedIn->withdraw<InspectorToggle>(this);
    // Clearing the pointer turns a second call into a no-op, as when the destructor follows a
    // hide.
    m_publishedIn = nullptr;
}

} // namespace quillmar::ui

#include "moc_PanelScaffold.cpp"
