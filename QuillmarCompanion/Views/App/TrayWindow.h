#pragma once
// The window that opens from the tray item: one narrow frameless column by the item, with a
// header (the mark, the status line and the phone link's state), the approvals waiting (each
// decided from its card), the workers, the pairing panel on demand (QR code, pairing code,
// relay address) and a fixed actions area (the paired devices, the runtime's last word, "Open
// Quillmar", "Pair New Device…", "Quit Quillmar"). Everything is read through the tray's port
// and redrawn when it announces a change; nothing of the hub is copied.
//
// While the pointer is over it the window never shrinks (a decided card leaves a gap that
// closes once the pointer leaves), so what the pointer rests on stays put; "Quit Quillmar"
// asks first while workers run.
//
// It opens only when the user activates the tray item, and closes when it loses focus:
// nothing that arrives (an approval, a worker's change) shows, raises or activates it, so it
// never takes the keyboard from the window the user is typing in. The pairing panel is hidden
// each time it opens. A card decides once (the card itself refuses a second press); cards are
// kept by request while their request waits, so a redraw never offers a decided request
// again. Peer text (worker names, approval titles, the status message) is plain. Main thread
// only.

#include "QuillmarCompanion/Runtime/Hub/TraySurface.h"

#include "models/Workers/Worker.h"

