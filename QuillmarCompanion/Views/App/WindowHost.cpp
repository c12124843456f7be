/*
 * Builds the main and the settings window when first asked for, keeps each for the next request,
 * and gathers the wishes to quit from the tray, the File menu and a close without a tray into one
 * signal that others act on. The constructor lends two factories to the shared environment; the
 * destructor takes them back once the windows are gone. The main window is made in
 * ensureMainWindow(), which also installs the event filter that reports the first paint and
 * catches the close.
 */
#include "QuillmarCompanion/Views/App/WindowHost.h"

#include "QuillmarCompanion/Views/App/TrayController.h"
#include "QuillmarCompanion/Views/App/TrayLogging.h"
#include "QuillmarCompanion/Views/Shell/CompanionCommands.h"
#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Settings/AssistantSettings.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Settings/StoredSettings.h"

#include "QuillmarCompanion/Runtime/Hub/RuntimesSurface.h"

#include "QuillmarUI/Artifacts/DocumentApprovalView.h"
#include "QuillmarUI/Panels/PanelScaffold.h"
#include "QuillmarUI/Platform/QMEnvironment.h"
#include "QuillmarUI/Platform/QMAppearance.h"
#include "QuillmarUI/Surfaces/QMCanvas.h"
#include "QuillmarUI/Workers/CharacterView.h"

#include "models/Foundation/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QShortcut>
#include <QVBoxLayout>

#include <memory>

