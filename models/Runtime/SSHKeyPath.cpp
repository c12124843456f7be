/*
 * Expands a leading tilde by text substitution, turning to the user database just for the "~name"
 * form. Nothing checks that the resulting path exists.
 */
#include "models/Runtime/SSHKeyPath.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace quillmar::SSHKeyPath {

namespace {

// "~name" or "~name/rest" resolved through the user database; the path unchanged when the
// user is unknown, as the shell leaves it.
QString sshKeyPathExpandUser(const QString& path)
{
    // For "~dev/keys/id" the slash is at 4, so the name is the 3 characters "dev" and the rest is
    // "/keys/id". Without a slash, -1 takes everything after the tilde.
    const qsizetype slash = path.indexOf(u'/');
    const QString name = path.mid(1, slash < 0 ? -1 : slash - 1);
    const QString rest = slash < 0 ? QString() : path.mid(slash);

    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no fixed limit, hence the fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const QByteArray encodedName = name.toUtf8();
    if (::getpwnam_r(encodedName.constData(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found
        || !found->pw_dir)
        return path;
    // `pw_dir` points into `buffer`, so it is copied into a string before the buffer goes away.
    QString home = QString::fromUtf8(found->pw_dir);
    if (home.size() > 1 && home.endsWith(u'/'))
        home.chop(1);
    return home + rest;
}

} // namespace

QString expandWithHome(const QString& path, const QString& home)
{
    if (!path.startsWith(u'~'))
        return path;
    QString base = home;
    if (base.endsWith(u'/'))
        base.chop(1);
    if (path.size() == 1)
        return base;
    if (path.at(1) == u'/') {
        if (path.size() == 2)
            return base;
        return QString(base + u'/' + QStringView(path).mid(2));
    }
    return sshKeyPathExpandUser(path);
}

QString expand(const QString& path)
{
    return expandWithHome(path, QDir::homePath());
}

} // namespace quillmar::SSHKeyPath
