#pragma once
// The Tossbin panel: the files this computer shares with the paired phone, as a grid of cards
// (`TossbinMacCard`), sorted by date (the centre's order, newest first), size (larger first)
// or name (A to Z, ignoring case), the two stable; the file being sent with its progress and
// Cancel; the centre's status line; and, with no item, the empty state. Files come in by a
// drop of local file URLs anywhere on the panel or through "Add Files…", each only through the
// centre's copy (a folder or a link is skipped). "Reveal Folder" creates the Tossbin folder and
// has the file manager show it selected. The cards are made as they come into sight. Each time
// it is shown, the panel has the centre list its folder again and tell the phone what it holds.
// Main thread only.

#include "QuillmarCompanion/Views/Deliverables/DeliverableCard.h"

#include "QuillmarUI/Panels/PanelScaffold.h"

#include "protocol/Messages/TossbinMessages.h"

#include <QList>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {
class CompanionRuntime;
class TossbinSurface;
} // namespace quillmar::runtime

namespace quillmar::ui {
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::deliverablesviews {

class LazyCardGrid;

// The sort menu's cases, in the menu's order.
enum class TossbinSort { date, size, name };

// "Date", "Size", "Name": the menu's labels and the values' identities.
[[nodiscard]] QString rawValue(TossbinSort sort);
[[nodiscard]] QString symbol(TossbinSort sort);
[[nodiscard]] std::optional<TossbinSort> tossbinSort(const QString& raw);
// The centre's list in the sort's order.
[[nodiscard]] QList<TossbinItem> sortedItems(QList<TossbinItem> items, TossbinSort sort);
// The sending row's percentage: 0 at or below 0, at most 100, truncated.
[[nodiscard]] int sendingPercent(double fraction);

// One item: the origin badge ("Computer" or "Phone"), the transfer button (send a file of
// this computer to the paired device it names, off while none is paired; bring one of the
// phone's) and the item's menu.
class TossbinMacCard final : public DeliverableCard {
    Q_OBJECT
public:
    TossbinMacCard(runtime::TossbinSurface& surface, TossbinItem item, DesktopHooks desktop,
                   QWidget* parent = nullptr);

    [[nodiscard]] const TossbinItem& item() const { return m_item; }
    [[nodiscard]] QAbstractButton* transferButton() const { return m_transfer; }
    void fillMenu(QMenu& menu) override;

private:
    void transfer();
    void reveal();

    runtime::TossbinSurface& m_surface;
    TossbinItem m_item;
    DesktopHooks m_desktop;
    QAbstractButton* m_transfer;
};

class TossbinPanelView final : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        runtime::TossbinSurface& surface;
        ui::QMEnvironment& environment;
        UserDefaults& defaults;
        ui::PanelChrome chrome = ui::PanelChrome::window;
        DesktopHooks desktop = DesktopHooks::system();
    };

    // Over the hub: the panel makes its own forwarder.
    TossbinPanelView(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment, UserDefaults& defaults,
                     ui::PanelChrome chrome, QWidget* parent = nullptr);
    explicit TossbinPanelView(Setup setup, QWidget* parent = nullptr);
    ~TossbinPanelView() override;

    [[nodiscard]] ui::PanelScaffold* scaffold() const { return m_scaffold; }
    [[nodiscard]] QComboBox* sortMenu() const { return m_sortMenu; }
    [[nodiscard]] QPushButton* revealButton() const { return m_reveal; }
    [[nodiscard]] QPushButton* addButton() const { return m_add; }
    [[nodiscard]] TossbinSort sort() const { return m_sort; }
    void setSort(TossbinSort sort);
    // The sending row and its parts; hidden while nothing is sent.
    [[nodiscard]] QWidget* sendingRow() const { return m_sendingRow; }
    [[nodiscard]] QProgressBar* sendingBar() const { return m_bar; }
    [[nodiscard]] ui::TokenLabel* sendingNameLabel() const { return m_sendingName; }
    [[nodiscard]] ui::TokenLabel* sendingPercentLabel() const { return m_percent; }
    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] ui::TokenLabel* statusLabel() const { return m_status; }
    // The empty state, shown with no item.
    [[nodiscard]] QWidget* emptyState() const { return m_empty; }
    // The cards made so far (those that came into sight), in the grid's order.
    [[nodiscard]] QList<TossbinMacCard*> cards() const;
    // The card grid; none while the empty state shows.
    [[nodiscard]] LazyCardGrid* grid() const { return m_grid; }
    [[nodiscard]] bool isDropTargeted() const { return m_dropTargeted; }
    // The drop outline over the panel, shown while a drag it takes hovers.
    [[nodiscard]] QWidget* dropOutline() const { return m_outline; }

    void revealFolder();
    void addFiles();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build(ui::PanelChrome chrome);
    void redrawSending();
    void redrawStatus();
    void redrawItems();
    void setDropTargeted(bool targeted);

    runtime::TossbinSurface& m_surface;
    ui::QMEnvironment& m_environment;
    UserDefaults& m_defaults;
    DesktopHooks m_desktop;
    TossbinSort m_sort = TossbinSort::date;
    bool m_dropTargeted = false;
    ui::PanelScaffold* m_scaffold = nullptr;
    QComboBox* m_sortMenu = nullptr;
    QPushButton* m_reveal = nullptr;
    QPushButton* m_add = nullptr;
    QWidget* m_sendingRow = nullptr;
    QProgressBar* m_bar = nullptr;
    ui::TokenLabel* m_sendingName = nullptr;
    ui::TokenLabel* m_percent = nullptr;
    QPushButton* m_cancel = nullptr;
    ui::TokenLabel* m_status = nullptr;
    QVBoxLayout* m_itemsSlot = nullptr;
    QWidget* m_items = nullptr;
    QWidget* m_empty = nullptr;
    LazyCardGrid* m_grid = nullptr;
    QWidget* m_outline = nullptr;
};

} // namespace quillmar::deliverablesviews
