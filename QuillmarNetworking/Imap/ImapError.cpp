/*
 * Pairs each ImapErrorCode with a message; four factories wrap the caller's text in a fixed
 * phrase, while closed and invalidArgument pass it on unchanged, so there it must read as a whole
 * message.
 */
#include "QuillmarNetworking/Imap/ImapError.h"

namespace quillmar::imap {

ImapError ImapError::connectFailed(const QString& why)
{
    return ImapError(ImapErrorCode::connectFailed, QStringLiteral("couldn't connect: %1").arg(why));
}

ImapError ImapError::timedOut(const QString& command)
{
    return ImapError(ImapErrorCode::timedOut, QStringLiteral("the server did not answer %1 in time").arg(command));
}

ImapError ImapError::closed(const QString& why)
{
    return ImapError(ImapErrorCode::closed, why);
}

ImapError ImapError::refused(const QString& command, const QString& answer)
{
    // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the server's
    // answer stays as text.
    return ImapError(ImapErrorCode::refused, QStringLiteral("%1 failed: %2").arg(command, answer));
}

ImapError ImapError::protocol(const QString& why)
{
    return ImapError(ImapErrorCode::protocol, QStringLiteral("unreadable server reply: %1").arg(why));
}

ImapError ImapError::invalidArgument(const QString& why)
{
    return ImapError(ImapErrorCode::invalidArgument, why);
}

} // namespace quillmar::imap
