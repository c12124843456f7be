/*
 * Checks that an SSH destination can go on an ssh command line, builds that destination, and turns
 * failed steps into errors. A caller needs to run validate before it uses target, because target
 * joins its two fields unchecked. Validation stops at the first refused field and throws the same
 * error type that the other factories build, with the field's label as its text. The socket stem
 * does not depend on the host and follows from the worker name alone.
 */
#include "models/Runtime/RemoteHost.h"

#include <QCryptographicHash>
#include <QStringView>

namespace quillmar {

namespace {

// What a shell or ssh itself would read as more than a name.
constexpr QStringView kUnsafeCharacters = u" \t\r\n;|&$`\\\"'<>(){}[]*?!#~,@";
// The key path is its own argument, never read by a shell: only a line break could split
// it (a log line, a configuration line) into more than one.
constexpr QStringView kLineBreaks = u"\n\v\f\r\u0085\u2028\u2029";

bool unsafeName(const QString& value)
{
    // An empty name would leave ssh without a user or host, and a leading dash would make the
    // argument read as an option.
    if (value.isEmpty() || value.startsWith(u'-'))
        return true;
    for (const QChar c : value) {
        if (kUnsafeCharacters.contains(c))
            return true;
    }
    return false;
}

// Looser than the name check: spaces and quotes pass, so "/keys/my key" is accepted, while "-key"
// and an empty path are refused.
bool unsafeKeyPath(const QString& value)
{
    if (value.isEmpty() || value.startsWith(u'-'))
        return true;
    for (const QChar c : value) {
        if (kLineBreaks.contains(c))
            return true;
    }
    return false;
}

bool unsafeKnownHostsPath(const QString& value)
{
    // Empty is a valid choice here, unlike for the other text fields, and leaves ssh to its own
    // file.
    if (value.isEmpty())
        return false;
    if (!value.startsWith(u'/'))
        return true;
    // The required leading slash already rules out a dash, so what remains is whatever would split
    // or quote the option's value.
    for (const QChar c : value) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == u'"' || c == u'\'')
            return true;
    }
    return false;
}

} // namespace

VPSProviderError::VPSProviderError(VPSProviderErrorCode code, QString message, QString text)
    : ErrorWithCode(code, std::move(message)), m_text(std::move(text))
{
}

VPSProviderError VPSProviderError::unreachable(const QString& detail)
{
    return VPSProviderError(VPSProviderErrorCode::unreachable, QStringLiteral("The box didn’t answer over SSH. ") + detail,
                            detail);
}

VPSProviderError VPSProviderError::dockerUnavailable(const QString& detail)
{
    return VPSProviderError(VPSProviderErrorCode::dockerUnavailable,
                            QStringLiteral("Docker couldn’t be made ready on the box. ") + detail, detail);
}

VPSProviderError VPSProviderError::tunnelFailed(const QString& detail)
{
    return VPSProviderError(VPSProviderErrorCode::tunnelFailed,
                            QStringLiteral("The reverse tunnel back to this computer couldn’t be opened. ") + detail,
                            detail);
}

VPSProviderError VPSProviderError::startFailed(const QString& detail)
{
    return VPSProviderError(VPSProviderErrorCode::startFailed,
                            QStringLiteral("The worker container couldn’t be started on the box. ") + detail, detail);
}

VPSProviderError VPSProviderError::invalidHost(const QString& field)
{
    return VPSProviderError(VPSProviderErrorCode::invalidHost,
                            QStringLiteral("The ") + field
                                + QStringLiteral(" contains a character SSH can’t be given safely — check it for "
                                                 "stray whitespace or line breaks."),
                            field);
}

VPSProviderError VPSProviderError::invalidMount(const QString& containerPath)
{
    return VPSProviderError(VPSProviderErrorCode::invalidMount,
                            QStringLiteral("The workspace mount at ") + containerPath
                                + QStringLiteral(" isn’t realizable on the box."),
                            containerPath);
}

VPSProviderError VPSProviderError::mountSourceMissing(const QString& folders)
{
    return VPSProviderError(VPSProviderErrorCode::mountSourceMissing,
                            QStringLiteral("The workspace directory isn’t on the box yet: ") + folders + u'.', folders);
}

void RemoteHost::validate() const
{
    validate(Labels{});
}

void RemoteHost::validate(const Labels& labels) const
{
    // The order decides what the user is told: with a bad user and port 0, only the user's label
    // is reported.
    if (unsafeName(user))
        throw VPSProviderError::invalidHost(labels.user);
    if (unsafeName(host))
        throw VPSProviderError::invalidHost(labels.host);
    if (port < 1 || port > 65535)
        throw VPSProviderError::invalidHost(labels.port);
    if (unsafeKeyPath(identityFile))
        throw VPSProviderError::invalidHost(labels.identityFile);
    if (unsafeKnownHostsPath(knownHostsFile))
        throw VPSProviderError::invalidHost(labels.knownHostsFile);
}

QString RemoteHost::target() const
{
    return user + u'@' + host;
}

QString tunnelSocketStem(const QString& workerName)
{
    // The digest is cut before it is written as hex, since each byte gives two digits: 8 bytes
    // make 16. The same name yields the same stem on each call, so a socket's name can be worked
    // out again without storing it.
    const QByteArray digest = QCryptographicHash::hash(workerName.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.left(8).toHex());
}

} // namespace quillmar
