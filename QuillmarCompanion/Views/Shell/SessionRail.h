#pragma once
// The left column of the main window: the hide button (only when the window can collapse the
// rail), Start Session and Search everything, a scrolling list with the live Cases and the Go
// list of panels, a hairline, and a footer about this computer with Help, Settings and the
// connected-devices line. It keeps no state of its own: it reads the runtime hub when it
// draws, redraws on the hub's change signals, and reports every tap through its callbacks. A
// case that completes under the pointer keeps its row, marked done, until the pointer leaves.
// Main thread only.

#include "QuillmarCompanion/Views/Shell/CompanionPanel.h"
#include "QuillmarCompanion/Views/Shell/LiveRow.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Sessions/SessionGroup.h"
#include "models/Workers/Worker.h"

#include <QList>
#include <QStringView>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace quillmar::runtime {
class CompanionRuntime;
class FleetSurface;
class SessionsSurface;
} // namespace quillmar::runtime

namespace quillmar::ui {
class ElidedLabel;
class LiveIndicator;
class QMEnvironment;
} // namespace quillmar::ui

namespace quillmar::shell {

class CaseRailRow;
class RailButton;

class SessionRail final : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onStartSession{};
        std::function<void(WorkSessionID)> onOpenCase{};
        std::function<void(WorkerID)> onOpenWorker{};
        std::function<void(CompanionPanel)> onOpenPanel{};
        std::function<void()> onSearch{};
        // Empty: the hide row is not drawn.
        std::function<void()> onCollapse{};
    };

    static constexpr int kWidth = 240;
    static constexpr int kTopBand = 30;
    static constexpr qsizetype kShownRows = 8;
    // A case row's menu, while the case's box is being started.
    static constexpr QStringView kCancelLaunch = u"Cancel Launch";

    // The panels of the Go list: every panel but home, help and settings, in panel order.
    [[nodiscard]] static QList<CompanionPanel> goPanels();
    // "No devices connected", "1 device connected", "2 devices connected", …
    [[nodiscard]] static QString deviceSummary(int connectedCount);
    // The row of one case: its name, the activity word with the task count, the activity's
    // colour; it needs the user while the case is in error, needs input or waits on an approval.
    [[nodiscard]] static LiveRow caseRow(const SessionGroup& group);
    // Every live row in display order: the cases neither completed nor paused, the latest
    // activity first (equal times in list order), then one row per worker with a pending
    // approval that no live case holds, placed by its first approval. A directory that lists an
    // id twice is read with the later worker.
    [[nodiscard]] static QList<LiveRow> liveRows(const QList<SessionGroup>& groups, const QList<Worker>& workers,
                                                 const QList<ApprovalRequest>& approvals);
    // The rows drawn, at most eight; rows beyond the eighth that need the user come in first.
    [[nodiscard]] static QList<LiveRow> visibleRows(const QList<LiveRow>& rows);

    SessionRail(runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment, Callbacks callbacks,
                QWidget* parent = nullptr);

    // The live rows from the runtime's current values.
    [[nodiscard]] QList<LiveRow> liveRows() const;
    [[nodiscard]] std::optional<CompanionPanel> openPane() const { return m_openPane; }
    void setOpenPane(std::optional<CompanionPanel> panel);
    // A row's tap: the worker or the case it targets, through the callbacks.
    void openRow(const LiveRow& row) const;

    // The controls, top to bottom.
    [[nodiscard]] RailButton* hideButton() const { return m_hideButton; }
    [[nodiscard]] RailButton* startButton() const { return m_startButton; }
    [[nodiscard]] RailButton* searchButton() const { return m_searchButton; }
    // Present only while there are rows to show.
    [[nodiscard]] QWidget* casesSection() const { return m_casesSection; }
    [[nodiscard]] QList<CaseRailRow*> caseRows() const { return m_caseRows; }
    [[nodiscard]] RailButton* moreButton() const { return m_moreButton; }
    [[nodiscard]] QWidget* goSection() const { return m_goSection; }
    [[nodiscard]] QList<RailButton*> goRows() const { return m_goRows; }
    [[nodiscard]] RailButton* goRow(CompanionPanel panel) const;
    [[nodiscard]] RailButton* helpButton() const { return m_helpButton; }
    [[nodiscard]] RailButton* settingsButton() const { return m_settingsButton; }
    [[nodiscard]] ui::LiveIndicator* liveIndicator() const { return m_liveIndicator; }
    [[nodiscard]] ui::ElidedLabel* devicesLabel() const { return m_devicesLabel; }

    // Completed cases kept in their rows while the pointer is over the rail.
    [[nodiscard]] qsizetype heldRows() const { return m_heldRows; }

protected:
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void redrawCases();
    void redrawDevices();
    void redrawOpenPane();
    void updateTabOrder();
    [[nodiscard]] bool isOpen(CompanionPanel panel) const;
    void openPanel(CompanionPanel panel) const;

    // The cases, and the workers, approvals and devices.
    runtime::SessionsSurface& m_sessions;
    runtime::FleetSurface& m_fleet;
    ui::QMEnvironment& m_environment;
    Callbacks m_callbacks;
    std::optional<CompanionPanel> m_openPane;
    bool m_pointerInside = false;
    QList<LiveRow> m_shownRows;
    qsizetype m_heldRows = 0;

    RailButton* m_hideButton = nullptr;
    RailButton* m_startButton = nullptr;
    RailButton* m_searchButton = nullptr;
    QVBoxLayout* m_listLayout = nullptr;
    QWidget* m_casesSection = nullptr;
    QList<CaseRailRow*> m_caseRows;
    RailButton* m_moreButton = nullptr;
    QWidget* m_goSection = nullptr;
    QList<RailButton*> m_goRows;
    RailButton* m_helpButton = nullptr;
    RailButton* m_settingsButton = nullptr;
    ui::LiveIndicator* m_liveIndicator = nullptr;
    ui::ElidedLabel* m_devicesLabel = nullptr;
};

} // namespace quillmar::shell
