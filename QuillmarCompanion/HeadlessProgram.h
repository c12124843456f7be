#pragma once
// What the companion's programs share around `HeadlessHost`: the application's set-up and
// the headless run (the one-instance lock, the data folder's lock, the defaults, the host).

#include <QString>

#include <functional>

namespace quillmar::companion {

class HeadlessHost;

// The application's name and version, the log rules and the open-file limit; once the
// application object exists.
void setUpProgram(const QString& version);

// Runs the companion without windows until it stops; its exit code. `stopSignals` is the
// read end of the stop signals' pipe; `prepare` sees the host before it begins.
int runHeadlessHost(int stopSignals, bool printPairingLinks, const std::function<void(HeadlessHost&)>& prepare = {});

} // namespace quillmar::companion
