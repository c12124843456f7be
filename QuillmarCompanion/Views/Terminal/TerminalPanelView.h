#pragma once
// The main window's Terminal panel: one tab per terminal-hosted worker, a strip of the shown
// worker's terminal sessions with "+" for another shell, the chosen terminal's surface
// (optionally beside the files column of the worker's folder) and a one-line status bar.
// Every terminal operation goes through the panel's port (`runtime::TerminalsSurface`, the hub's
// forwarder unless a test hands in its own) and the terminal's driver, both looked up again when
// needed; opening and closing a terminal are owned by the hub's task owner, a failure on the
// status line. The panel keeps only view state and the one setting
// "companion.terminal.showsFiles".
//
// The port announces changes of the terminal workers, their sessions and drivers; the
// panel then rebuilds its strips (only when what they show changed) and replaces the surface
// when the shown worker or session changed. Widgets rebuilt from their own click go once the
// click is over.
//
// Thread: main thread only.

#include "QuillmarCompanion/Runtime/Hub/TerminalsSurface.h"

#include "QuillmarUI/Panels/PanelScaffold.h"

#include "models/Coding/TypedID.h"

#include "protocol/Messages/TerminalMessages.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QShortcut;
class QHBoxLayout;
class QVBoxLayout;

namespace quillmar {
class UserDefaults;
struct Worker;
} // namespace quillmar

namespace quillmar::ui {
class ElidedLabel;
class PanelColumns;
class SymbolButton;
class TokenLabel;
class VTermView;
} // namespace quillmar::ui

namespace quillmar::terminalviews {

class TerminalFilesColumn;
class TerminalStripButton;

class TerminalPanelView final : public QWidget {
    Q_OBJECT
public:
    static constexpr QStringView kShowsFilesKey = u"companion.terminal.showsFiles";
    static constexpr QStringView kPanelKey = u"terminal";
    static constexpr int kDefaultCols = 80;
    static constexpr int kDefaultRows = 24;

    // The subline for `count` terminal workers (none for none).
    [[nodiscard]] static std::optional<QString> subline(qsizetype count);
    // The session chosen for a worker: its entry (else "main") when the list has it or is
    // empty, else the list's first.
    [[nodiscard]] static QString activeSession(const std::optional<QString>& entry,
                                               const QList<TerminalSession>& sessions);
    // The selection once the ordered worker ids became `ids`.
    [[nodiscard]] static std::optional<WorkerID> repairedSelection(const std::optional<WorkerID>& selection,
                                                                   const QList<WorkerID>& ids);
    [[nodiscard]] static QString emptyText();
    // "Hide the file list (Ctrl+Alt+F)" or "Show …".
    [[nodiscard]] static QString filesHelp(bool showsFiles);
    [[nodiscard]] static QString sizeText(int cols, int rows);

    TerminalPanelView(runtime::TerminalsPort terminals, ui::QMEnvironment& environment, UserDefaults& defaults,
                      ui::PanelChrome chrome, QWidget* parent = nullptr);
    ~TerminalPanelView() override;

    // View state.
    [[nodiscard]] const std::optional<WorkerID>& selection() const { return m_selection; }
    [[nodiscard]] const QHash<WorkerID, QString>& tabByWorker() const { return m_tabByWorker; }
    [[nodiscard]] int cols() const { return m_cols; }
    [[nodiscard]] int rows() const { return m_rows; }
    [[nodiscard]] bool showsFiles() const;
    // The worker whose tab shows as selected, and its active session.
    [[nodiscard]] std::optional<WorkerID> shownWorker() const;
    [[nodiscard]] std::optional<QString> shownSession() const;
    // The shown surface's identity: the worker's id as upper-case UUID text, "/", the session.
    [[nodiscard]] const QString& surfaceIdentity() const { return m_identity; }

    // What the user does.
    void selectWorker(const WorkerID& worker);
    void chooseSession(const QString& session);
    void openShell();
    void closeShell(const QString& session);
    void toggleFiles();

    // The parts, for the window and its tests.
    [[nodiscard]] ui::PanelScaffold* scaffold() const { return m_scaffold; }
    [[nodiscard]] ui::SymbolButton* filesToggle() const { return m_filesToggle; }
    [[nodiscard]] QShortcut* filesShortcut() const { return m_filesShortcut; }
    [[nodiscard]] QWidget* emptyState() const { return m_empty; }
    [[nodiscard]] QList<TerminalStripButton*> tabs() const { return m_tabs; }
    [[nodiscard]] QList<TerminalStripButton*> chips() const { return m_chips; }
    [[nodiscard]] ui::SymbolButton* plusButton() const { return m_plus; }
    [[nodiscard]] QWidget* sessionStrip() const { return m_sessionBand; }
    [[nodiscard]] ui::VTermView* surfaceView() const;
    [[nodiscard]] TerminalFilesColumn* filesColumn() const { return m_column; }
    [[nodiscard]] ui::PanelColumns* columns() const { return m_columns; }
    [[nodiscard]] ui::ElidedLabel* folderLabel() const { return m_folder; }
    [[nodiscard]] QLabel* hostLabel() const { return m_host; }
    [[nodiscard]] QLabel* sizeLabel() const { return m_size; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void refreshTabs(const QList<Worker>& workers, const std::optional<WorkerID>& shown);
    void refreshChips(const WorkerID& worker, const QList<TerminalSession>& sessions, const QString& active);
    void refreshArea(const WorkerID& worker, const QString& session);
    void buildArea(const WorkerID& worker);
    void dropArea();
    void dropSurface();
    void installSurface(const WorkerID& worker, const QString& session);
    void refreshStatus(const std::optional<Worker>& worker, const QString& session);
    void refreshToggle();
    void resizeShown();
    runtime::TerminalsSurface& m_terminals;
    ui::QMEnvironment& m_environment;
    UserDefaults& m_defaults;

    std::optional<WorkerID> m_selection;
    QHash<WorkerID, QString> m_tabByWorker;
    int m_cols = kDefaultCols;
    int m_rows = kDefaultRows;
    std::optional<QList<WorkerID>> m_lastIDs;
    QString m_identity;
    std::optional<WorkerID> m_areaWorker;
    std::optional<QString> m_areaSession;

    ui::PanelScaffold* m_scaffold = nullptr;
    QWidget* m_actions = nullptr;
    ui::SymbolButton* m_filesToggle = nullptr;
    QShortcut* m_filesShortcut = nullptr;
    QWidget* m_empty = nullptr;
    QWidget* m_live = nullptr;
    QScrollArea* m_tabStrip = nullptr;
    QScrollArea* m_chipStrip = nullptr;
    QHBoxLayout* m_tabRow = nullptr;
    QList<TerminalStripButton*> m_tabs;
    QList<QString> m_tabKeys;
    QWidget* m_sessionBand = nullptr;
    QHBoxLayout* m_chipRow = nullptr;
    QList<TerminalStripButton*> m_chips;
    QList<QString> m_chipKeys;
    ui::SymbolButton* m_plus = nullptr;
    QVBoxLayout* m_areaLayout = nullptr;
    QWidget* m_area = nullptr;
    ui::PanelColumns* m_columns = nullptr;
    TerminalFilesColumn* m_column = nullptr;
    QWidget* m_surfaceHost = nullptr;
    QPointer<ui::VTermView> m_view;
    ui::ElidedLabel* m_folder = nullptr;
    QLabel* m_dot = nullptr;
    QLabel* m_host = nullptr;
    QLabel* m_size = nullptr;
};

} // namespace quillmar::terminalviews
