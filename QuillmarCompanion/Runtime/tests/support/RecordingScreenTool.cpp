#include "RecordingScreenTool.h"

namespace quillmar::runtime::tests {

RecordingScreenTool::RecordingScreenTool() = default;
RecordingScreenTool::~RecordingScreenTool() = default;

QCoro::Task<std::optional<computeruse::PeekabooHost::Readiness>> RecordingScreenTool::probeScreenTool()
{
    ++probes;
    // A copy: a member handed to co_return is moved from.
    const std::optional<computeruse::PeekabooHost::Readiness> answer = readiness;
    co_return answer;
}

} // namespace quillmar::runtime::tests
