#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLaunchOwners.h"

namespace quillmar::runtime {

AbsentCredentialVault::AbsentCredentialVault()
    : m_notice(QStringLiteral("launch"), QStringLiteral("stored keys for agent processes"),
               QStringLiteral("the credential vault"))
{
}

QCoro::Task<QMap<QString, QString>> AbsentCredentialVault::byokEnvironment()
{
    m_notice.note();
    co_return {};
}

QCoro::Task<QSet<QString>> AbsentCredentialVault::storedBYOKNames()
{
    m_notice.note();
    co_return {};
}

QCoro::Task<std::optional<QString>> AbsentCredentialVault::byokSecret(QString name)
{
    Q_UNUSED(name);
    m_notice.note();
    co_return std::nullopt;
}

QCoro::Task<VaultWrite> AbsentCredentialVault::setBYOKSecret(QString value, QString name)
{
    Q_UNUSED(value);
    Q_UNUSED(name);
    m_notice.note();
    co_return VaultWrite{false, QStringLiteral("No keyring is kept in this run, so the key wasn’t stored.")};
}

QCoro::Task<std::optional<QString>> AbsentCredentialVault::validAccessToken(QString connectorID)
{
    Q_UNUSED(connectorID);
    m_notice.note();
    co_return std::nullopt;
}

std::optional<Skill> AbsentBuiltInSkills::builtInSkill(const QString& id) const
{
    Q_UNUSED(id);
    return std::nullopt;
}

} // namespace quillmar::runtime
