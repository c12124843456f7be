#pragma once
// The start-up's upkeep owner as the test sets it: each loop's passes counted, each pass
// answered as told; a pass the test names fails.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <QHash>

namespace quillmar::runtime::tests {

class RecordingStartupUpkeep final : public IStartupUpkeep {
public:
    RecordingStartupUpkeep();
    ~RecordingStartupUpkeep() override;

    // Counted in `passes`; the pass of the number `failingPass` gives for its loop throws,
    // any other answers `answers` of its loop, `otherwise` without one.
    QCoro::Task<StartupLoopNext> runLoopPass(StartupLoop loop) override;

    StartupLoopNext otherwise = StartupLoopNext::endForGood;
    QHash<StartupLoop, StartupLoopNext> answers;
    QHash<StartupLoop, int> failingPass;
    QHash<StartupLoop, int> passes;
};

} // namespace quillmar::runtime::tests
