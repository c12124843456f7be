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

AbsentTaskRelease::AbsentTaskRelease()
    : m_notice(QStringLiteral("schedule"), QStringLiteral("no scheduled task released for a filed worker"),
               QStringLiteral("task scheduling"))
{
}

QCoro::Task<void> AbsentTaskRelease::dispatchPendingSchedule(WorkSession)
{
    m_notice.note();
    co_return;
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

AbsentGateways::AbsentGateways()
    : m_notice(QStringLiteral("mcp"), QStringLiteral("the approval bridge for gated servers"),
               QStringLiteral("the gateways"))
{
}

std::optional<bridgewrap::BridgeWrap::Endpoint> AbsentGateways::bridgeWrapEndpoint(const QString& workerName)
{
    Q_UNUSED(workerName);
    m_notice.note();
    return std::nullopt;
}

std::optional<Skill> AbsentBuiltInSkills::builtInSkill(const QString& id) const
{
    Q_UNUSED(id);
    return std::nullopt;
}

} // namespace quillmar::runtime
