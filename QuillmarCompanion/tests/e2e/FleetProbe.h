#pragma once

// What the window probes that start a worker check of the Fleet panel.

#include "WindowProbe.h"

#include "QuillmarCompanion/Views/Shell/MainWindow.h"
#include "QuillmarCompanion/Views/Shell/MainWindowView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetPanelView.h"
#include "QuillmarCompanion/Views/Workers/Fleet/FleetRoster.h"

#include "QuillmarUI/Workers/WorkerVitalCard.h"

#include <QPointer>

#include <functional>

namespace quillmar::e2e {

// Opens the Fleet panel and waits until its roster lists `worker`, its row built and shown
// with its name; `check` hears "fleet panel shown" and then `listedFact`.
inline bool fleetListsWorker(shell::MainWindow& window, const WorkerID& worker, const QString& name,
                             const std::function<void(const char*, bool)>& check, const char* listedFact)
{
    window.view()->open(shell::CompanionPanel::fleet, shell::PaneMotion::instant);
    QPointer<workerviews::FleetPanelView> fleet;
    check("fleet panel shown", waitFor([&] {
              fleet = window.findChild<workerviews::FleetPanelView*>();
              return fleet && fleet->isVisible();
          }, 60000));
    if (!fleet)
        return false;
    const bool listed = waitFor([&] {
        const workerviews::RosterRow* row = fleet->rosterList()->rowOf(worker);
        return row && row->isVisible() && row->card()->worker().name == name;
    }, 60000);
    check(listedFact, listed);
    return listed;
}

} // namespace quillmar::e2e
