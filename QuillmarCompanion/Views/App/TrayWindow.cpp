/*
 * Builds the small window that opens from the tray item: a header, a scrolling column of
 * approvals, workers and pairing, and fixed actions below. Signals from the hub and its fleet call
 * redraw methods, which read the present state again and refill their own section. The redraws
 * below the header end in resizeToContent, the one place that sets the window's size. Presses go
 * the other way, to the hub, the fleet or the caller's callbacks. Opening must measure before it
 * places, since the position depends on the size.
 */
#include "QuillmarCompanion/Views/App/TrayWindow.h"

#include "QuillmarCompanion/Views/App/TrayController.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelParts.h"
#include "QuillmarCompanion/Views/Settings/SettingsTexts.h"

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"

#include "QuillmarUI/Approvals/ApprovalCard.h"
#include "QuillmarUI/Components/ProgressCapsule.h"
#include "QuillmarUI/Components/QMLogoMark.h"
#include "QuillmarUI/Panels/TokenWidgets.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Platform/QMRelativeDate.h"
#include "QuillmarUI/Surfaces/QMGlassCard.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"
#include "QuillmarUI/Workers/AvatarView.h"
#include "QuillmarUI/Workers/WorkerStatusBadge.h"

#include "models/Coding/Text.h"
#include "models/Workers/AgentProvider.h"
#include "models/Workers/WorkerStatusLabel.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace quillmar::app {

using namespace settingsviews::panelparts;

namespace {

// "NEEDS APPROVAL (2)": upper case, small capitals, in its colour.
QLabel* sectionHeader(const QString& title, const ui::QMColorToken& colour)
{
    QFont font = smallCapsFont();
    font.setWeight(QFont::Medium);
    ui::TokenLabel* label = settingsviews::panelparts::label(title.toUpper(), font, colour);
    // The accessible name keeps the mixed case, so a screen reader gets words and not the capitals
    // drawn on screen. Code that changes a header's text later has to set both, as redrawApprovals
    // and redrawWorkers do.
    label->setAccessibleName(title);
    return label;
}

ui::QMColorToken dotColour(ConnectionState state)
{
    switch (state) {
    case ConnectionState::connected:
        return ui::QMColor::positive;
    case ConnectionState::reconnecting:
        return ui::QMColor::caution;
    case ConnectionState::noDevices:
        break;
    }
    return ui::QMColor::idle;
}

QFont headline()
{
    QFont font = bodyFont();
    font.setWeight(QFont::DemiBold);
    return font;
}

MenuActionButton::Setup action(QString title, QString symbol, std::optional<QString> shortcut, std::optional<Qt::Key> key,
                               bool destructive, std::function<void()> run)
{
    // The shortcut string is only painted at the right of the button, while key is what the button
    // binds with Ctrl. The two are independent, so a changed key needs its text changed too:
    // Qt::Key_O goes with "Ctrl+O". Subtitle and enabled flag keep the defaults of Setup.
    MenuActionButton::Setup setup;
    setup.title = std::move(title);
    setup.systemImage = std::move(symbol);
    setup.shortcut = std::move(shortcut);
    setup.key = key;
    setup.destructive = destructive;
    setup.action = std::move(run);
    return setup;
}

// A widget put into a shown layout shows only on the next turn of the event loop; the ones
// just added show now, so the window is measured with them.
void showAdded(QVBoxLayout* layout)
{
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        // Widgets already shown or hidden by an explicit call are passed over, so this does not
        // undo a deliberate hide(). Items that hold a spacer or a nested layout have no widget and
        // are skipped as well.
        if (widget && !widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
            widget->show();
    }
}

void dropAll(QVBoxLayout* layout)
{
    // takeAt hands the item to the caller, and deleting a layout item does not delete the widget
    // in it, so the two are disposed of separately. Taking index 0 each time empties the layout,
    // as the later items move up.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            dropWidget(widget);
        delete item;
    }
}

} // namespace

// -- WorkerRow

