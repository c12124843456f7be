#pragma once
// The companion's windows around a started runtime hub: the tray item, the one main window
// (built on its first show) and the one settings window.
//
// At start the main window shows, unless "companion.keepInDock" is false and a tray shows:
// then the program lives in the tray alone until it is opened from there or by a second
// launch. Closing the main window hides it while a tray shows; without a tray it asks to
// quit. "Quit Quillmar" in the tray and File ▸ Quit ask to quit; the program runs its clean
// stop on that request. Main thread only.

#include "QuillmarCompanion/Views/Shell/MainWindow.h"

#include <QObject>
#include <QPointer>
#include <QSize>

#include <memory>

class QAction;
class QWidget;

// MainWindow.h declares the hub, the defaults and the design system's environment.

namespace quillmar::ui {
class CharacterViewFactory;
class DocumentApprovalDetail;
}

namespace quillmar::app {

class TrayController;

inline constexpr QStringView kKeepInDockKey = u"companion.keepInDock";

// Whether the program starts in the tray alone: "companion.keepInDock" stored as false and a
// tray to live in. Absent, true or not a Boolean keeps the window.
[[nodiscard]] bool startsTrayOnly(const UserDefaults& defaults, bool trayAvailable);

class WindowHost final : public QObject {
    Q_OBJECT
public:
    static constexpr QSize kSettingsMinimumSize{560, 520};
    static constexpr QSize kSettingsSize{680, 640};

    WindowHost(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment, UserDefaults& defaults,
               ui::QMAppearance& appearance, bool trayAvailable, QObject* parent = nullptr);
    ~WindowHost() override;

    // Shows the main window, or nothing when the program starts in the tray alone.
    void start();
    // Opens the main window, or brings it to the front.
    void openMainWindow();
    // Opens the settings window, or brings it to the front.
    void openSettings();

    [[nodiscard]] TrayController& tray() const { return *m_tray; }
    // None before its first show.
    [[nodiscard]] shell::MainWindow* mainWindow() const { return m_mainWindow; }
    [[nodiscard]] QWidget* settingsWindow() const { return m_settings; }
    [[nodiscard]] QAction* settingsAction() const { return m_settingsAction; }
    [[nodiscard]] QAction* quitAction() const { return m_quitAction; }
    // What the windows are drawn in: light, dark or as the desktop says.
    [[nodiscard]] ui::QMAppearance& appearance() const { return m_appearance; }

Q_SIGNALS:
    void quitRequested();
    // The main window has painted for the first time.
    void mainWindowShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    shell::MainWindow& ensureMainWindow();
    static void bringToFront(QWidget& window);

    runtime::CompanionRuntime& m_runtime;
    ui::QMEnvironment& m_environment;
    UserDefaults& m_defaults;
    ui::QMAppearance& m_appearance;
    std::unique_ptr<TrayController> m_tray;
    // The approval cards' body for an extracted document, installed on the environment while
    // the windows live.
    std::unique_ptr<ui::DocumentApprovalDetail> m_documentDetail;
    // What draws worker characters (under the aura palettes only), installed likewise.
    std::unique_ptr<ui::CharacterViewFactory> m_characters;
    QPointer<shell::MainWindow> m_mainWindow;
    QPointer<QWidget> m_settings;
    QAction* m_settingsAction = nullptr;
    QAction* m_quitAction = nullptr;
    bool m_trayAvailable = false;
    bool m_painted = false;
};

} // namespace quillmar::app