#include <QAbstractButton>
#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace quillmar::ui {
class ApprovalCard;
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::app {

// One line per worker: avatar, name over its status (its agent while hovered), and a moving
// capsule while it works or its status dot. Information only.
class WorkerRow final : public QWidget {
    Q_OBJECT
public:
    WorkerRow(ui::QMEnvironment& environment, Worker worker, QWidget* parent = nullptr);

    [[nodiscard]] const Worker& worker() const { return m_worker; }
    [[nodiscard]] bool hovering() const { return m_hovering; }
    void setHovering(bool hovering);
    // "Ada, Working, Claude Code".
    [[nodiscard]] static QString accessibleText(const Worker& worker);
    // Working, searching, deploying and reviewing move the capsule.
    [[nodiscard]] static bool showsProgress(WorkerStatus status);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Worker m_worker;
    bool m_hovering = false;
    QWidget* m_badge = nullptr;
    QLabel* m_provider = nullptr;
};

// A full-width button row: symbol, title (and subtitle), the shortcut's text at the end; the
// row fills while hovered. Destructive ones draw in the danger colour.
class MenuActionButton final : public QAbstractButton {
    Q_OBJECT
public:
    struct Setup {
        QString title;
        QString systemImage;
        std::optional<QString> shortcut;
        // Answers Ctrl + this key while the window is active.
        std::optional<Qt::Key> key;
        bool destructive = false;
        std::optional<QString> subtitle;
        bool isEnabled = true;
        std::function<void()> action;
    };

    explicit MenuActionButton(Setup setup, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    [[nodiscard]] QString title() const { return text(); }
    [[nodiscard]] bool hovering() const { return m_hovering; }
    [[nodiscard]] bool destructive() const { return m_setup.destructive; }
    [[nodiscard]] QSize sizeHint() const override;
    // Narrower than its hint: inside the scroll area (Copy Pairing Code) the row takes the
    // width left beside the scroll bar rather than pushing the column past it.
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Setup m_setup;
    bool m_hovering = false;
};

class MenuContent final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr int kMaxHeight = 560;
    static constexpr int kMinScrollHeight = 140;
    static inline const QString kRelayPlaceholder = QStringLiteral("wss://relay.example.com");

    struct Callbacks {
        std::function<void()> openMainWindow;
        std::function<void()> quit;
    };

    MenuContent(runtime::TraySurface& hub, ui::QMEnvironment& environment, Callbacks callbacks,
                QWidget* parent = nullptr);
    ~MenuContent() override;

    // The scroll area's height for a chrome and a content height: the content's own, at most
    // what the chrome leaves of 560 (never under 140).
    [[nodiscard]] static int scrollHeight(int chromeHeight, int contentHeight);
    // Where the window goes for a tray item at `item` (empty: the pointer at `pointer`) on a
    // screen whose free area is `available`: centred under an item in the upper half of the
    // screen, above one in the lower half, kept inside the area.
    [[nodiscard]] static QPoint placement(QRect item, QPoint pointer, QSize size, QRect available);

    // Shows the window by the item and gives it the focus (the user asked for it).
    void openBy(QRect item);
    [[nodiscard]] bool showingPairing() const { return m_showingPairing; }
    void togglePairing();
    void setShowingPairing(bool showing);
    void copyPairingCode();
    // "Quit Quillmar": quits at once with no worker running; otherwise asks first, in a
    // window of its own whose default answer is Cancel.
    void requestQuit();
    [[nodiscard]] static QString quitQuestion(qsizetype runningCount);
    [[nodiscard]] QWidget* quitConfirmation() const { return m_quitConfirmation; }
    // Whether the pointer is over the window, which then keeps its height.
    [[nodiscard]] bool holdsHeight() const { return m_pointerInside; }

    // What it shows, for the tests.
    [[nodiscard]] QString connectionText() const;
    [[nodiscard]] QString devicesText() const;
    [[nodiscard]] QList<ui::ApprovalCard*> approvalCards() const;
    [[nodiscard]] QList<WorkerRow*> workerRows() const;
    [[nodiscard]] QLabel* approvalsHeader() const { return m_approvalsHeader; }
    [[nodiscard]] QLabel* workersHeader() const { return m_workersHeader; }
    [[nodiscard]] QWidget* pairingPanel() const { return m_pairingPanel; }
    [[nodiscard]] QLineEdit* relayField() const { return m_relay; }
    [[nodiscard]] QScrollArea* scrollArea() const { return m_scroll; }
    [[nodiscard]] MenuActionButton* openButton() const { return m_open; }
    [[nodiscard]] MenuActionButton* pairButton() const { return m_pair; }
    [[nodiscard]] MenuActionButton* quitButton() const { return m_quit; }
    [[nodiscard]] MenuActionButton* copyButton() const { return m_copy; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildHeader(QVBoxLayout* root);
    void buildActions(QVBoxLayout* root);
    void redrawHeader();
    void redrawApprovals();
    void redrawWorkers();
    void redrawPairing();
    void redrawDevices();
    void resizeToContent();

    runtime::TraySurface& m_hub;
    ui::QMEnvironment& m_environment;
    Callbacks m_callbacks;
    bool m_showingPairing = false;
    bool m_pointerInside = false;
    QPointer<QWidget> m_quitConfirmation;

    QWidget* m_header = nullptr;
    ui::TokenLabel* m_statusLine = nullptr;
    QWidget* m_linkDot = nullptr;
    ui::TokenLabel* m_linkText = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_scrollContent = nullptr;
    QWidget* m_approvals = nullptr;
    QLabel* m_approvalsHeader = nullptr;
    QVBoxLayout* m_cardColumn = nullptr;
    QHash<QUuid, QPointer<ui::ApprovalCard>> m_cards;
    QList<QUuid> m_cardOrder;
    QLabel* m_workersHeader = nullptr;
    QVBoxLayout* m_workerColumn = nullptr;
    QWidget* m_pairingPanel = nullptr;
    QVBoxLayout* m_codeColumn = nullptr;
    QLineEdit* m_relay = nullptr;
    MenuActionButton* m_copy = nullptr;
    QWidget* m_actions = nullptr;
    ui::TokenLabel* m_devices = nullptr;
    ui::TokenLabel* m_lastSync = nullptr;
    ui::TokenLabel* m_message = nullptr;
    MenuActionButton* m_open = nullptr;
    MenuActionButton* m_pair = nullptr;
    MenuActionButton* m_quit = nullptr;
};

} // namespace quillmar::app
