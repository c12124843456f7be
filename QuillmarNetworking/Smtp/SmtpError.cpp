/*
 * Turns each kind of SMTP failure into a code and a sentence. The factories for a closed
 * connection and an invalid argument keep the caller's text as the whole message; the others set
 * it into a fixed sentence or need none. Arguments go in unaltered, so the caller must already
 * have blanked control characters and left out credentials.
 */
#include "QuillmarNetworking/Smtp/SmtpError.h"

namespace quillmar::smtp {

SmtpError SmtpError::connectFailed(const QString& why)
{
    return SmtpError(SmtpErrorCode::connectFailed, QStringLiteral("Couldn't connect to the mail server: %1").arg(why));
}

SmtpError SmtpError::noStartTls()
{
    return SmtpError(SmtpErrorCode::noStartTls,
                     QStringLiteral("The mail server doesn't offer STARTTLS, so nothing was sent over the unencrypted "
                                    "connection."));
}

SmtpError SmtpError::timedOut(const QString& step)
{
    return SmtpError(SmtpErrorCode::timedOut, QStringLiteral("The mail server did not answer %1 in time.").arg(step));
}

SmtpError SmtpError::closed(const QString& why)
{
    return SmtpError(SmtpErrorCode::closed, why);
}

SmtpError SmtpError::signInFailed(const QString& why)
{
    return SmtpError(SmtpErrorCode::signInFailed, QStringLiteral("The mail server refused the sign-in: %1").arg(why));
}

SmtpError SmtpError::refused(const QString& command, const QString& answer)
{
    // Both values go in through one call, so a "%2" inside the command stays text instead of
    // taking the answer.
    return SmtpError(SmtpErrorCode::refused, QStringLiteral("The mail server refused %1: %2").arg(command, answer));
}

SmtpError SmtpError::protocol(const QString& why)
{
    return SmtpError(SmtpErrorCode::protocol, QStringLiteral("Unreadable mail server reply: %1").arg(why));
}

SmtpError SmtpError::invalidArgument(const QString& why)
{
    return SmtpError(SmtpErrorCode::invalidArgument, why);
}

} // namespace quillmar::smtp
