#pragma once
// The failures of the SMTP client. Every message is a short description that a status line
// or a phone may quote: it never holds a credential, and a server's own words reach it only
// with control characters made blanks.

#include "models/Foundation/Error.h"

namespace quillmar::smtp {

enum class SmtpErrorCode {
    // The connection could not be made, or TLS could not be set up and verified.
    connectFailed,
    // The server does not offer STARTTLS on a port that needs it; nothing else was sent.
    noStartTls,
    // A step got no answer within the time-out.
    timedOut,
    // The server closed the connection.
    closed,
    // The server refused the sign-in, or offers no sign-in this client can use.
    signInFailed,
    // The server refused a command (a sender, a recipient, the message).
    refused,
    // The server sent something this client cannot read.
    protocol,
    // An address or the message cannot be sent as given.
    invalidArgument,
};

class SmtpError : public ErrorWithCode<SmtpErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;

    [[nodiscard]] static SmtpError connectFailed(const QString& why);
    [[nodiscard]] static SmtpError noStartTls();
    [[nodiscard]] static SmtpError timedOut(const QString& step);
    [[nodiscard]] static SmtpError closed(const QString& why);
    [[nodiscard]] static SmtpError signInFailed(const QString& why);
    [[nodiscard]] static SmtpError refused(const QString& command, const QString& answer);
    [[nodiscard]] static SmtpError protocol(const QString& why);
    [[nodiscard]] static SmtpError invalidArgument(const QString& why);
};

} // namespace quillmar::smtp
