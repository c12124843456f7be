// How a session behaves: its hand-off policy, its memory, the other work it draws
// knowledge from, and which messages of its conversation may leave this machine.

#include "QuillmarCore/SessionCommands/SessionCommandRun.h"

#include "models/Sessions/Commands/MemoryPreference.h"
#include "models/Sessions/SharedContext.h"
#include "models/Workers/Handoff/HandoffPolicy.h"

#include <QSet>

namespace quillmar::sessioncommands {

QCoro::Task<Outcome> SessionCommandRun::setHandoffPolicy(const Action::SetHandoffPolicy& action)
{
    HandoffPolicy policy;
    policy.mode = HandoffPolicy::parseMode(action.mode);
    policy.fallback = action.fallback;
    policy.returnWhenReset = action.returnWhenReset;
    // The policy is stored as separate metadata entries, and an entry without a value is passed on
    // as such. Every entry is written before the single broadcast, so the host is not told of a
    // half-written policy.
    const QMap<QString, std::optional<QString>> entries = policy.metadataEntries();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        sessions->setSessionMetadata(it.key(), it.value(), sessionID, now);
    co_return co_await publish(Notice::none);
}

QCoro::Task<Outcome> SessionCommandRun::setMemoryPreference(const Action::SetMemoryPreference& action)
{
    sessions->setSessionMetadata(kMemoryPreferenceMetadataKey, action.preference, sessionID, now);
    co_return co_await publish(Notice::none);
}

QCoro::Task<Outcome> SessionCommandRun::setSharedContext(const Action::SetSharedContext& action)
{
    const std::optional<WorkSession> session = sessions->session(sessionID);
    // The session's own solution is handed over along with the requested list when the stored
    // value is built. It is empty for an unknown session or one without a solution.
    const std::optional<QString> ownReference = session ? session->solutionID : std::nullopt;
    const std::optional<QString> value = SharedContext::variableValue(action.alsoKnows, ownReference);
    sessions->setSessionMetadata(SharedContext::key.toString(), value, sessionID, now);
    co_return co_await publish(Notice::sharedContext);
}

QCoro::Task<Outcome> SessionCommandRun::applyPortability(const Action::MarkMessagePortable& action)
{
    const ChatMessage::Portability portability =
        action.portable ? ChatMessage::Portability::portable : ChatMessage::Portability::localOnly;
    // Awaited directly and not through `attempt`, so a failure here ends the command in
    // `runCommand` and the host is told nothing.
    const QList<QUuid> changed = co_await sessions->setExchangePortability(action.messageID, sessionID, portability);
    // The answer lists the messages affected, which may differ from the one named in the command.
    // When it is empty the host is not called, and in neither case is there a general session
    // broadcast.
    if (!changed.isEmpty()) {
        // The host takes a set, so an id listed twice is reported once.
        const QSet<QUuid> ids(changed.cbegin(), changed.cend());
        const bool portable = action.portable;
        co_await attempt("messagesDidChangePortability", *host, &SessionCommandHost::messagesDidChangePortability,
                         ids, portable);
    }
    co_return Outcome::handled();
}

} // namespace quillmar::sessioncommands
