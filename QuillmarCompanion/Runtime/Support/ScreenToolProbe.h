#pragma once
// The start-up's look at the screen tool (step 39): whether Peekaboo is installed and holds
// every permission it needs, so that computer use can be offered.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

namespace quillmar::runtime {

class ScreenToolProbe final : public IStartupScreenTool {
public:
    // Empty: Peekaboo's own permission report through the live command runner.
    explicit ScreenToolProbe(computeruse::PeekabooHost::Runner runner = {});

    QCoro::Task<std::optional<computeruse::PeekabooHost::Readiness>> probeScreenTool() override;

private:
    computeruse::PeekabooHost::Runner m_runner;
};

} // namespace quillmar::runtime
