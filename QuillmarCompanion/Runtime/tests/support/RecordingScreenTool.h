#pragma once
// The start-up's screen tool as the test sets it: each probe is counted and answers
// `readiness` (none: unknown, so no start-up probe leaves the test).

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include <optional>

namespace quillmar::runtime::tests {

class RecordingScreenTool final : public IStartupScreenTool {
public:
    RecordingScreenTool();
    ~RecordingScreenTool() override;

    // `readiness`, each call counted in `probes`.
    QCoro::Task<std::optional<computeruse::PeekabooHost::Readiness>> probeScreenTool() override;

    std::optional<computeruse::PeekabooHost::Readiness> readiness;
    int probes = 0;
};

} // namespace quillmar::runtime::tests
