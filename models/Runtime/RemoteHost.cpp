#include "models/Runtime/RemoteHost.h"

#include <QStringView>

namespace quillmar {

namespace {

// What a shell or ssh itself would read as more than a name.
constexpr QStringView kUnsafeCharacters = u" \t\r\n;|&$`\\\"'<>(){}[]*?!#~,@";

bool unsafeName(const QString& value)
{
    if (value.isEmpty() || value.startsWith(u'-'))
        return true;
    for (const QChar c : value) {
        if (kUnsafeCharacters.contains(c))
            return true;
    }
    return false;
}

} // namespace

VPSProviderError::VPSProviderError(VPSProviderErrorCode code, QString message, QString field)
    : ErrorWithCode(code, std::move(message)), m_field(std::move(field))
{
}

VPSProviderError VPSProviderError::invalidHost(const QString& field)
{
    return VPSProviderError(VPSProviderErrorCode::invalidHost,
                            QStringLiteral("The %1 of this host can’t be used on an ssh command line. Nothing was run.")
                                .arg(field),
                            field);
}

void RemoteHost::validate() const
{
    if (unsafeName(user))
        throw VPSProviderError::invalidHost(QStringLiteral("ssh user"));
    if (unsafeName(host))
        throw VPSProviderError::invalidHost(QStringLiteral("ssh host"));
    if (port < 1 || port > 65535)
        throw VPSProviderError::invalidHost(QStringLiteral("ssh port"));
    if (identityFile.isEmpty() || identityFile.startsWith(u'-') || identityFile.contains(u'\n'))
        throw VPSProviderError::invalidHost(QStringLiteral("ssh identity file"));
}

} // namespace quillmar
