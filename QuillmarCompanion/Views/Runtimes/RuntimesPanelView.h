#pragma once
// The Runtimes panel: which agent runtimes can run on this computer (the catalogue), the
// sandboxed runtimes card with its container engine, the runtime hosts card, the terminal-
// session surface cards (this computer's while its server runs, one per worker-ready host
// that offers "corrandel"), the external runtime card and the computer-use VM service card.
// It keeps only view state; what it shows is read from the runtime and redrawn when that
// changes, and every action changes the view state or calls the runtime.
//
// Two start-a-worker sheets open from here: the general one (no preselection, or a provider
// or agent option chosen by a catalogue card) and the sandbox one (the container placement
// this computer has, no agent). Main thread only.

#include "QuillmarCompanion/Views/Runtimes/RuntimeCatalog.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarUI/Panels/PanelScaffold.h"
#include "models/Runtime/WorkerPlacement.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QDialog;
class QLabel;
class QVBoxLayout;

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {
class RuntimesHub;
class RuntimesPanelSources;
} // namespace quillmar::runtime

namespace quillmar::ui {
class AdaptiveGrid;
class QMEnvironment;
class StatusDot;
class SymbolMark;
} // namespace quillmar::ui

namespace quillmar::runtimeviews {

class CapsuleButton;
class CorrandelSurfaceCard;

class SectionHeader;

// What a start-a-worker sheet opens with.
struct SheetPreselection {
    std::optional<WorkerPlacement> placement;
    std::optional<AgentProvider> agent;
    std::optional<QString> agentID;
    friend bool operator==(const SheetPreselection&, const SheetPreselection&) = default;
};

// The engine header, the engine and Docker rows, the sandbox switch and "Spin up a worker…".
// The engine button is pressed once until its operation returns.
class SandboxRuntimesCard final : public QWidget {
    Q_OBJECT
public:
    SandboxRuntimesCard(runtime::RuntimesPanelSources& sources, ui::QMEnvironment& environment,
                        std::function<void()> openSandboxSheet, QWidget* parent = nullptr);
    ~SandboxRuntimesCard() override;

    [[nodiscard]] bool isTogglingEngine() const { return m_toggling; }
    // Starts or stops the engine as drawn; refused while one is in flight.
    void toggleEngine();

    // Parts, for tests.
    [[nodiscard]] QLabel* headline() const { return m_headline; }
    [[nodiscard]] QLabel* explanation() const { return m_explanation; }
    // None while no engine is detected.
    [[nodiscard]] QWidget* details() const { return m_details; }
    [[nodiscard]] QLabel* engineStatus() const { return m_engineStatus; }
    // None for an engine managed outside.
    [[nodiscard]] CapsuleButton* engineButton() const { return m_engineButton; }
    [[nodiscard]] QLabel* managedNote() const { return m_managed; }
    // None without a Docker-family engine beside the main one.
    [[nodiscard]] QLabel* dockerTitle() const { return m_dockerTitle; }
    [[nodiscard]] QAbstractButton* sandboxSwitch() const { return m_switch; }
    [[nodiscard]] CapsuleButton* spinUpButton() const { return m_spinUp; }

Q_SIGNALS:
    // An engine start or stop the button began has returned.
    void engineToggled();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> runToggle(QPointer<SandboxRuntimesCard> card, bool wasRunning);
    void redraw();

