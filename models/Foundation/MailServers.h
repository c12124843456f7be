#pragma once
// The outgoing (SMTP) server of the mail providers whose incoming (IMAP) server a mail account
// names, so a sender can find where to send without being told: Gmail, Outlook (Office 365),
// iCloud and Yahoo Mail, each by its published hosts. Built once, on first use; safe from any
// thread. The table never guesses: a host in none of the pairs has no entry; the derivation
// adds only the "imap." to "smtp." rule.

#include <QHash>
#include <QString>

#include <optional>

namespace quillmar::mail {

// Each provider's IMAP host to its SMTP host, all lower case; looked up by exact key.
[[nodiscard]] const QHash<QString, QString>& smtpHostByIMAPHost();
// The SMTP host paired with an IMAP host setting as the user wrote it: white space and line
// breaks trimmed from both ends and lower-cased before the exact lookup.
[[nodiscard]] std::optional<QString> pairedSMTPHost(const QString& imapHost);
// The SMTP host an IMAP host setting gives: the paired host of the table, else, for a trimmed
// host beginning with "imap." in any case, "smtp." followed by the rest as written; none for
// any other host.
[[nodiscard]] std::optional<QString> derivedSMTPHost(const QString& imapHost);

} // namespace quillmar::mail
