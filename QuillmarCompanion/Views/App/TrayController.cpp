/*
 * Keeps a tray icon, its tooltip, a context menu and a window in step with the hub. Free functions
 * turn workers, approvals and device counts into a glyph, a connection state and menu text, and
 * the controller calls them afresh when it redraws. Change signals of the hub and the fleet lead
 * to `redrawIcon`, `rebuildMenu` or both, and the menu is also rebuilt just before it opens. Menu
 * clicks come back as signals for the program, quitting by way of the window. Without a tray the
 * menu and window still exist, while `m_tray` stays null.
 */
#include "QuillmarCompanion/Views/App/TrayController.h"

#include "QuillmarCompanion/Views/App/TrayLogging.h"
#include "QuillmarCompanion/Views/App/TrayWindow.h"

#include "QuillmarCompanion/Runtime/Hub/FleetSurface.h"

#include "QuillmarUI/Components/QMLogoMark.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Tokens/QMColor.h"
#include "QuillmarUI/Tokens/QMSymbols.h"

#include "models/Coding/Text.h"

#include <QKeySequence>
#include <QPainter>
#include <QPointer>

namespace quillmar::app {

namespace {

const QString kWarningSymbol = QStringLiteral("exclamationmark.triangle.fill");

} // namespace

MenuBarGlyph menuBarGlyph(const QList<Worker>& workers, const QList<ApprovalRequest>& approvals)
{
    // All workers are looked at before the approvals, so one failed worker among three waiting
    // approvals gives `error`.
    for (const Worker& worker : workers) {
        if (worker.status == WorkerStatus::error)
            return MenuBarGlyph::error;
    }
    return approvals.isEmpty() ? MenuBarGlyph::idle : MenuBarGlyph::pending;
}

MenuBarGlyph menuBarGlyph(const runtime::FleetSurface& fleet)
{
    return menuBarGlyph(fleet.workers(), fleet.pendingApprovals());
}

QList<Worker> runningWorkers(const QList<Worker>& workers)
{
    QList<Worker> running;
    for (const Worker& worker : workers)
        if (worker.status != WorkerStatus::offline)
            running.append(worker);
    return running;
}

// Counts (1, 0) give `connected`, (0, 2) `reconnecting` and (0, 0) `noDevices`.
ConnectionState connectionState(int connectedCount, int pairedCount)
{
    if (connectedCount > 0)
        return ConnectionState::connected;
    return pairedCount > 0 ? ConnectionState::reconnecting : ConnectionState::noDevices;
}

QString connectionText(ConnectionState state)
{
    switch (state) {
    case ConnectionState::connected:
        return QStringLiteral("Connected");
    case ConnectionState::reconnecting:
        return QStringLiteral("Reconnecting");
    case ConnectionState::noDevices:
        break;
    }
    return QStringLiteral("No Devices");
}

// "R&D" and "ops" on two lines become "R&&D ops". Each control character turns into its own space,
// so a run of them is not collapsed.
QString menuEntryText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            out.append(QStringLiteral("&&"));
        else if (text::isControl(c))
            out.append(u' ');
        else
            out.append(c);
    }
    return out;
}

// `m_fleet` is taken from `m_hub`, so `m_hub` must stay declared before it in the class.
TrayController::TrayController(runtime::TrayPort hub, ui::QMEnvironment& environment, ui::QMAppearance& appearance,
                               bool trayAvailable, QObject* parent)
    : QObject(parent), m_hub(hub.open(this)), m_fleet(m_hub.fleet()), m_appearance(appearance),
      m_menu(std::make_unique<QMenu>())
{
    m_window = std::make_unique<MenuContent>(m_hub, environment,
                                             MenuContent::Callbacks{
                                                 .openMainWindow = [this] { Q_EMIT openMainWindowRequested(); },
                                                 .quit = [this] { Q_EMIT quitRequested(); },
                                             });
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayController::rebuildMenu);
    // For changes that can alter the glyph or the tooltip as well as the menu; the other signals
    // need only one of the two.
    auto redrawAll = [this] {
        redrawIcon();
        rebuildMenu();
    };
    connect(&m_fleet, &runtime::FleetSurface::workersChanged, this, redrawAll);
    connect(&m_fleet, &runtime::FleetSurface::pendingApprovalsChanged, this, redrawAll);
    connect(&m_fleet, &runtime::FleetSurface::connectedDeviceCountChanged, this, &TrayController::rebuildMenu);
    connect(&m_hub, &runtime::TraySurface::statusMessageChanged, this, &TrayController::rebuildMenu);
    connect(&m_hub, &runtime::TraySurface::statusTextChanged, this, redrawAll);
    connect(&m_hub, &runtime::TraySurface::pairingChanged, this, &TrayController::rebuildMenu);
    connect(&appearance, &ui::QMAppearance::desktopIsDarkChanged, this, &TrayController::redrawIcon);
    // Filled before the tray check, so `menu()` has its entries even without a tray.
    rebuildMenu();
    if (!trayAvailable) {
        qCInfo(lcTray) << "tray: the desktop has no system tray; the tray item is not shown";
        return;
    }
    m_tray = std::make_unique<QSystemTrayIcon>();
    // The tray item does not take ownership of the menu, so `m_menu` must outlive it.
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain activation toggles the window; a context request is left to the menu.
        if (reason == QSystemTrayIcon::Trigger)
            toggleWindow();
    });
    redrawIcon();
    m_tray->show();
    // Finished automation runs show as desktop notifications of the tray item.
    m_hub.setNotifier([tray = QPointer<QSystemTrayIcon>(m_tray.get())](QString title, QString body) {
        // The pointer turns null once the tray item is deleted, so a later notification is
        // dropped.
        if (tray)
            tray->showMessage(title, body);
    });
}

