#pragma once
// The Outbox panel: the deliverables workers left in case outboxes, one section per case in the
// centre's order (deleted cases first), each with its title, count, size and menu ("Show in
// Files", "Delete All Deliverables", the latter asked first), then a grid of file cards
// (`OutboxFileCard`) badged "Deleted case" or "Case"; the subline counts files, cases and
// bytes; the centre's status line; the empty state with no case. A case's cards are made as they
// come into sight. "Show in Files" and "Reveal Folder" have the file manager show the file or
// folder selected. Every deletion goes through the centre, which removes only regular files it
// listed; the panel builds no path to delete. "Refresh" and each showing relist the outboxes.
// Main thread only.

#include "QuillmarCompanion/Views/Deliverables/DeliverableCard.h"

#include "QuillmarCompanion/Runtime/Ports/IOutboxCenter.h"

#include "QuillmarUI/Panels/PanelScaffold.h"

#include <QList>
#include <QWidget>

#include <optional>

class QMessageBox;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {
class CompanionRuntime;
class OutboxSurface;
} // namespace quillmar::runtime

namespace quillmar::ui {
class QMEnvironment;
class TokenLabel;
} // namespace quillmar::ui

namespace quillmar::deliverablesviews {

class LazyCardGrid;

// The subline: "no deliverables", or "3 files · 2 cases · " and the bytes.
[[nodiscard]] QString outboxSummary(qsizetype files, qsizetype cases, qint64 bytes);
// The delete-all question's message for a case.
[[nodiscard]] QString deleteAllMessage(const runtime::OutboxCase& outboxCase);

class OutboxFileCard final : public DeliverableCard {
    Q_OBJECT
public:
    OutboxFileCard(runtime::OutboxSurface& surface, runtime::OutboxDeliverable file, bool isDeleted,
                   DesktopHooks desktop, QWidget* parent = nullptr);

    [[nodiscard]] const runtime::OutboxDeliverable& file() const { return m_file; }
    void fillMenu(QMenu& menu) override;

private:
    void open() const;
    void reveal();

    runtime::OutboxSurface& m_surface;
    runtime::OutboxDeliverable m_file;
    DesktopHooks m_desktop;
};

// One case: the header row and the grid of its files.
class OutboxCaseSection final : public QWidget {
    Q_OBJECT
public:
    OutboxCaseSection(runtime::OutboxSurface& surface, const runtime::OutboxCase& outboxCase, DesktopHooks desktop,
                      QWidget* parent = nullptr);

    [[nodiscard]] const runtime::OutboxCase& outboxCase() const { return m_case; }
    // The cards made so far (those that came into sight), in the case's order.
    [[nodiscard]] QList<OutboxFileCard*> cards() const;
    [[nodiscard]] LazyCardGrid* grid() const { return m_grid; }
    [[nodiscard]] ui::TokenLabel* bytesLabel() const { return m_bytes; }
    [[nodiscard]] QToolButton* menuButton() const { return m_menuButton; }
    void fillMenu(QMenu& menu);

Q_SIGNALS:
    void deleteAllAsked(const runtime::OutboxCase& outboxCase);

private:
    runtime::OutboxSurface& m_surface;
    runtime::OutboxCase m_case;
    DesktopHooks m_desktop;
    LazyCardGrid* m_grid = nullptr;
    ui::TokenLabel* m_bytes = nullptr;
    QToolButton* m_menuButton = nullptr;
};

class OutboxPanelView final : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        runtime::OutboxSurface& surface;
        ui::QMEnvironment& environment;
        UserDefaults& defaults;
        ui::PanelChrome chrome = ui::PanelChrome::window;
        DesktopHooks desktop = DesktopHooks::system();
    };

    OutboxPanelView(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment, UserDefaults& defaults,
                    ui::PanelChrome chrome, QWidget* parent = nullptr);
    explicit OutboxPanelView(Setup setup, QWidget* parent = nullptr);
    ~OutboxPanelView() override;

    [[nodiscard]] ui::PanelScaffold* scaffold() const { return m_scaffold; }
    [[nodiscard]] QPushButton* refreshButton() const { return m_refresh; }
    [[nodiscard]] QPushButton* revealButton() const { return m_reveal; }
    [[nodiscard]] ui::TokenLabel* statusLabel() const { return m_status; }
    [[nodiscard]] QWidget* emptyState() const { return m_empty; }
    [[nodiscard]] const QList<OutboxCaseSection*>& sections() const { return m_sections; }
    // The case whose delete-all question is showing, and the question itself.
    [[nodiscard]] const std::optional<runtime::OutboxCase>& confirmingDeleteAll() const { return m_confirming; }
    [[nodiscard]] QMessageBox* confirmation() const { return m_confirmation; }

    void askDeleteAll(const runtime::OutboxCase& outboxCase);
    void revealFolder();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build(ui::PanelChrome chrome);
    void redraw();

    runtime::OutboxSurface& m_surface;
    ui::QMEnvironment& m_environment;
    UserDefaults& m_defaults;
    DesktopHooks m_desktop;
    ui::PanelScaffold* m_scaffold = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_reveal = nullptr;
    ui::TokenLabel* m_status = nullptr;
    QVBoxLayout* m_casesSlot = nullptr;
    QWidget* m_cases = nullptr;
    QWidget* m_empty = nullptr;
    QList<OutboxCaseSection*> m_sections;
    std::optional<runtime::OutboxCase> m_confirming;
    QMessageBox* m_confirmation = nullptr;
};

} // namespace quillmar::deliverablesviews
