#pragma once
// The fixed tables of the start-up: the loops it launches with their intervals, and the
// agent programs it looks for, each with the name its log lines use.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <QList>
#include <QString>

#include <chrono>

namespace quillmar::runtime {

struct StartupLoopEntry {
    StartupLoop loop;
    QString name;
    // The step that launches it.
    int step;
    std::chrono::seconds interval;
    // The first pass runs at once, else after one interval.
    bool firstPassAtOnce;
    QString owner;
};

// The eight loops in launch order: the first five at step 29, the last three at step 37.
[[nodiscard]] const QList<StartupLoopEntry>& startupLoops();
[[nodiscard]] const StartupLoopEntry& startupLoopEntry(StartupLoop loop);

// The agents in discovery order.
[[nodiscard]] const QList<StartupAgent>& startupAgents();
[[nodiscard]] QString startupAgentName(StartupAgent agent);

} // namespace quillmar::runtime
