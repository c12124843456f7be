#pragma once
// A program's stop signals (SIGTERM, SIGINT, SIGHUP): each writes one byte into a socket
// pair, so that everything else happens on the event loop. Install once, before the
// application object exists.

#include <QList>

namespace quillmar::process {

// The read end of the pipe; -1 when the pipe or a handler could not be installed.
[[nodiscard]] int installStopSignals();

// The process groups this process's children lead, and the ids of its other children, as
// negative and positive numbers for kill(2).
[[nodiscard]] QList<int> childProcessGroups();

// Kills each of them: after a second stop signal no agent outlives the program, including
// one whose group leader ended already. Not for a signal handler.
void killProcessGroups(const QList<int>& targets);

} // namespace quillmar::process
