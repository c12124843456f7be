#include "QuillmarCore/SessionCommands/SessionCommandExecutor.h"

#include <utility>

namespace quillmar::sessioncommands {

SessionCommandExecutor::SessionCommandExecutor(std::shared_ptr<sessions::SessionManager> sessions, DeviceID owner,
                                               std::shared_ptr<SessionCommandHost> host,
                                               SessionCommandCapabilities capabilities)
    : m_sessions(std::move(sessions)), m_owner(std::move(owner)), m_host(std::move(host)),
      m_capabilities(std::move(capabilities))
{
}

QString SessionCommandExecutor::actionName(const SessionCommandAction& action)
{
    return action.kind().value_or(QStringLiteral("unknown"));
}

QCoro::Task<Outcome> SessionCommandExecutor::execute(SessionCommand command, Date now) const
{
    Q_UNUSED(command);
    Q_UNUSED(now);
    co_return Outcome::handled();
}

} // namespace quillmar::sessioncommands
