/*
 * Finds an outgoing mail host for an incoming one from a fixed table, then by swapping a leading
 * "imap."; no network is asked.
 */
#include "models/Foundation/MailServers.h"

namespace quillmar::mail {

const QHash<QString, QString>& smtpHostByIMAPHost()
{
    static const QHash<QString, QString> pairs{
        {QStringLiteral("imap.gmail.com"), QStringLiteral("smtp.gmail.com")},
        {QStringLiteral("outlook.office365.com"), QStringLiteral("smtp.office365.com")},
        {QStringLiteral("imap.mail.me.com"), QStringLiteral("smtp.mail.me.com")},
        {QStringLiteral("imap.mail.yahoo.com"), QStringLiteral("smtp.mail.yahoo.com")},
    };
    return pairs;
}

std::optional<QString> pairedSMTPHost(const QString& imapHost)
{
    const QHash<QString, QString>& pairs = smtpHostByIMAPHost();
    const auto found = pairs.constFind(imapHost.trimmed().toLower());
    if (found == pairs.constEnd())
        return std::nullopt;
    return found.value();
}

std::optional<QString> derivedSMTPHost(const QString& imapHost)
{
    // The table holds a pair the rule below cannot produce: "outlook.office365.com" has no "imap."
    // to swap.
    if (std::optional<QString> paired = pairedSMTPHost(imapHost))
        return paired;
    const QString host = imapHost.trimmed();
    // "IMAP.Example.org" loses its first five characters and gives "smtp.Example.org", the case of
    // the rest kept.
    if (host.startsWith(u"imap.", Qt::CaseInsensitive))
        return u"smtp." + host.mid(5);
    return std::nullopt;
}

} // namespace quillmar::mail
