/*
 * Builds the name and address pair for commits, from given values or from the stored setting, and
 * turns a pair into the variables for a git run.
 */
#include "models/Sessions/GitIdentity.h"

#include "models/Foundation/UserDefaults.h"

namespace quillmar {

std::optional<GitIdentity> GitIdentity::make(const std::optional<QString>& name, const std::optional<QString>& email)
{
    const QString trimmedName = name.value_or(QString()).trimmed();
    const QString trimmedEmail = email.value_or(QString()).trimmed();
    // A missing value was turned into an empty string above, so absent and blank end alike: a name
    // without an address gives no identity rather than half of one.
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

GitIdentity GitIdentity::move(const UserDefaults& defaults)
{
    const QString email = defaults.stringValue(kMoveEmailKey.toString()).trimmed();
    return GitIdentity{kMoveName.toString(), email.isEmpty() ? kDefaultMoveEmail.toString() : email};
}

} // namespace quillmar
