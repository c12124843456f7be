#pragma once
// The Computer Use panel: whether the screen tool on this computer is ready (with the grant
// instructions of its missing permissions and a button that opens the start-a-worker sheet
// placed on this computer), whether the local virtual-machine service answered the runtime's
// probe, and the service's machines, each on a card with its facts and a Start or Stop chip.
// It approves nothing and starts no worker itself. It lists the machines when it comes on
// screen, when the service's reachability changes, on its refresh button, on "Try again" and
// after each Start or Stop; it probes the screen tool each time it comes on screen.
//
// Machine names and facts come from the service: shown as plain text with control characters
// as visible marks. A card's chip gives way to a spinner while its Start or Stop runs, and the
// chip of every card is off meanwhile, so only one runs at a time. Main thread only.

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarUI/Panels/PanelScaffold.h"
#include "QuillmarUI/Tokens/QMColorToken.h"
#include "adapters/ComputerUse/VMDescriptor.h"

#include <QList>
#include <QPointer>
#include <QString>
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
class ComputerUseHub;
} // namespace quillmar::runtime

namespace quillmar::ui {
class QMEnvironment;
class StatusDot;
class SymbolButton;
} // namespace quillmar::ui

namespace quillmar::runtimeviews {

class CapsuleButton;
class ComputerUsePanelView;

// One virtual machine: its state, its facts and its Start or Stop chip.
class VMCard final : public QWidget {
    Q_OBJECT
public:
    enum class Action { start, stop };

    VMCard(ComputerUsePanelView& panel, VMDescriptor vm, QWidget* parent = nullptr);

    // The colour of a state as the service spells it (any letter case).
    [[nodiscard]] static const ui::QMColorToken& stateColor(const QString& state);
    [[nodiscard]] static bool isRunning(const QString& state);
    // "running" as "Running", "not ready" as "Not Ready".
    [[nodiscard]] static QString stateTitle(const QString& state);
    // "1 core", "8 cores", "—" without a count.
    [[nodiscard]] static QString coresText(const std::optional<qint64>& count);

    [[nodiscard]] const VMDescriptor& vm() const { return m_vm; }
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] bool isHovering() const { return m_hovering; }
    // Runs the action, then the panel's listing, whether the action failed or not.
    void perform(Action action);
    // Off while another card's action runs.
    void setChipEnabled(bool enabled);

    // Parts, for tests.
    [[nodiscard]] ui::StatusDot* dot() const { return m_dot; }
    [[nodiscard]] QLabel* stateLabel() const { return m_state; }
    // None while busy.
    [[nodiscard]] CapsuleButton* chip() const { return m_busy ? nullptr : m_chip; }
    [[nodiscard]] QWidget* spinner() const { return m_spinner; }
    // The facts as "label: value", the facts row first, then the network row.
    [[nodiscard]] QStringList factTexts() const;
    [[nodiscard]] bool hasNetworkRow() const { return m_network != nullptr; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static QCoro::Task<void> run(QPointer<VMCard> card, QPointer<ComputerUsePanelView> panel, Action action);
    void setBusy(bool busy);

    ComputerUsePanelView& m_panel;
    VMDescriptor m_vm;
    bool m_hovering = false;
    bool m_busy = false;
    ui::StatusDot* m_dot = nullptr;
    QLabel* m_state = nullptr;
    CapsuleButton* m_chip = nullptr;
    QWidget* m_spinner = nullptr;
    QList<QPair<QString, QString>> m_facts;
    QWidget* m_network = nullptr;
};

class ComputerUsePanelView final : public QWidget {
    Q_OBJECT
public:
    enum class LoadState { idle, loading, loaded, failed };

    struct Setup {
        runtime::ComputerUseHub& hub;
        ui::QMEnvironment& environment;
        UserDefaults& defaults;
        ui::PanelChrome chrome = ui::PanelChrome::window;
        // The start-a-worker sheet placed on this computer, no agent chosen; none: no button.
        std::function<QDialog*(QWidget* parent)> makeStartSheet = {};
    };

