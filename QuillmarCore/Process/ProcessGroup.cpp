#include "QuillmarCore/Process/ProcessGroup.h"

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace quillmar::process {

void becomeGroupLeader() noexcept { ::setpgid(0, 0); }

void startInOwnGroup(QProcess& process) { process.setChildProcessModifier([] { becomeGroupLeader(); }); }

bool signalGroup(const QProcess& process, int signal)
{
    if (process.state() != QProcess::Running)
        return false;
    const auto pid = static_cast<pid_t>(process.processId());
    if (pid <= 0)
        return false;
    // The child has not been reaped while QProcess reports it running, so its id still
    // names its group.
    if (::kill(-pid, signal) == 0)
        return true;
    return ::kill(pid, signal) == 0;
}

StagedStop::StagedStop(QProcess& process, std::chrono::milliseconds grace) : m_process(process), m_grace(grace)
{
    m_killTimer.setSingleShot(true);
    m_killTimer.callOnTimeout(&m_killTimer, [this] { signalGroup(m_process, SIGKILL); });
}

void StagedStop::begin()
{
    if (m_begun)
        return;
    m_begun = true;
    if (m_process.state() == QProcess::Starting) {
        // Until the child has started it may not yet lead its group.
        m_whenStarted = QObject::connect(&m_process, &QProcess::started, &m_killTimer, [this] {
            QObject::disconnect(m_whenStarted);
            terminate();
        });
        return;
    }
    terminate();
}

void StagedStop::terminate()
{
    if (signalGroup(m_process, SIGTERM))
        m_killTimer.start(m_grace);
}

} // namespace quillmar::process
