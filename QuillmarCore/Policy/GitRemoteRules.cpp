#include "QuillmarCore/Policy/GitRemoteRules.h"

#include <algorithm>

namespace quillmar::policy {

namespace {

// ssh takes a destination that begins with "-" for an option ("-oProxyCommand=…" runs a
// program). A bracketed host loses its brackets before it reaches ssh.
bool looksLikeOption(QStringView host)
{
    if (host.startsWith(u'['))
        host = host.sliced(1);
    return host.startsWith(u'-');
}

// The "[user@]host[:port]" of an "ssh://" address: what ssh is handed as its destination.
bool sshAuthorityIsSafe(QStringView rest)
{
    const qsizetype slash = rest.indexOf(u'/');
    const QStringView authority = slash < 0 ? rest : rest.first(slash);
    const qsizetype at = authority.lastIndexOf(u'@');
    return !looksLikeOption(authority) && !looksLikeOption(authority.sliced(at + 1));
}

} // namespace

bool GitRemoteRules::isAcceptableRemote(const QString& remote)
{
    if (remote.isEmpty() || remote.startsWith(u'-'))
        return false;
    // Covers padding at either end as well as anything inside.
    if (std::any_of(remote.begin(), remote.end(), [](QChar c) { return c.isSpace(); }))
        return false;

    const QString lower = remote.toLower();
    if (lower.startsWith(u"https://") || lower.startsWith(u"git://"))
        return true;
    if (lower.startsWith(u"ssh://"))
        return sshAuthorityIsSafe(QStringView(remote).sliced(6));
    if (lower.contains(u"://"))
        return false;

    // user@host:path, with the first "@" before the first ":".
    const qsizetype at = remote.indexOf(u'@');
    const qsizetype colon = remote.indexOf(u':');
    if (at < 0 || colon < 0 || at > colon)
        return false;
    return !looksLikeOption(QStringView(remote).sliced(at + 1, colon - at - 1));
}

std::optional<QString> GitRemoteRules::repositoryName(const QString& remote)
{
    const QStringList pieces = remote.split(u'/', Qt::SkipEmptyParts);
    QString name = pieces.isEmpty() ? remote : pieces.last();
    if (name.endsWith(u".git"))
        name.chop(4);
    // The launch makes a folder of this name under the workers' base folder.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.startsWith(u'-'))
        return std::nullopt;
    return name;
}

} // namespace quillmar::policy
