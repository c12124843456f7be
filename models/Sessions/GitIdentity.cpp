#include "models/Sessions/GitIdentity.h"

namespace quillmar {

std::optional<GitIdentity> GitIdentity::make(const std::optional<QString>& name, const std::optional<QString>& email)
{
    const QString trimmedName = name.value_or(QString()).trimmed();
    const QString trimmedEmail = email.value_or(QString()).trimmed();
    if (trimmedName.isEmpty() || trimmedEmail.isEmpty())
        return std::nullopt;
    return GitIdentity{trimmedName, trimmedEmail};
}

QMap<QString, QString> GitIdentity::environment(const QString& name, const QString& email)
{
    return {
        {QStringLiteral("GIT_AUTHOR_NAME"), name},
        {QStringLiteral("GIT_AUTHOR_EMAIL"), email},
        {QStringLiteral("GIT_COMMITTER_NAME"), name},
        {QStringLiteral("GIT_COMMITTER_EMAIL"), email},
    };
}

} // namespace quillmar
