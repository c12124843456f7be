/*
 * Looks a requested host up in the list of known summaries and returns a refusal value when the
 * case can't go there. The value carries just a kind, a name and an optional reason; the sentence
 * for the user is put together from them on request.
 */
#include "QuillmarCore/Moves/MoveTarget.h"

#include "models/Coding/Text.h"

namespace quillmar::moves {

QString MoveTargetRefusal::explanation() const
{
    switch (m_kind) {
    case Kind::unknownHost:
        return u"This computer doesn't know a runtime host called \u201C" + m_id
               + u"\u201D. Add and verify it in Runtimes, then try the move again.";
    case Kind::hostNotReady:
        return m_id + u" can't take this case right now: "
               + m_reason.value_or(QStringLiteral("it hasn't verified as ready."));
    // Leaves the switch for the shared return below, so control can't run off the end without a
    // sentence.
    case Kind::alreadyMoving:
        break;
    }
    return QStringLiteral("This case is already moving. Wait for that to finish, then move it again.");
}

namespace MoveTargetResolution {

std::optional<MoveTargetRefusal> refusal(const QString& hostName, const QList<RuntimeHostSummary>& hosts,
                                         bool alreadyMoving)
{
    if (alreadyMoving)
        return MoveTargetRefusal::alreadyMoving();
    const QString name = text::trimmed(hostName);
    for (const RuntimeHostSummary& host : hosts) {
        if (host.id != name)
            continue;
        if (host.ok)
            return std::nullopt;
        return MoveTargetRefusal::hostNotReady(host.id, host.unavailableReason);
    }
    // Reached also for an empty host list. The refusal carries the trimmed name, so the sentence
    // quotes the name without surrounding blanks.
    return MoveTargetRefusal::unknownHost(name);
}

} // namespace MoveTargetResolution

} // namespace quillmar::moves
