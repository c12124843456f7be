#pragma once
// The "Terminal surface" card of one machine (this computer or a verified runtime host): which
// workers have a live pane in the terminal-session server's "quillmar" session, which panes
// claim workers that are no longer listed (orphans), and how many other panes share the
// session. It reads only on Refresh and, on this computer's card once a report is shown, when
// the runtime says panes appeared or went away. Its actions: closing an orphan pane after a
// confirmation, and on a host card opening a worker's terminal sheet.
//
// Everything the server or a host reported (names, paths, pane ids, failures) is shown as
// plain text with control characters as visible marks. Only a pane the shown report lists as
// an orphan is ever closed, and only once the user confirmed it. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/CorrandelSurfaceTarget.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "adapters/Corrandel/CorrandelTopology.h"

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace quillmar::runtime {
class RuntimesHub;
} // namespace quillmar::runtime

namespace quillmar::ui {
class QMEnvironment;
class StatusDot;
} // namespace quillmar::ui

namespace quillmar::runtimeviews {

class CapsuleButton;
class CorrandelTerminalSheet;
class SectionHeader;

// What differs between the two machines a card can show.
namespace surfacetarget {
// "This computer", or the host's name as its manifest states it.
[[nodiscard]] QString label(const runtime::CorrandelSurfaceTarget& target);
// The command line with which a user attaches a terminal of their own to the session.
[[nodiscard]] QString attachHint(const runtime::CorrandelSurfaceTarget& target);
[[nodiscard]] QString description(const runtime::CorrandelSurfaceTarget& target);
// Shown for a report without rows.
[[nodiscard]] QString emptyText(const runtime::CorrandelSurfaceTarget& target);
// What the close explanation says after the pane's id.
[[nodiscard]] QString closeTail(const runtime::CorrandelSurfaceTarget& target);
} // namespace surfacetarget

// One report row: dot, name, runtime, the state's label and, when given an action and the
// state carries a pane, a Terminal button; the workspace path under it when there is one.
class CorrandelWorkerRow final : public QWidget {
    Q_OBJECT
public:
    CorrandelWorkerRow(ui::QMEnvironment& environment, corrandel::HostSurfaceRow row,
                       std::function<void()> onOpenTerminal, QWidget* parent = nullptr);

    [[nodiscard]] const corrandel::HostSurfaceRow& row() const { return m_row; }
    [[nodiscard]] ui::StatusDot* dot() const { return m_dot; }
    [[nodiscard]] QLabel* stateLabel() const { return m_state; }
    // None when the row has no Terminal button.
    [[nodiscard]] CapsuleButton* terminalButton() const { return m_terminal; }
    // None when the row has no second line.
    [[nodiscard]] QLabel* pathLabel() const { return m_path; }

private:
    corrandel::HostSurfaceRow m_row;
    ui::StatusDot* m_dot = nullptr;
    QLabel* m_state = nullptr;
    CapsuleButton* m_terminal = nullptr;
    QLabel* m_path = nullptr;
};

class CorrandelSurfaceCard final : public QWidget {
    Q_OBJECT
public:
    CorrandelSurfaceCard(runtime::RuntimesHub& hub, ui::QMEnvironment& environment,
                         runtime::CorrandelSurfaceTarget target, QWidget* parent = nullptr);
    ~CorrandelSurfaceCard() override;

    [[nodiscard]] const runtime::CorrandelSurfaceTarget& target() const { return m_target; }
    [[nodiscard]] QString summaryLine() const;
    [[nodiscard]] QString closeExplanation() const;
    // Starts a read of the target's surface.
    void refresh();
    // Asks to close the orphan's pane: raises the confirmation. Refused while busy.
    void requestClose(const corrandel::HostOrphanRow& orphan);
    // Closes the pane awaiting confirmation, when the shown report still lists it as an orphan.
    void confirmClose();
    void cancelClose();
    // Opens the terminal sheet of a host row.
    void openTerminal(const corrandel::HostSurfaceRow& row);

    [[nodiscard]] const std::optional<corrandel::HostSurfaceReport>& report() const { return m_report; }
    [[nodiscard]] const std::optional<QString>& error() const { return m_error; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] const std::optional<corrandel::HostOrphanRow>& closing() const { return m_closing; }
    [[nodiscard]] const std::optional<corrandel::HostSurfaceRow>& watching() const { return m_watching; }

    // Parts, for tests.
    [[nodiscard]] SectionHeader* header() const { return m_header; }
    [[nodiscard]] CapsuleButton* refreshButton() const { return m_refresh; }
    [[nodiscard]] QList<CorrandelWorkerRow*> rows() const { return m_rows; }
    [[nodiscard]] QList<CapsuleButton*> closeButtons() const { return m_closeButtons; }
    // The texts of the status area, top to bottom, as shown.
    [[nodiscard]] QStringList statusTexts() const;
    [[nodiscard]] QLabel* warningLabel() const { return m_warning; }
    [[nodiscard]] QMessageBox* confirmation() const { return m_confirmation; }
    [[nodiscard]] CorrandelTerminalSheet* terminalSheet() const;

Q_SIGNALS:
    // A read started by the card ended (its outcome is shown).
    void readEnded();
    // A close ended and its re-read was started.
    void closeEnded();

private:
    static QCoro::Task<void> runRead(QPointer<CorrandelSurfaceCard> card);
    static QCoro::Task<void> runClose(QPointer<CorrandelSurfaceCard> card, corrandel::HostOrphanRow orphan);
    void redraw();
    void clearStatus();

    runtime::RuntimesHub& m_hub;
    ui::QMEnvironment& m_environment;
    runtime::CorrandelSurfaceTarget m_target;
    std::optional<corrandel::HostSurfaceReport> m_report;
    std::optional<QString> m_error;
    bool m_busy = false;
    std::optional<corrandel::HostSurfaceRow> m_watching;
    std::optional<corrandel::HostOrphanRow> m_closing;

    SectionHeader* m_header = nullptr;
    QWidget* m_status = nullptr;
    QVBoxLayout* m_statusColumn = nullptr;
    QList<QWidget*> m_statusParts;
    QList<CorrandelWorkerRow*> m_rows;
    QList<CapsuleButton*> m_closeButtons;
    QLabel* m_warning = nullptr;
    CapsuleButton* m_refresh = nullptr;
    QPointer<QMessageBox> m_confirmation;
    QPointer<CorrandelTerminalSheet> m_sheet;
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtimeviews
