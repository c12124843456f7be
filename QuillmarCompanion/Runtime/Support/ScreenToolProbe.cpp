/*
 * Asks for the readiness of the screen tool with the stored runner and the standard places, and
 * passes the answer on.
 */
#include "QuillmarCompanion/Runtime/Support/ScreenToolProbe.h"

namespace quillmar::runtime {

ScreenToolProbe::ScreenToolProbe(computeruse::PeekabooHost::Runner runner) : m_runner(std::move(runner)) {}

QCoro::Task<std::optional<computeruse::PeekabooHost::Readiness>> ScreenToolProbe::probeScreenTool()
{
    namespace PeekabooHost = computeruse::PeekabooHost;
    // This copy is moved into the call, so m_runner remains for a later probe.
    PeekabooHost::Runner runner = m_runner;
    PeekabooHost::Places places = PeekabooHost::Places::standard();
    const PeekabooHost::Readiness readiness = co_await PeekabooHost::readiness(std::move(runner), std::move(places));
    co_return readiness;
}

} // namespace quillmar::runtime