namespace quillmar::app {

namespace {

void logUnreachable()
{
    qCWarning(lcTray).noquote() << QStringLiteral(
        "window: companion.keepInDock is false but there is no tray; the window shows");
}

} // namespace

bool startsTrayOnly(const UserDefaults& defaults, bool trayAvailable)
{
    const bool keep = defaults.boolValue(kKeepInDockKey.toString(), true);
    // The wish to live in the tray cannot be met without one, so this case only warns and the
    // function returns false, as it does for a stored true.
    if (!keep && !trayAvailable)
        logUnreachable();
    return !keep && trayAvailable;
}

WindowHost::WindowHost(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment, UserDefaults& defaults,
                       ui::QMAppearance& appearance, bool trayAvailable, QObject* parent)
    : QObject(parent),
      m_runtime(runtime),
      m_environment(environment),
      m_defaults(defaults),
      m_appearance(appearance),
      m_tray(std::make_unique<TrayController>(runtime, environment, appearance, trayAvailable)),
      m_trayAvailable(trayAvailable)
{
    // An approval whose detail is an extracted document is reviewed as the document.
    m_documentDetail = std::make_unique<ui::DocumentApprovalDetail>();
    // The environment receives a plain pointer while this host keeps the ownership, so the
    // destructor has to withdraw it before the object goes.
    m_environment.setApprovalDetailFactory(m_documentDetail.get());
    // Avatars and the fleet ribbon's faces show living characters under the aura palettes.
    m_characters = std::make_unique<ui::CharacterView::Factory>(m_environment);
    m_environment.setCharacterFactory(m_characters.get());
    connect(m_tray.get(), &TrayController::openMainWindowRequested, this, &WindowHost::openMainWindow);
    // An appearance chosen in Settings, in its window or in the main window's pane, applies at once.
    connect(&settingsviews::StoredSettings::notice(), &settingsviews::StoredSettings::changed, this,
            [this](const QString& key) {
                // The notice carries only the key, so the new value is read back from m_defaults;
                // other keys are ignored.
                if (key == settingsviews::SettingsKeys::appearance)
                    m_appearance.setPreference(
                        ui::QMAppearance::preferenceFromText(m_defaults.string(settingsviews::SettingsKeys::appearance)));
            });
    connect(m_tray.get(), &TrayController::quitRequested, this, &WindowHost::quitRequested);
}

WindowHost::~WindowHost()
{
    // Neither window is given a parent, so both are deleted here, while the tray and the two
    // factories, being members, still exist. If a window is already gone its QPointer is null and
    // the delete does nothing.
    delete m_settings;
    // The window being destroyed still sends events; none of them is this host's any more.
    if (m_mainWindow)
        m_mainWindow->removeEventFilter(this);
    delete m_mainWindow;
    // Withdrawn only while it is still this host's own, so a factory that someone else installed
    // later stays in place.
    if (m_environment.approvalDetailFactory() == m_documentDetail.get())
        m_environment.setApprovalDetailFactory(nullptr);
    if (m_environment.characterFactory() == m_characters.get())
        m_environment.setCharacterFactory(nullptr);
}

void WindowHost::start()
{
    if (!startsTrayOnly(m_defaults, m_tray->isShown()))
        openMainWindow();
}

shell::MainWindow& WindowHost::ensureMainWindow()
{
    // The QPointer clears itself when the window is destroyed, and the next call then builds a new
    // one with new menu actions.
    if (m_mainWindow)
        return *m_mainWindow;
    m_mainWindow = new shell::MainWindow(m_runtime, m_environment, m_defaults, m_appearance);
    m_mainWindow->setObjectName(QStringLiteral("quillmar.main"));
    // Installed before the window is first shown here, so the filter sees its first paint.
    m_mainWindow->installEventFilter(this);

    QMenu* file = m_mainWindow->commands()->fileMenu();
    file->addSeparator();
    m_settingsAction = file->addAction(QStringLiteral("Settings\u2026"));
    m_settingsAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_settingsAction->setMenuRole(QAction::PreferencesRole);
    connect(m_settingsAction, &QAction::triggered, this, &WindowHost::openSettings);
    file->addSeparator();
    m_quitAction = file->addAction(QStringLiteral("Quit"));
    m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quitAction->setMenuRole(QAction::QuitRole);
    connect(m_quitAction, &QAction::triggered, this, &WindowHost::quitRequested);
    return *m_mainWindow;
}

void WindowHost::openMainWindow()
{
    bringToFront(ensureMainWindow());
}

void WindowHost::openSettings()
{
    if (!m_settings) {
        auto* canvas = new ui::QMCanvas(m_environment);
        canvas->setWindowTitle(QStringLiteral("Settings"));
        canvas->setObjectName(QStringLiteral("quillmar.settings"));
        canvas->setMinimumSize(kSettingsMinimumSize);
        canvas->resize(kSettingsSize);
        auto* layout = new QVBoxLayout(canvas);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new settingsviews::SettingsPanelView({
            .hub = std::make_shared<settingsviews::RuntimeSettingsHub>(m_runtime),
            .environment = m_environment,
            .defaults = m_defaults,
            .chrome = ui::PanelChrome::window,
            .trayAvailable = m_trayAvailable,
            .assistant = settingsviews::AssistantServices::programWide(),
            .runtimes = std::make_shared<runtime::RuntimeRuntimesHub>(m_runtime, m_defaults),
        }));
        // A window of its own closes as dialogs do.
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            // A QShortcut with the default context answers only while its window is active, so
            // these keys do not close the main window.
            auto* shortcut = new QShortcut(keys, canvas);
            connect(shortcut, &QShortcut::activated, canvas, &QWidget::close);
        }
        m_settings = canvas;
    }
    bringToFront(*m_settings);
}

void WindowHost::bringToFront(QWidget& window)
{
    window.show();
    // show() leaves a minimized window minimized, so that bit is cleared by hand; the others are
    // kept, and a maximized window comes back maximized.
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.raise();
    window.activateWindow();
    // Desktops that refuse to hand over the focus mark the window as asking for attention.
    if (!window.isActiveWindow())
        QApplication::alert(&window);
}

bool WindowHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_mainWindow) {
        if (event->type() == QEvent::Paint && !m_painted) {
            // Set before the signal, so a slot that causes another paint cannot make it fire
            // twice. The paint itself goes on to the window.
            m_painted = true;
            Q_EMIT mainWindowShown();
        } else if (event->type() == QEvent::Close && !m_tray->isShown()) {
            // Without a tray, nothing would be left to reach the program: closing it quits.
            event->ignore();
            Q_EMIT quitRequested();
            // Returning true keeps the close from the window, and the ignored event makes close()
            // report false, so the window stays open while the request is handled. While a tray
            // shows, the event passes through.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillmar::app

#include "moc_WindowHost.cpp"
