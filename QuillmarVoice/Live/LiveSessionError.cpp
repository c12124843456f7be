/*
 * Pairs each error code with its sentence: the caller supplies the words for a rejection or an
 * early close, and the other three cases have fixed ones. The constructor is private, so these
 * functions keep code and sentence matched.
 */
#include "QuillmarVoice/Live/LiveSessionError.h"

namespace quillmar::voice {

LiveSessionError LiveSessionError::rejected(const QString& message)
{
    return {LiveSessionErrorCode::rejected, message};
}

LiveSessionError LiveSessionError::closedBeforeStart(const QString& message)
{
    return {LiveSessionErrorCode::closedBeforeStart, message};
}

LiveSessionError LiveSessionError::alreadyStarted()
{
    return {LiveSessionErrorCode::alreadyStarted, QStringLiteral("A live conversation is already running.")};
}

LiveSessionError LiveSessionError::startTimedOut()
{
    return {LiveSessionErrorCode::startTimedOut, QStringLiteral("OpenAI didn't answer in time.")};
}

LiveSessionError LiveSessionError::eventsUnread()
{
    return {LiveSessionErrorCode::eventsUnread,
            QStringLiteral("The live conversation ended: its sound and text weren't taken in time.")};
}

} // namespace quillmar::voice
