#pragma once
// The application's item in the desktop's tray (the StatusNotifierItem or the X11 tray): an
// icon that tells at a glance whether everything is quiet, something waits for the user's
// decision, or a worker has failed, a tooltip with the status line, the tray window that
// opens when the item is activated (`MenuContent`: the approvals, the workers, pairing and
// the actions; trays carry no custom widgets in their menus, a window can), and as its
// context menu a menu of plain entries with the status, the counts and the two actions. The
// glyph, the window and the menu are read from the tray's port whenever they are drawn and
// follow its change signals; nothing of the hub is copied.
//
// The icons are drawn in the ink of the desktop's colour scheme, not the application's (the
// tray sits on the desktop's panel): idle is the logo mark, also marked as a mask for trays
// that recolour; pending is the logo in the accent; error is the warning symbol. Each is one
// QIcon with pixmaps at every size trays ask for, at ×1 and ×2, cached by glyph, colour, size
// and scale, and drawn again when the desktop's scheme changes.
//
// Opening the main window and quitting are signals, for the program to connect. Main thread
// only.

#include "QuillmarCompanion/Runtime/Hub/TraySurface.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/Coding.h"
#include "models/Workers/Worker.h"

#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <array>
#include <memory>

namespace quillmar::runtime {
class FleetSurface;
} // namespace quillmar::runtime

namespace quillmar::ui {
class QMAppearance;
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::app {

// What the icon shows: error over pending over idle.
QUILLMAR_ENUM(MenuBarGlyph, idle, pending, error)

// The phone link's state in the status entry.
QUILLMAR_ENUM(ConnectionState, connected, reconnecting, noDevices)

// `error` when a worker reports the status error; else `pending` while an approval waits;
// else `idle`. No other worker status counts.
[[nodiscard]] MenuBarGlyph menuBarGlyph(const QList<Worker>& workers, const QList<ApprovalRequest>& approvals);
[[nodiscard]] MenuBarGlyph menuBarGlyph(const runtime::FleetSurface& fleet);

// The workers the tray counts and lists: those that have not ended. A failed worker stays (its
// row says so); an ended one (its process gone, after a restart or a stop) is left to Fleet.
[[nodiscard]] QList<Worker> runningWorkers(const QList<Worker>& workers);

// A connected device wins whatever the paired count says.
[[nodiscard]] ConnectionState connectionState(int connectedCount, int pairedCount);
// "Connected", "Reconnecting" or "No Devices".
[[nodiscard]] QString connectionText(ConnectionState state);
// A text as a menu entry shows it: on one line, with every "&" doubled so none is read as a
// mnemonic marker.
[[nodiscard]] QString menuEntryText(const QString& text);

class MenuContent;

class TrayController final : public QObject {
    Q_OBJECT
public:
    // Sizes trays ask for, in pixels, each drawn at ×1 and ×2.
    static constexpr std::array<int, 5> kIconSizes = {16, 22, 24, 32, 48};
    static constexpr std::array<qreal, 2> kIconScales = {1.0, 2.0};

    // `trayAvailable`: whether the desktop has a tray (`QSystemTrayIcon::isSystemTrayAvailable()`
    // in the program). Without one nothing is shown and `isShown` says so.
    TrayController(runtime::TrayPort hub, ui::QMEnvironment& environment, ui::QMAppearance& appearance,
                   bool trayAvailable, QObject* parent = nullptr);
    ~TrayController() override;

    [[nodiscard]] bool isShown() const { return m_tray != nullptr; }
    // The tray item; none without a tray.
    [[nodiscard]] QSystemTrayIcon* trayIcon() const { return m_tray.get(); }
    [[nodiscard]] QMenu* menu() const { return m_menu.get(); }
    // The tray window; made with the controller, shown only on activation.
    [[nodiscard]] MenuContent* window() const { return m_window.get(); }
    // What activating the item does: opens the tray window by it, or closes it when open.
    void toggleWindow();

    [[nodiscard]] MenuBarGlyph glyph() const;
    // The icon of a glyph in the desktop's current scheme.
    [[nodiscard]] QIcon icon(MenuBarGlyph glyph);
    // One pixmap of that icon, `size` pixels square at `scale` (its device pixel ratio).
    [[nodiscard]] QPixmap glyphPixmap(MenuBarGlyph glyph, int size, qreal scale);
    // The colour the glyph is drawn in now: the desktop's ink, or the accent for `pending`.
    [[nodiscard]] QColor glyphColour(MenuBarGlyph glyph) const;
    [[nodiscard]] QString toolTip() const;

    // The application was asked to open again (a second launch): opens the main window.
    void reopen();

Q_SIGNALS:
    void openMainWindowRequested();
    void quitRequested();

private:
    void redrawIcon();
    void rebuildMenu();

    struct PixmapKey {
        MenuBarGlyph glyph;
        QRgb colour;
        int size;
        qreal scale;
        friend bool operator==(const PixmapKey&, const PixmapKey&) = default;
        friend size_t qHash(const PixmapKey& key, size_t seed = 0)
        {
            return qHashMulti(seed, int(key.glyph), key.colour, key.size, key.scale);
        }
    };

    // The status line, the runtime's last word and the notifications.
    runtime::TraySurface& m_hub;
    // The workers, approvals and connected devices.
    runtime::FleetSurface& m_fleet;
    ui::QMAppearance& m_appearance;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<MenuContent> m_window;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QHash<PixmapKey, QPixmap> m_pixmaps;
};

} // namespace quillmar::app
