#pragma once
// Applies one `SessionCommand` (an edit of a case or of its task tree, from the phone, the
// desktop panels, tagged-session chat or a supervisor) through the session manager, and
// answers it with an `Outcome`. Built per command by its caller and thrown away after
// `execute` is called: the running command keeps its own references to the manager, the
// host and the providers.
//
// Only a missing provider declines a command; an empty name, an unknown session or task,
// a task of another session and a refused edit all end handled. Every change is stamped
// with the `now` given to `execute`; the executor never reads a clock. The steps of one
// command run one after another, each awaited; a host or provider that throws is logged at
// error level and the command goes on, so nothing escapes into the caller's event loop.

#include "QuillmarCore/SessionCommands/SessionCommandCapabilities.h"
#include "QuillmarCore/SessionCommands/SessionCommandHost.h"
#include "QuillmarCore/SessionCommands/SessionCommandOutcome.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/Commands/SessionCommand.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <memory>

namespace quillmar::sessioncommands {

class SessionCommandExecutor {
public:
    using Outcome = sessioncommands::Outcome;
    using DeclineReason = sessioncommands::DeclineReason;

    SessionCommandExecutor(std::shared_ptr<sessions::SessionManager> sessions, DeviceID owner,
                           std::shared_ptr<SessionCommandHost> host, SessionCommandCapabilities capabilities);

    [[nodiscard]] const std::shared_ptr<sessions::SessionManager>& sessions() const { return m_sessions; }
    [[nodiscard]] const DeviceID& owner() const { return m_owner; }
    [[nodiscard]] const std::shared_ptr<SessionCommandHost>& host() const { return m_host; }
    [[nodiscard]] const SessionCommandCapabilities& capabilities() const { return m_capabilities; }
    [[nodiscard]] SessionCommandCapabilities& capabilities() { return m_capabilities; }

    // Never fails. The executor may be destroyed once this returns.
    [[nodiscard]] QCoro::Task<Outcome> execute(SessionCommand command, Date now) const;

    // The action's bare case name ("taskRun", "delete", "unknown"), built from the case
    // alone: a payload is never turned into text.
    [[nodiscard]] static QString actionName(const SessionCommandAction& action);

private:
    std::shared_ptr<sessions::SessionManager> m_sessions;
    DeviceID m_owner;
    std::shared_ptr<SessionCommandHost> m_host;
    SessionCommandCapabilities m_capabilities;
};

} // namespace quillmar::sessioncommands
