#pragma once
// The failures of the IMAP client. Every message is a short description that a status line
// may quote: it never holds a credential the client was given.

#include "models/Foundation/Error.h"

namespace quillmar::imap {

enum class ImapErrorCode {
    // The connection could not be made, or TLS could not be set up and verified.
    connectFailed,
    // A command got no answer within the time-out.
    timedOut,
    // The server closed the connection, or ended the session with BYE.
    closed,
    // The server answered a command with NO or BAD.
    refused,
    // The server sent something this client cannot read.
    protocol,
    // An argument cannot be sent (a NUL character, a UID set out of range).
    invalidArgument,
};

class ImapError : public ErrorWithCode<ImapErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;

    [[nodiscard]] static ImapError connectFailed(const QString& why);
    [[nodiscard]] static ImapError timedOut(const QString& command);
    [[nodiscard]] static ImapError closed(const QString& why);
    [[nodiscard]] static ImapError refused(const QString& command, const QString& answer);
    [[nodiscard]] static ImapError protocol(const QString& why);
    [[nodiscard]] static ImapError invalidArgument(const QString& why);
};

} // namespace quillmar::imap