WorkerRow::WorkerRow(ui::QMEnvironment& environment, Worker worker, QWidget* parent)
    : QWidget(parent), m_worker(std::move(worker))
{
    setObjectName(u"worker." + m_worker.id.description());
    setAttribute(Qt::WA_Hover);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 8, 8, 8);
    line->setSpacing(8);
    line->addWidget(new ui::AvatarView(environment, m_worker, ui::AvatarView::Size::small, true, false,
                                       ui::CharacterFit::snug),
                    0, Qt::AlignVCenter);
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    ui::TokenLabel* name = label(text::withVisibleMarks(m_worker.name), bodyFont(), ui::QMColor::ink);
    // A QLabel left to guess the format would render a name that looks like HTML instead of
    // showing its characters.
    name->setTextFormat(Qt::PlainText);
    text->addWidget(name);
    m_badge = new ui::WorkerStatusBadge(environment, m_worker.status, std::nullopt, ui::WorkerStatusBadge::Style::full);
    text->addWidget(m_badge, 0, Qt::AlignLeft);
    m_provider = label(displayName(m_worker.provider), captionFont(), ui::QMColor::inkTertiary());
    m_provider->hide();
    text->addWidget(m_provider);
    line->addLayout(text, 1);
    line->addSpacing(8);
    // The right end shows a capsule for the busy statuses and a dot for the rest. The choice is
    // made once: a row does not follow its worker, and a new status arrives by redrawWorkers
    // building a new row.
    if (showsProgress(m_worker.status)) {
        auto* capsule = new ui::ProgressCapsule(environment, std::nullopt, std::nullopt,
                                                ui::QMColor::status(m_worker.status).resolve());
        capsule->setFixedWidth(60);
        line->addWidget(capsule, 0, Qt::AlignVCenter);
    } else {
        line->addWidget(new ui::WorkerStatusBadge(environment, m_worker.status, std::nullopt,
                                                  ui::WorkerStatusBadge::Style::dotOnly),
                        0, Qt::AlignVCenter);
    }
    setAccessibleName(accessibleText(m_worker));
}

QString WorkerRow::accessibleText(const Worker& worker)
{
    // Holds status and provider together, because on screen they take turns under the name as the
    // pointer comes and goes, and a screen reader has no hover to swap them.
    return worker.name + u", " + displayLabel(worker.status) + u", " + displayName(worker.provider);
}

bool WorkerRow::showsProgress(WorkerStatus status)
{
    return status == WorkerStatus::working || status == WorkerStatus::searching || status == WorkerStatus::deploying ||
           status == WorkerStatus::reviewing;
}

void WorkerRow::setHovering(bool hovering)
{
    if (m_hovering == hovering)
        return;
    m_hovering = hovering;
    m_badge->setVisible(!hovering);
    m_provider->setVisible(hovering);
    update();
}

void WorkerRow::enterEvent(QEnterEvent* event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void WorkerRow::leaveEvent(QEvent* event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void WorkerRow::paintEvent(QPaintEvent*)
{
    if (!m_hovering)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::QMColor::surface.resolve());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

// -- MenuActionButton

MenuActionButton::MenuActionButton(Setup setup, QWidget* parent) : QAbstractButton(parent), m_setup(std::move(setup))
{
    setText(m_setup.title);
    setAccessibleName(m_setup.title);
    // A button's own policy keeps it at least its hint wide; this one may be narrower.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setEnabled(m_setup.isEnabled);
    // Has to come after setText: setting a button's text replaces its shortcut with the one marked
    // by an ampersand in the text, or clears it when there is none.
    if (m_setup.key)
        setShortcut(QKeySequence(Qt::CTRL | *m_setup.key));
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_setup.action)
            m_setup.action();
    });
}

void MenuActionButton::setTitle(const QString& title)
{
    setText(title);
    setAccessibleName(title);
    updateGeometry();
    update();
}

QSize MenuActionButton::sizeHint() const
{
    // Height follows the fonts: a body line plus 8 above and below, and 2 plus a caption line when
    // there is a subtitle. With a body line of 17 and a caption line of 14 that is 33, or 49 with
    // a subtitle. The width leaves out the margin of 8 on each side of the stack in buildActions.
    const QFontMetrics body(bodyFont());
    int height = body.height();
    if (m_setup.subtitle)
        height += 2 + QFontMetrics(captionFont()).height();
    return {MenuContent::kWidth - 16, height + 16};
}

QSize MenuActionButton::minimumSizeHint() const
{
    return {120, sizeHint().height()};
}

