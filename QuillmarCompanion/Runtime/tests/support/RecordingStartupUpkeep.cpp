/*
 * Counts the upkeep passes of each start-up loop and answers or throws as the test chose.
 */
#include "RecordingStartupUpkeep.h"

#include "models/Foundation/Error.h"

namespace quillmar::runtime::tests {

RecordingStartupUpkeep::RecordingStartupUpkeep() = default;
RecordingStartupUpkeep::~RecordingStartupUpkeep() = default;

QCoro::Task<StartupLoopNext> RecordingStartupUpkeep::runLoopPass(StartupLoop loop)
{
    // Counting starts at 1, so a loop missing from `failingPass`, which reads as 0, does not
    // throw.
    const int pass = ++passes[loop];
    if (failingPass.value(loop) == pass)
        throw Error(0, QStringLiteral("The upkeep pass failed."));
    co_return answers.value(loop, otherwise);
}

} // namespace quillmar::runtime::tests