    explicit ComputerUsePanelView(Setup setup, QWidget* parent = nullptr);
    ~ComputerUsePanelView() override;

    // Lists the machines (none asked for while the service is not reachable).
    QCoro::Task<void> load();
    // Probes the screen tool; the runtime keeps the result.
    QCoro::Task<void> refreshPeekabooReadiness();
    // Opens the start-a-worker sheet.
    void startWorker();

    [[nodiscard]] LoadState loadState() const { return m_loadState; }
    [[nodiscard]] const QString& failure() const { return m_failure; }
    [[nodiscard]] const QList<VMDescriptor>& vms() const { return m_vms; }
    [[nodiscard]] runtime::ComputerUseHub& hub() const { return m_hub; }
    [[nodiscard]] ui::QMEnvironment& environment() const { return m_environment; }
    [[nodiscard]] async::LaunchedTasks& tasks() { return m_tasks; }
    // Whether a card's Start or Stop runs; the other cards' chips are off meanwhile.
    [[nodiscard]] bool isPerforming() const { return m_performing; }
    void setPerforming(bool performing);

    // Parts, for tests.
    [[nodiscard]] ui::PanelScaffold* scaffold() const { return m_scaffold; }
    [[nodiscard]] ui::StatusDot* computerDot() const { return m_computerDot; }
    [[nodiscard]] QLabel* readinessLine() const { return m_readiness; }
    [[nodiscard]] QList<QLabel*> permissionLines() const { return m_permissionLines; }
    [[nodiscard]] QLabel* approvalLine() const { return m_approval; }
    [[nodiscard]] CapsuleButton* startWorkerButton() const { return m_startWorker; }
    [[nodiscard]] ui::SymbolButton* recheckButton() const { return m_recheck; }
    [[nodiscard]] ui::StatusDot* lumeDot() const { return m_lumeDot; }
    [[nodiscard]] QLabel* lumeTitle() const { return m_lumeTitle; }
    [[nodiscard]] ui::SymbolButton* refreshButton() const { return m_refresh; }
    // The texts of the machine section (or the placeholder), cards by name.
    [[nodiscard]] QStringList sectionTexts() const;
    [[nodiscard]] QList<VMCard*> cards() const { return m_cards; }
    [[nodiscard]] CapsuleButton* tryAgainButton() const { return m_tryAgain; }
    [[nodiscard]] QDialog* startSheet() const { return m_startSheet; }

Q_SIGNALS:
    // A listing ended (its outcome is shown).
    void loadEnded();
    // A probe of the screen tool ended.
    void readinessProbed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redrawComputer();
    void redrawLume();
    void redrawSection();

    runtime::ComputerUseHub& m_hub;
    ui::QMEnvironment& m_environment;
    std::function<QDialog*(QWidget*)> m_makeStartSheet;
    QList<VMDescriptor> m_vms;
    LoadState m_loadState = LoadState::idle;
    QString m_failure;
    bool m_performing = false;

    ui::PanelScaffold* m_scaffold = nullptr;
    QWidget* m_computerCard = nullptr;
    QVBoxLayout* m_computerColumn = nullptr;
    ui::StatusDot* m_computerDot = nullptr;
    QLabel* m_readiness = nullptr;
    QList<QLabel*> m_permissionLines;
    QLabel* m_approval = nullptr;
    CapsuleButton* m_startWorker = nullptr;
    ui::SymbolButton* m_recheck = nullptr;
    QWidget* m_computerTint = nullptr;
    QWidget* m_lumeCard = nullptr;
    ui::StatusDot* m_lumeDot = nullptr;
    QLabel* m_lumeTitle = nullptr;
    QLabel* m_lumeMessage = nullptr;
    ui::SymbolButton* m_refresh = nullptr;
    QWidget* m_section = nullptr;
    QVBoxLayout* m_sectionColumn = nullptr;
    QList<QWidget*> m_sectionParts;
    QList<VMCard*> m_cards;
    CapsuleButton* m_tryAgain = nullptr;
    QPointer<QDialog> m_startSheet;
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtimeviews
