/*
 * Builds the widget the pane shows, choosing the panel class by the `CompanionPanel` value and
 * handing it what it needs of the runtime, environment, defaults and chrome. The widget comes back
 * with no parent, so the caller takes it over and has to place or delete it. Computer Use and
 * Runtimes work on references to ports that are made first and parented to the view afterwards,
 * while Audit and Settings get theirs through `std::shared_ptr`. The start-a-worker sheets are
 * made only when a panel calls its factory.
 */
#include "QuillmarCompanion/Views/Shell/PanelContent.h"

#include "QuillmarCompanion/Views/Policies/PoliciesPanelView.h"
#include "QuillmarCompanion/Views/Audit/AuditPanelView.h"
#include "QuillmarCompanion/Views/Calendar/CalendarPanelView.h"
#include "QuillmarCompanion/Views/Deliverables/OutboxPanelView.h"
#include "QuillmarCompanion/Views/Deliverables/TossbinPanelView.h"
#include "QuillmarCompanion/Views/Runtimes/ComputerUsePanelView.h"
#include "QuillmarCompanion/Views/Runtimes/RuntimesPanelView.h"
#include "QuillmarCompanion/Views/Sessions/SessionsPanelView.h"
#include "QuillmarCompanion/Views/Settings/AssistantSettings.h"
#include "QuillmarCompanion/Views/Settings/SettingsPanelView.h"
#include "QuillmarCompanion/Views/Solutions/SolutionsPanelView.h"
#include "QuillmarCompanion/Views/Terminal/TerminalPanelView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"
#include "QuillmarCompanion/Views/Workers/StartSheet/StartWorkerSheet.h"

#include "QuillmarCompanion/Views/Shell/HelpPanelView.h"

#include "QuillmarCompanion/Runtime/Hub/ComputerUseSurface.h"
#include "QuillmarCompanion/Runtime/Hub/RuntimesPanelSurface.h"
#include "QuillmarCompanion/Runtime/Hub/RuntimesSurface.h"
#include "QuillmarCompanion/Runtime/Hub/StartSheetSurface.h"

#include <QSystemTrayIcon>