void MenuActionButton::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MenuActionButton::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MenuActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);
    if (m_hovering && isEnabled()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::QMColor::surface.resolve());
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    if (hasFocus()) {
        painter.setPen(QPen(ui::QMColor::accent.resolve(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
    const QColor tint = (m_setup.destructive ? ui::QMColor::danger : ui::QMColor::accent).resolve();
    const QColor ink = m_setup.destructive ? ui::QMColor::danger.resolve() : ui::QMColor::ink.resolve();
    const QRect inner = rect().adjusted(8, 8, -8, -8);
    const QPixmap icon = ui::QMSymbols::pixmap(m_setup.systemImage, tint, 14, devicePixelRatioF());
    painter.drawPixmap(QPointF(inner.left() + 1, inner.top() + (QFontMetrics(bodyFont()).height() - 14) / 2.0), icon);
    // The icon is 14 wide in a 16 column, with a gap of 8 after it. On a button 300 wide inner
    // runs from 8 to 291, so the text starts at 32. A shortcut 40 wide moves right to 243 and
    // leaves 211 for the title, which is elided to fit.
    int x = inner.left() + 16 + 8;
    int right = inner.right();
    if (m_setup.shortcut) {
        painter.setFont(captionFont());
        painter.setPen(ui::QMColor::inkTertiary().resolve());
        const int width = painter.fontMetrics().horizontalAdvance(*m_setup.shortcut);
        painter.drawText(QRect(right - width, inner.top(), width, QFontMetrics(bodyFont()).height()),
                         Qt::AlignRight | Qt::AlignVCenter, *m_setup.shortcut);
        right -= width + 8;
    }
    painter.setFont(bodyFont());
    painter.setPen(ink);
    const QFontMetrics body(bodyFont());
    painter.drawText(QRect(x, inner.top(), right - x, body.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     body.elidedText(text(), Qt::ElideRight, right - x));
    if (m_setup.subtitle) {
        painter.setFont(captionFont());
        painter.setPen(ui::QMColor::inkTertiary().resolve());
        const QFontMetrics caption(captionFont());
        painter.drawText(QRect(x, inner.top() + body.height() + 2, right - x, caption.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, caption.elidedText(*m_setup.subtitle, Qt::ElideRight, right - x));
    }
}

// -- MenuContent

MenuContent::MenuContent(runtime::TraySurface& hub, ui::QMEnvironment& environment, Callbacks callbacks,
                         QWidget* parent)
    : QWidget(parent), m_hub(hub), m_environment(environment), m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("quillmar.tray"));
    setWindowTitle(QStringLiteral("Quillmar"));
    // With no frame there is no title bar to close the window by: event() hides it when it loses
    // focus, and paintEvent draws the border.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAccessibleName(QStringLiteral("Quillmar"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // The layout must not push its own minimum size onto the window, because resizeToContent works
    // out the size and fixes it.
    root->setSizeConstraint(QLayout::SetNoConstraint);

    buildHeader(root);
    root->addWidget(divider());

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("trayScroll"));
    m_scroll->setAccessibleName(QStringLiteral("Approvals and workers"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scrollContent = new QWidget;
    m_scrollContent->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_scrollContent);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(16);

    m_approvals = new QWidget;
    auto* approvals = new QVBoxLayout(m_approvals);
    approvals->setContentsMargins(0, 0, 0, 0);
    approvals->setSpacing(8);
    m_approvalsHeader = sectionHeader(QString(), ui::QMColor::attention);
    approvals->addWidget(m_approvalsHeader);
    m_cardColumn = new QVBoxLayout;
    m_cardColumn->setSpacing(8);
    approvals->addLayout(m_cardColumn);
    column->addWidget(m_approvals);

    auto* workers = new QWidget;
    auto* workerStack = new QVBoxLayout(workers);
    workerStack->setContentsMargins(0, 0, 0, 0);
    workerStack->setSpacing(4);
    m_workersHeader = sectionHeader(QString(), ui::QMColor::inkSecondary);
    workerStack->addWidget(m_workersHeader);
    m_workerColumn = new QVBoxLayout;
    m_workerColumn->setSpacing(0);
    workerStack->addLayout(m_workerColumn);
    column->addWidget(workers);

    m_pairingPanel = new QWidget;
    m_pairingPanel->setObjectName(QStringLiteral("pairing"));
    auto* pairing = new QVBoxLayout(m_pairingPanel);
    pairing->setContentsMargins(0, 0, 0, 0);
    pairing->setSpacing(8);
    pairing->addWidget(sectionHeader(QStringLiteral("Pair a Device"), ui::QMColor::inkSecondary));
    m_codeColumn = new QVBoxLayout;
    m_codeColumn->setSpacing(8);
    pairing->addLayout(m_codeColumn);
    pairing->addSpacing(2);
    pairing->addWidget(divider());
    pairing->addSpacing(2);
    pairing->addWidget(label(QStringLiteral("Relay URL (optional)"), captionFont(), ui::QMColor::inkSecondary));
    m_relay = new QLineEdit;
    m_relay->setObjectName(QStringLiteral("relayURL"));
    m_relay->setFont(monoCallout());
    m_relay->setPlaceholderText(kRelayPlaceholder);
    m_relay->setAccessibleName(QStringLiteral("Relay URL"));
    // textEdited fires for typing but not for setText, so a value written into the field from the
    // hub does not come back here as an edit.
    connect(m_relay, &QLineEdit::textEdited, this, [this](const QString& text) { m_hub.setRelayURLString(text); });
    pairing->addWidget(m_relay);
    pairing->addWidget(label(QStringLiteral("Lets paired devices reach this computer off the local network. Leave "
                                            "blank to disable."),
                             captionFont(), ui::QMColor::inkTertiary(), true));
    m_pairingPanel->hide();
    column->addWidget(m_pairingPanel);
    // Takes up the spare room when the scroll area is taller than its content, as when
    // resizeToContent holds the height under the pointer; the sections then stay at the top
    // instead of spreading out.
    column->addStretch(1);
    m_scroll->setWidget(m_scrollContent);
    root->addWidget(m_scroll);

    root->addWidget(divider());
    buildActions(root);

    runtime::FleetSurface& fleet = m_hub.fleet();
    connect(&fleet, &runtime::FleetSurface::pendingApprovalsChanged, this, &MenuContent::redrawApprovals);
    connect(&fleet, &runtime::FleetSurface::workersChanged, this, &MenuContent::redrawWorkers);
    connect(&fleet, &runtime::FleetSurface::connectedDeviceCountChanged, this, [this] {
        redrawHeader();
        redrawDevices();
    });
    connect(&m_hub, &runtime::TraySurface::statusTextChanged, this, &MenuContent::redrawHeader);
    connect(&m_hub, &runtime::TraySurface::statusMessageChanged, this, &MenuContent::redrawDevices);
    connect(&m_hub, &runtime::TraySurface::lastSyncAtChanged, this, &MenuContent::redrawDevices);
    // Paired devices bear on four places: the cards already on screen, the header's state, the
    // device line and the code itself. New cards read the count when redrawApprovals makes them.
    connect(&m_hub, &runtime::TraySurface::pairingChanged, this, [this] {
        for (ui::ApprovalCard* card : approvalCards())
            card->setPhonePaired(m_hub.pairedDeviceCount() > 0);
        redrawHeader();
        redrawDevices();
        redrawPairing();
    });
    connect(&m_hub, &runtime::TraySurface::relayURLChanged, this, [this] {
        // A field with focus is left alone, so a change coming back from the hub cannot replace
        // the text or move the cursor while the user types. The comparison spares a setText that
        // would change nothing.
        if (!m_relay->hasFocus() && m_relay->text() != m_hub.relayURLString())
            m_relay->setText(m_hub.relayURLString());
    });
    // The first fill comes after the whole tree is built, because the redraws write to labels made
    // in buildHeader and buildActions as well as to the columns above.
    m_relay->setText(m_hub.relayURLString());
    redrawHeader();
    redrawApprovals();
    redrawWorkers();
    redrawPairing();
    redrawDevices();
}

MenuContent::~MenuContent() = default;

void MenuContent::buildHeader(QVBoxLayout* root)
{
    m_header = new QWidget;
    m_header->setObjectName(QStringLiteral("trayHeader"));
    auto* padding = new QVBoxLayout(m_header);
    padding->setContentsMargins(16, 16, 16, 8);
    auto* card = new ui::QMGlassCard(m_environment);
    auto* inside = new QWidget;
    auto* line = new QHBoxLayout(inside);
    line->setContentsMargins(16, 8, 16, 8);
    line->setSpacing(8);
    auto* mark = new ui::QMLogoMark(m_environment, false, ui::QMColor::accent.resolve(), false);
    mark->setFixedSize(18, 18);
    line->addWidget(mark, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(label(QStringLiteral("Quillmar"), headline(), ui::QMColor::ink));
    m_statusLine = label(QString(), captionFont(), ui::QMColor::inkSecondary);
    titles->addWidget(m_statusLine);
    line->addLayout(titles, 1);
    line->addSpacing(8);
    auto* pill = new QHBoxLayout;
    pill->setSpacing(2);
    // The state's dot in the header's pill.
    auto* dot = new ColourDot(ui::QMColor::idle, 8);
    m_linkDot = dot;
    pill->addWidget(dot, 0, Qt::AlignVCenter);
    QFont word = smallCapsFont();
    word.setWeight(QFont::Medium);
    m_linkText = label(QString(), word, ui::QMColor::inkSecondary);
    pill->addWidget(m_linkText, 0, Qt::AlignVCenter);
    line->addLayout(pill);
    card->setContent(inside);
    padding->addWidget(card);
    // A press goes first to the child under the pointer, which may keep it, so the children are
    // watched as well as the header. This has to follow the building of the card, as a child added
    // later is not covered.
    m_header->installEventFilter(this);
    for (QWidget* child : m_header->findChildren<QWidget*>())
        child->installEventFilter(this);
    root->addWidget(m_header);
}

void MenuContent::buildActions(QVBoxLayout* root)
{
    m_actions = new QWidget;
    auto* stack = new QVBoxLayout(m_actions);
    stack->setContentsMargins(8, 8, 8, 8);
    stack->setSpacing(4);
    auto* devices = new QVBoxLayout;
    devices->setContentsMargins(8, 0, 8, 2);
    devices->setSpacing(2);
    m_devices = label(QString(), captionFont(), ui::QMColor::inkSecondary);
    m_devices->setObjectName(QStringLiteral("devices"));
    devices->addWidget(m_devices);
    m_lastSync = label(QString(), captionFont(), ui::QMColor::inkTertiary());
    devices->addWidget(m_lastSync);
    stack->addLayout(devices);
    m_message = label(QString(), captionFont(), ui::QMColor::inkSecondary, true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setContentsMargins(8, 0, 8, 0);
    m_message->setMaximumHeight(2 * QFontMetrics(captionFont()).lineSpacing() + 2);
    stack->addWidget(m_message);
    stack->addWidget(divider());
    m_open = new MenuActionButton(action(QStringLiteral("Open Quillmar"), QStringLiteral("macwindow"),
                                         QStringLiteral("Ctrl+O"), Qt::Key_O, false, [this] {
                                             hide();
                                             if (m_callbacks.openMainWindow)
                                                 m_callbacks.openMainWindow();
                                         }));
    stack->addWidget(m_open);
    m_pair = new MenuActionButton(action(QStringLiteral("Pair New Device\u2026"), QStringLiteral("qrcode.viewfinder"),
                                         QStringLiteral("Ctrl+P"), Qt::Key_P, false, [this] { togglePairing(); }));
    stack->addWidget(m_pair);
    stack->addWidget(divider());
    m_quit = new MenuActionButton(action(QStringLiteral("Quit Quillmar"), QStringLiteral("power"),
                                         QStringLiteral("Ctrl+Q"), Qt::Key_Q, true, [this] { requestQuit(); }));
    stack->addWidget(m_quit);
    root->addWidget(m_actions);
}

QString MenuContent::quitQuestion(qsizetype runningCount)
{
    return runningCount == 1 ? QStringLiteral("1 worker is running. Quitting Quillmar ends it.")
                             : QString::number(runningCount) + u" workers are running. Quitting Quillmar ends them.";
}

void MenuContent::requestQuit()
{
    hide();
    const qsizetype running = runningWorkers(m_hub.fleet().workers()).size();
    if (running == 0) {
        if (m_callbacks.quit)
            m_callbacks.quit();
        return;
    }
    // Workers end with the program: one more press, never the one that opened the window.
    if (m_quitConfirmation) {
        m_quitConfirmation->raise();
        m_quitConfirmation->activateWindow();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quit Quillmar?"), quitQuestion(running),
                                QMessageBox::NoButton);
    box->setObjectName(QStringLiteral("quitConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* quit = box->addButton(QStringLiteral("Quit"), QMessageBox::DestructiveRole);
    QPushButton* stay = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is both the default and the Escape answer, so Enter or Escape pressed by habit keeps
    // the workers running; quitting takes a deliberate press on Quit.
    box->setDefaultButton(stay);
    box->setEscapeButton(stay);
    connect(box, &QMessageBox::buttonClicked, this, [this, quit](QAbstractButton* pressed) {
        if (pressed == quit && m_callbacks.quit)
            m_callbacks.quit();
    });
    m_quitConfirmation = box;
    box->show();
    box->raise();
    box->activateWindow();
}

int MenuContent::scrollHeight(int chromeHeight, int contentHeight)
{
    // The scroll area gets what the header and actions leave of kMaxHeight, less 8, but that limit
    // is at least kMinScrollHeight even when the chrome is tall. Shorter content wins: with a
    // limit of 400, content of 250 gives 250, and content of 900 gives 400 with the rest reached
    // by scrolling.
    const int most = std::max(kMaxHeight - chromeHeight - 8, kMinScrollHeight);
    return std::min(most, contentHeight);
}

QPoint MenuContent::placement(QRect item, QPoint pointer, QSize size, QRect available)
{
    // Without an item rectangle the pointer stands in as a 1 by 1 anchor. An anchor in the upper
    // half of the screen gets the window 4 below it, otherwise the window goes above. Example:
    // item (1800, 0, 24, 24), size 320 by 400, available 1920 by 1040 from the origin. The centre
    // is 1811, so x starts at 1651 and is clamped to 1600; y is 23 + 4 = 27.
    const QRect anchor = item.isEmpty() ? QRect(pointer, QSize(1, 1)) : item;
    int x = anchor.center().x() - size.width() / 2;
    const bool upper = anchor.center().y() < available.center().y();
    int y = upper ? anchor.bottom() + 4 : anchor.top() - size.height() - 4;
    // The inner max keeps the upper bound from dropping below the lower when the window is larger
    // than the screen area, as std::clamp is undefined for such bounds; the left or top edge wins
    // then. The + 1 is there because QRect's right() and bottom() are the last pixel inside.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

void MenuContent::openBy(QRect item)
{
    // The order matters: pairing is closed first because it changes the height, the size is
    // brought up to date next, and only then can placement centre the window and fit it on the
    // screen.
    setShowingPairing(false);
    resizeToContent();
    const QPoint pointer = QCursor::pos();
    // screenAt gives null for a point on no screen, so the primary screen is tried next, and a
    // fixed rectangle covers the case of no screen at all.
    QScreen* screen = item.isEmpty() ? QGuiApplication::screenAt(pointer) : QGuiApplication::screenAt(item.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    move(placement(item, pointer, size(), available));
    show();
    raise();
    activateWindow();
}

void MenuContent::togglePairing()
{
    setShowingPairing(!m_showingPairing);
    if (m_showingPairing) {
        m_hub.preparePairing();
        // Once laid out, the panel's top at the top of the scroll area.
        QTimer::singleShot(0, this, [self = QPointer<MenuContent>(this)] {
            // The panel may have been closed again before this turn; then the scroll position is
            // left as it is. y() is the panel's place within the scrolled content, which is what
            // the scroll bar counts in.
            if (self && self->m_showingPairing)
                self->m_scroll->verticalScrollBar()->setValue(self->m_pairingPanel->y());
        });
    }
}

void MenuContent::setShowingPairing(bool showing)
{
    if (m_showingPairing == showing)
        return;
    m_showingPairing = showing;
    m_pairingPanel->setVisible(showing);
    if (m_pair)
        m_pair->setTitle(showing ? QStringLiteral("Hide Pairing Code") : QStringLiteral("Pair New Device\u2026"));
    resizeToContent();
}

void MenuContent::copyPairingCode()
{
    // Copies the JSON text shown in the box, not the link that the QR picture may hold. With no
    // code ready the clipboard keeps what it had.
    if (const std::optional<QString> code = m_hub.pairingPayloadJSON())
        QApplication::clipboard()->setText(*code);
}

QString MenuContent::connectionText() const { return m_linkText->text(); }

QString MenuContent::devicesText() const { return m_devices->text(); }

QList<ui::ApprovalCard*> MenuContent::approvalCards() const
{
    QList<ui::ApprovalCard*> cards;
    // Follows the order of the last redraw, not the map's. An id whose card is gone is skipped, so
    // callers get no null pointers.
    for (const QUuid& id : m_cardOrder) {
        if (ui::ApprovalCard* card = m_cards.value(id))
            cards.append(card);
    }
    return cards;
}

QList<WorkerRow*> MenuContent::workerRows() const
{
    QList<WorkerRow*> rows;
    for (int i = 0; i < m_workerColumn->count(); ++i) {
        // The cast passes over the label that redrawWorkers puts here when no worker runs, so the
        // list is then empty.
        if (auto* row = qobject_cast<WorkerRow*>(m_workerColumn->itemAt(i)->widget()))
            rows.append(row);
    }
    return rows;
}

bool MenuContent::event(QEvent* event)
{
    if (event->type() == QEvent::Enter)
        m_pointerInside = true;
    if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
        // The flag is cleared before resizeToContent, which would otherwise still refuse to
        // shrink. Only a pointer that was inside can have held the height, so without one no
        // measurement is needed here.
        const bool held = m_pointerInside;
        m_pointerInside = false;
        if (held)
            resizeToContent();
    }
    if (event->type() == QEvent::Show)
        resizeToContent();
    // Focus gone to another window: the column closes, as a menu would.
    if (event->type() == QEvent::WindowDeactivate && isVisible())
        hide();
    // The ways of closing, such as losing focus, Open and Quit, meet in this event, so the pairing
    // panel is closed whichever was used.
    if (event->type() == QEvent::Hide)
        setShowingPairing(false);
    return QWidget::event(event);
}

bool MenuContent::eventFilter(QObject* watched, QEvent* event)
{
    // isWidgetType comes before the cast, which would be invalid for a QObject that is not a
    // widget. The base class's answer is returned, so the press still goes on to the widget it was
    // meant for.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
        (watched == m_header || m_header->isAncestorOf(static_cast<QWidget*>(watched))) && m_showingPairing)
        setShowingPairing(false);
    return QWidget::eventFilter(watched, event);
}

void MenuContent::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::QMColor::paper.resolve());
    painter.setPen(ui::QMColor::hairline.resolve());
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void MenuContent::redrawHeader()
{
    m_statusLine->setText(m_hub.statusText());
    const ConnectionState state = connectionState(m_hub.fleet().connectedDeviceCount(), m_hub.pairedDeviceCount());
    // The app:: prefix is needed: inside this class the plain name means the member
    // connectionText(), which takes no argument.
    m_linkText->setText(app::connectionText(state));
    static_cast<ColourDot*>(m_linkDot)->setColour(dotColour(state));
    m_header->setAccessibleName(u"Quillmar, " + m_hub.statusText() + u", " + app::connectionText(state));
}

void MenuContent::redrawApprovals()
{
    const QList<ApprovalRequest>& pending = m_hub.fleet().pendingApprovals();
    m_approvals->setVisible(!pending.isEmpty());
    const QString title = u"Needs Approval (" + QString::number(pending.size()) + u')';
    m_approvalsHeader->setText(title.toUpper());
    m_approvalsHeader->setAccessibleName(title);
    QList<QUuid> order;
    for (const ApprovalRequest& request : pending) {
        order.append(request.id);
        // A card already made for this id is kept rather than rebuilt, so whatever state it holds
        // outlasts a redraw; worker rows, by contrast, are built anew each time.
        if (m_cards.value(request.id))
            continue;
        const QUuid id = request.id;
        ui::ApprovalCard::Callbacks callbacks;
        // The id is captured by value, since request is a reference into the fleet's list, which
        // may have changed by the time a button is pressed.
        callbacks.onDecision = [this, id](ui::ApprovalCard::Verdict verdict) {
            // Later, why and pause have nothing to do here.
            if (verdict == ui::ApprovalCard::Verdict::approve)
                m_hub.fleet().decideApproval(id, true);
            else if (verdict == ui::ApprovalCard::Verdict::reject)
                m_hub.fleet().decideApproval(id, false);
        };
        auto* card = new ui::ApprovalCard(m_environment, request, std::nullopt, std::move(callbacks));
        card->setObjectName(id.toString(QUuid::WithoutBraces));
        card->setPhonePaired(m_hub.pairedDeviceCount() > 0);
        m_cards.insert(id, card);
    }
    // Cards whose request left go; the rest stand in the runtime's order.
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        if (!order.contains(it.key())) {
            if (*it)
                dropWidget(*it);
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    // Only the layout items are deleted here; the cards live on as children of the section and go
    // back in below in the new order. dropAll would not do, as it gets rid of the widgets too.
    while (m_cardColumn->count() > 0)
        delete m_cardColumn->takeAt(0);
    for (const QUuid& id : order)
        m_cardColumn->addWidget(m_cards.value(id));
    showAdded(m_cardColumn);
    m_cardOrder = order;
    resizeToContent();
}

void MenuContent::redrawWorkers()
{
    const QList<Worker>& all = m_hub.fleet().workers();
    // The title counts running workers only: with 5 workers of which 2 run it reads "WORKERS (2)".
    // The full list serves just to choose between the two empty messages.
    const QList<Worker> workers = runningWorkers(all);
    const QString title = u"Workers (" + QString::number(workers.size()) + u')';
    m_workersHeader->setText(title.toUpper());
    m_workersHeader->setAccessibleName(title);
    dropAll(m_workerColumn);
    if (workers.isEmpty()) {
        // Ended workers are not running; they are still there to read in Fleet.
        const QString none = all.isEmpty()
            ? QStringLiteral("No workers yet \u2014 Start Claude Worker to begin.")
            : QStringLiteral("No worker is running \u2014 ended ones are in Fleet.");
        ui::TokenLabel* empty = label(none, captionFont(), ui::QMColor::inkSecondary, true);
        empty->setContentsMargins(0, 4, 0, 4);
        m_workerColumn->addWidget(empty);
    }
    for (const Worker& worker : workers)
        m_workerColumn->addWidget(new WorkerRow(m_environment, worker));
    showAdded(m_workerColumn);
    resizeToContent();
}

void MenuContent::redrawPairing()
{
    dropAll(m_codeColumn);
    // The old copy button went with the rest of the column, so the pointer to it must not outlive
    // it; it is set again only when there is a code to copy.
    m_copy = nullptr;
    const std::optional<QString> json = m_hub.pairingPayloadJSON();
    if (!json) {
        auto* waiting = new QProgressBar;
        waiting->setObjectName(QStringLiteral("preparing"));
        // A minimum and maximum of 0 make Qt show a busy bar with no percentage; it stands until a
        // later redraw finds a code.
        waiting->setRange(0, 0);
        waiting->setTextVisible(false);
        waiting->setMaximumHeight(6);
        waiting->setAccessibleName(QStringLiteral("Preparing a pairing code"));
        auto* holder = new QWidget;
        auto* line = new QVBoxLayout(holder);
        line->setContentsMargins(0, 8, 0, 8);
        line->addWidget(waiting);
        m_codeColumn->addWidget(holder);
        showAdded(m_codeColumn);
        resizeToContent();
        return;
    }
    const std::optional<QString> link = m_hub.pairingPayloadURL();
    // The picture holds the link if there is one and the JSON if not. When no image can be made,
    // the picture is left out and the text below still offers the code.
    if (const std::optional<QImage> image = settingsviews::qrCodeImage(link ? *link : *json)) {
        auto* frame = new Backing(ui::QMColor::paper, 12, QColor(Qt::white));
        auto* padding = new QVBoxLayout(frame);
        padding->setContentsMargins(8, 8, 8, 8);
        auto* picture = new SharpImage(*image, 180);
        picture->setObjectName(QStringLiteral("qr"));
        picture->setAccessibleName(QStringLiteral("Pairing code, scan with the Quillmar phone app"));
        padding->addWidget(picture);
        m_codeColumn->addWidget(frame, 0, Qt::AlignHCenter);
    }
    m_codeColumn->addWidget(label(QStringLiteral("Scan in the Quillmar phone app, or paste the code below."),
                                  captionFont(), ui::QMColor::inkSecondary, true));
    auto* box = new QPlainTextEdit;
    box->setObjectName(QStringLiteral("pairingText"));
    box->setReadOnly(true);
    box->setPlainText(*json);
    box->setFont(monoCallout());
    box->setFixedHeight(80);
    box->setAccessibleName(QStringLiteral("Pairing code"));
    m_codeColumn->addWidget(box);
    m_copy = new MenuActionButton(action(QStringLiteral("Copy Pairing Code"), QStringLiteral("doc.on.doc"),
                                         std::nullopt, std::nullopt, false, [this] { copyPairingCode(); }));
    m_codeColumn->addWidget(m_copy);
    showAdded(m_codeColumn);
    resizeToContent();
}

void MenuContent::redrawDevices()
{
    const int paired = m_hub.pairedDeviceCount();
    if (paired != 0) {
        m_devices->setText(QString::number(paired) + u" paired \u00B7 " +
                           QString::number(m_hub.fleet().connectedDeviceCount()) + u" connected");
    } else {
        m_devices->setText(QStringLiteral("No devices paired \u2014 Pair New Device\u2026"));
    }
    const std::optional<Date> sync = m_hub.lastSyncAt();
    m_lastSync->setVisible(sync.has_value());
    if (sync)
        m_lastSync->setText(u"Last sync " + ui::QMRelativeDate::named(*sync, m_environment.clock()));
    const std::optional<QString> message = m_hub.statusMessage();
    // An empty message counts as none: the label is hidden and takes up no height.
    m_message->setVisible(message && !message->isEmpty());
    m_message->setText(message ? text::withVisibleMarks(*message) : QString());
    resizeToContent();
}

void MenuContent::resizeToContent()
{
    if (!m_actions || !m_scroll)
        return;
    // Measured in the fonts and style the widgets draw with, with every layout brought up to
    // date (the sections just redrawn have asked for theirs).
    ensurePolished();
    for (QWidget* part : {m_header, m_scrollContent, m_actions}) {
        part->ensurePolished();
        for (QWidget* child : part->findChildren<QWidget*>())
            child->ensurePolished();
    }
    // A null receiver delivers the pending layout requests of this thread's other objects too, not
    // only this window's, so nested layouts are up to date before they are measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QWidget* part : {m_header, m_scrollContent, m_actions}) {
        // invalidate drops the cached hints; without it activate could return early and leave the
        // old sizes.
        part->layout()->invalidate();
        part->layout()->activate();
    }
    const auto heightAt = [](QWidget* part, int width) {
        // Wrapped labels grow taller as the width shrinks, so the height is asked for at the width
        // in use; the size hint serves as a floor, and as the answer for layouts that do not
        // depend on width.
        QLayout* layout = part->layout();
        return std::max(layout->hasHeightForWidth() ? layout->heightForWidth(width) : 0, layout->sizeHint().height());
    };
    const int chrome = heightAt(m_header, kWidth) + heightAt(m_actions, kWidth) + 2;
    const int content = heightAt(m_scrollContent, kWidth);
    int scroll = scrollHeight(chrome, content);
    // While the pointer is over the window it does not shrink: what was under the pointer
    // (the next card, "Quit Quillmar") stays where it was until the pointer leaves.
    if (isVisible() && m_pointerInside && chrome + scroll < height())
        scroll = height() - chrome;
    // Only shrinking is held back, not growing. In a visible window 600 high with the pointer
    // inside and a chrome of 200, a new scroll height of 300 is raised to 400 and the window stays
    // at 600. Both sizes are set together, so the scroll area fills just what the chrome leaves.
    m_scroll->setFixedHeight(scroll);
    setFixedSize(kWidth, chrome + scroll);
}

} // namespace quillmar::app

#include "moc_TrayWindow.cpp"