    runtime::RuntimesPanelSources& m_sources;
    ui::QMEnvironment& m_environment;
    std::function<void()> m_openSandboxSheet;
    bool m_toggling = false;
    ui::StatusDot* m_headerDot = nullptr;
    QLabel* m_headline = nullptr;
    QLabel* m_explanation = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_details = nullptr;
    QLabel* m_engineStatus = nullptr;
    CapsuleButton* m_engineButton = nullptr;
    QLabel* m_managed = nullptr;
    QLabel* m_dockerTitle = nullptr;
    QAbstractButton* m_switch = nullptr;
    CapsuleButton* m_spinUp = nullptr;
    async::LaunchedTasks m_tasks;
};

class RuntimesPanelView final : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        runtime::RuntimesHub& hub;
        runtime::RuntimesPanelSources& sources;
        ui::QMEnvironment& environment;
        UserDefaults& defaults;
        ui::PanelChrome chrome = ui::PanelChrome::window;
        // A start-a-worker sheet with the preselection, owned by `parent`; none: no sheet opens.
        std::function<QDialog*(const SheetPreselection&, QWidget* parent)> makeStartSheet = {};
    };

    static constexpr int kCatalogueSize = 9;

    explicit RuntimesPanelView(Setup setup, QWidget* parent = nullptr);
    ~RuntimesPanelView() override;

    // The opening paths of the two sheets.
    void openNewWorker(std::optional<AgentProvider> provider);
    void openNewWorkerForOption(const QString& agentID);
    void openSandboxSheet();

    // View state.
    [[nodiscard]] bool isShowingNewWorker() const { return m_showingNewWorker; }
    [[nodiscard]] bool isShowingSandbox() const { return m_showingSandbox; }
    [[nodiscard]] const std::optional<AgentProvider>& sheetAgent() const { return m_sheetAgent; }
    [[nodiscard]] const std::optional<QString>& sheetAgentID() const { return m_sheetAgentID; }
    // The container placement the sandbox sheet preselects.
    [[nodiscard]] WorkerPlacement sandboxPlacement() const;

    // Parts, for tests.
    [[nodiscard]] ui::PanelScaffold* scaffold() const { return m_scaffold; }
    [[nodiscard]] CapsuleButton* newWorkerButton() const { return m_newWorker; }
    [[nodiscard]] SectionHeader* catalogueHeader() const { return m_catalogueHeader; }
    [[nodiscard]] QList<RuntimeCard*> runtimeCards() const { return m_cards; }
    [[nodiscard]] SandboxRuntimesCard* sandboxCard() const { return m_sandbox; }
    [[nodiscard]] QList<CorrandelSurfaceCard*> surfaceCards() const { return m_surfaces; }
    [[nodiscard]] QLabel* vmTitle() const { return m_vmTitle; }
    [[nodiscard]] QLabel* vmExplanation() const { return m_vmExplanation; }
    [[nodiscard]] ui::StatusDot* vmDot() const { return m_vmDot; }
    // The sheet shown now; none when none is.
    [[nodiscard]] QDialog* sheet() const { return m_sheet; }

private:
    void redrawCatalogue();
    void redrawSurfaces();
    void redrawVM();
    void showSheet(const SheetPreselection& preselection, bool sandbox);

    runtime::RuntimesHub& m_hub;
    runtime::RuntimesPanelSources& m_sources;
    ui::QMEnvironment& m_environment;
    std::function<QDialog*(const SheetPreselection&, QWidget*)> m_makeStartSheet;
    bool m_showingNewWorker = false;
    bool m_showingSandbox = false;
    std::optional<AgentProvider> m_sheetAgent;
    std::optional<QString> m_sheetAgentID;

    ui::PanelScaffold* m_scaffold = nullptr;
    CapsuleButton* m_newWorker = nullptr;
    SectionHeader* m_catalogueHeader = nullptr;
    ui::AdaptiveGrid* m_grid = nullptr;
    QWidget* m_gridBox = nullptr;
    QList<RuntimeCard*> m_cards;
    SandboxRuntimesCard* m_sandbox = nullptr;
    QVBoxLayout* m_surfaceColumn = nullptr;
    QList<CorrandelSurfaceCard*> m_surfaces;
    // What the surface cards were built for: this computer's server, then the hosts' ids.
    std::optional<QStringList> m_surfaceKey;
    ui::StatusDot* m_vmDot = nullptr;
    QLabel* m_vmTitle = nullptr;
    QLabel* m_vmExplanation = nullptr;
    QPointer<QDialog> m_sheet;
};

} // namespace quillmar::runtimeviews