TrayController::~TrayController()
{
    // The tray item goes before the menu it shows and the window it opens.
    m_tray.reset();
    // Its callbacks emit this controller's signals, so it goes while the controller is still
    // whole.
    m_window.reset();
}

void TrayController::toggleWindow()
{
    if (m_window->isVisible()) {
        m_window->hide();
        return;
    }
    // Without a tray item there is no place to open by, and the window gets a null rectangle.
    m_window->openBy(m_tray ? m_tray->geometry() : QRect());
}

MenuBarGlyph TrayController::glyph() const { return menuBarGlyph(m_fleet); }

QColor TrayController::glyphColour(MenuBarGlyph glyph) const
{
    const bool dark = m_appearance.desktopIsDark();
    const ui::QMColorToken& token = glyph == MenuBarGlyph::pending ? ui::QMColor::accent : ui::QMColor::ink;
    return token.resolve(ui::QMPalette::standard, dark);
}

QPixmap TrayController::glyphPixmap(MenuBarGlyph glyph, int size, qreal scale)
{
    const QColor colour = glyphColour(glyph);
    // The colour is part of the key, so a changed desktop scheme misses the old pixmaps and draws
    // new ones; switching back finds the old ones again.
    const PixmapKey key{glyph, colour.rgba(), size, scale};
    if (const auto found = m_pixmaps.constFind(key); found != m_pixmaps.constEnd())
        return *found;
    QPixmap pixmap;
    if (glyph == MenuBarGlyph::error) {
        pixmap = ui::QMSymbols::pixmap(kWarningSymbol, colour, size, scale);
    } else {
        // Size 22 at scale 2 gives 44 by 44 device pixels. With the ratio set before the painter
        // opens, the mark is still painted in 22 by 22 coordinates.
        pixmap = QPixmap(QSize(size, size) * scale);
        pixmap.setDevicePixelRatio(scale);
        // A new pixmap starts with undefined content, so it is cleared before the mark goes on.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        ui::QMLogoMark::paintMark(painter, QSizeF(size, size), ui::QMLogoMark::State{}, colour);
    }
    m_pixmaps.insert(key, pixmap);
    return pixmap;
}

QIcon TrayController::icon(MenuBarGlyph glyph)
{
    QIcon out;
    // Five sizes at two scales make ten pixmaps, up to 96 device pixels square. Later calls with
    // the same glyph and colour take them from the cache.
    for (const int size : kIconSizes) {
        for (const qreal scale : kIconScales)
            out.addPixmap(glyphPixmap(glyph, size, scale));
    }
    // Trays that recolour masks may; the ink already fits the desktop's scheme.
    out.setIsMask(glyph == MenuBarGlyph::idle);
    return out;
}

QString TrayController::toolTip() const { return QStringLiteral("Quillmar \u2014 ") + m_hub.statusText(); }

void TrayController::reopen() { Q_EMIT openMainWindowRequested(); }

void TrayController::redrawIcon()
{
    // The change signals are connected without a tray too, so this can run with no item to update.
    if (!m_tray)
        return;
    m_tray->setIcon(icon(glyph()));
    m_tray->setToolTip(toolTip());
}

void TrayController::rebuildMenu()
{
    // Clearing deletes the entries the menu owns and their connections with them, so no `QAction`
    // pointer may be kept from one rebuild to the next.
    m_menu->clear();
    const ConnectionState state = connectionState(m_fleet.connectedDeviceCount(), m_hub.pairedDeviceCount());
    QAction* status = m_menu->addAction(menuEntryText(m_hub.statusText() + u" \u00B7 " + connectionText(state)));
    status->setEnabled(false);
    const qsizetype approvals = m_fleet.pendingApprovals().size();
    // The entry is left out when nothing waits, whereas the workers entry stays even at zero.
    if (approvals > 0) {
        QAction* waiting = m_menu->addAction(u"Needs Approval (" + QString::number(approvals) + u')');
        connect(waiting, &QAction::triggered, this, &TrayController::openMainWindowRequested);
    }
    QAction* workers =
        m_menu->addAction(u"Workers (" + QString::number(runningWorkers(m_fleet.workers()).size()) + u')');
    workers->setEnabled(false);
    // The runtime's last word (a refused start, a terminal that did not open) is said here too:
    // standard output is not where a desktop user looks.
    if (const std::optional<QString> message = m_hub.statusMessage(); message && !message->isEmpty()) {
        QAction* said = m_menu->addAction(menuEntryText(*message));
        said->setEnabled(false);
    }
    m_menu->addSeparator();
    QAction* open = m_menu->addAction(QStringLiteral("Open Quillmar"));
    open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // Keeps the key to the menu itself, so it does not compete with the same shortcut in the
    // application's windows. The quit entry does likewise.
    open->setShortcutContext(Qt::WidgetShortcut);
    connect(open, &QAction::triggered, this, &TrayController::openMainWindowRequested);
    m_menu->addSeparator();
    QAction* quit = m_menu->addAction(QStringLiteral("Quit Quillmar"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WidgetShortcut);
    // As the window's button: asked first while workers run.
    connect(quit, &QAction::triggered, this, [this] { m_window->requestQuit(); });
}

} // namespace quillmar::app

#include "moc_TrayController.cpp"