namespace quillmar::shell {

namespace {

// The Computer Use panel over its port, with the start-a-worker sheet placed on this computer.
// The panel owns the port; each sheet owns its sources, so a sheet still open when the panel
// goes keeps what it reads. A sheet's key callout opens the Settings pane through
// `openSettingsPane`.
QWidget* computerUsePanel(ui::PanelChrome chrome, runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment,
                          UserDefaults& defaults, const std::function<void()>& openSettingsPane,
                          const std::function<void(const QString&)>& openAgentKey)
{
    // The view takes the port by reference, so the port has to exist before it and can only be
    // given its parent afterwards.
    auto* hub = new runtime::RuntimeComputerUseHub(runtime);
    // The sheet factory outlives this call, so it keeps its own copies of the two callbacks. The
    // runtime and the environment are captured by reference and must live at least as long as the
    // view.
    auto* view = new runtimeviews::ComputerUsePanelView({
        .hub = *hub,
        .environment = environment,
        .defaults = defaults,
        .chrome = chrome,
        .makeStartSheet = [&runtime, &environment, openSettingsPane, openAgentKey](QWidget* parent) -> QDialog* {
            auto* sources = new runtime::RuntimeStartSheetSources(
                runtime::RuntimeStartSheetSources::Setup{.runtime = runtime});
            auto* sheet = new workerviews::StartWorkerSheet(
                workerviews::StartWorkerSheet::Setup{
                    .environment = environment,
                    .sources = *sources,
                    .preselection = {.placement = WorkerPlacement::mac, .agent = {}, .agentID = {}},
                    .openSettingsPane = openSettingsPane,
                    .openAgentKey = openAgentKey,
                },
                parent);
            // Without this link nothing here would delete the sources. Qt deletes children in the
            // base class destructor, so the sources are still there while the sheet's own
            // destructor runs.
            sources->setParent(sheet);
            return sheet;
        },
    });
    // The port now goes with the view. Deleting it separately while the view lives would leave the
    // view with a dangling reference.
    hub->setParent(view);
    return view;
}

// The Runtimes panel over its two ports, with the start-a-worker sheets it opens; as above,
// each sheet owns its sources.
QWidget* runtimesPanel(ui::PanelChrome chrome, runtime::CompanionRuntime& runtime, ui::QMEnvironment& environment,
                       UserDefaults& defaults, const std::function<void()>& openSettingsPane,
                          const std::function<void(const QString&)>& openAgentKey)
{
    auto* hub = new runtime::RuntimeRuntimesHub(runtime, defaults);
    auto* sources = new runtime::RuntimeRuntimesPanelSources(runtime, defaults);
    // Here the panel tells the factory what to preselect: placement, agent and agent ID come from
    // its `SheetPreselection` at the time of the call, whereas the Computer Use sheet has a fixed
    // placement.
    auto* view = new runtimeviews::RuntimesPanelView({
        .hub = *hub,
        .sources = *sources,
        .environment = environment,
        .defaults = defaults,
        .chrome = chrome,
        .makeStartSheet = [&runtime, &environment, openSettingsPane, openAgentKey](const runtimeviews::SheetPreselection& chosen,
                                                                     QWidget* parent) -> QDialog* {
            auto* sheetSources = new runtime::RuntimeStartSheetSources(
                runtime::RuntimeStartSheetSources::Setup{.runtime = runtime});
            auto* sheet = new workerviews::StartWorkerSheet(
                workerviews::StartWorkerSheet::Setup{
                    .environment = environment,
                    .sources = *sheetSources,
                    .preselection = {.placement = chosen.placement, .agent = chosen.agent, .agentID = chosen.agentID},
                    .openSettingsPane = openSettingsPane,
                    .openAgentKey = openAgentKey,
                },
                parent);
            sheetSources->setParent(sheet);
            return sheet;
        },
    });
    // Both ports need the link: one left out would stay in memory after its panel is gone, once
    // more each time the panel is built.
    hub->setParent(view);
    sources->setParent(view);
    return view;
}

} // namespace

// The two selection bindings come by value and are moved into the one panel that uses them; each
// case returns, so no moved-from binding is read again. The last two callbacks default to empty
// functions and are passed on unchecked.
QWidget* panelContent(CompanionPanel panel, ui::PanelChrome chrome, runtime::CompanionRuntime& runtime,
                      ui::QMEnvironment& environment, UserDefaults& defaults,
                      workerviews::Binding<std::optional<WorkerID>> fleetSelection,
                      workerviews::Binding<std::optional<WorkSessionID>> sessionSelection,
                      const std::function<void()>& openSettingsPane, const std::function<void(const Worker&)>& openAgentKeys,
                      const std::function<void(const QString&)>& openAgentKey)
{
    // There is no `default`, so a compiler that warns about unhandled enumerators points here when
    // a panel is added. Without its own case such a panel would end in the blank widget below.
    switch (panel) {
    case CompanionPanel::home:
        // Never placed in the pane: routing to home closes it.
        return new QWidget;
    case CompanionPanel::sessions:
        return new sessionviews::SessionsPanelView({
            .runtime = runtime,
            .environment = environment,
            .defaults = defaults,
            .selection = std::move(sessionSelection),
            .chrome = chrome,
            .openAgentKeys = openAgentKeys,
        });
    case CompanionPanel::fleet:
        return new workerviews::FleetPanelView({
            .runtime = runtime,
            .environment = environment,
            .defaults = defaults,
            .selection = std::move(fleetSelection),
            .chrome = chrome,
            .openAgentKeys = openAgentKeys,
        });
    case CompanionPanel::terminal:
        return new terminalviews::TerminalPanelView(runtime, environment, defaults, chrome);
    case CompanionPanel::policies:
        return new policyviews::PoliciesPanelView(runtime, environment, defaults, chrome);
    case CompanionPanel::audit:
        // The records have shared ownership, so unlike the ports above they need no parent and
        // live until the last holder lets go.
        return new auditviews::AuditPanelView(std::make_shared<auditviews::RuntimeAuditRecords>(runtime), environment,
                                              defaults, chrome);
    case CompanionPanel::settings:
        // Tray availability is read once, while the panel is built; a tray that appears later is
        // not in this value until the panel is built again. The runtimes hub is a fresh one,
        // separate from the hub the Runtimes panel makes.
        return new settingsviews::SettingsPanelView({
            .hub = std::make_shared<settingsviews::RuntimeSettingsHub>(runtime),
            .environment = environment,
            .defaults = defaults,
            .chrome = chrome,
            .trayAvailable = QSystemTrayIcon::isSystemTrayAvailable(),
            .assistant = settingsviews::AssistantServices::programWide(),
            .runtimes = std::make_shared<runtime::RuntimeRuntimesHub>(runtime, defaults),
        });
    case CompanionPanel::calendar:
        return new calendarviews::CalendarPanelView(runtime, environment, defaults, chrome);
    case CompanionPanel::solutions:
        return new solutionviews::SolutionsPanelView(runtime, environment, defaults, chrome);
    case CompanionPanel::tossbin:
        return new deliverablesviews::TossbinPanelView(runtime, environment, defaults, chrome);
    case CompanionPanel::outbox:
        return new deliverablesviews::OutboxPanelView(runtime, environment, defaults, chrome);
    case CompanionPanel::computerUse:
        return computerUsePanel(chrome, runtime, environment, defaults, openSettingsPane, openAgentKey);
    case CompanionPanel::runtimes:
        return runtimesPanel(chrome, runtime, environment, defaults, openSettingsPane, openAgentKey);
    case CompanionPanel::help:
        return new HelpPanelView(environment, defaults, chrome);
    }
    // Reached only by a value that has no case above; the caller still gets a widget instead of
    // null.
    return new QWidget;
}

} // namespace quillmar::shell
