#pragma once
// Stand-ins for the owners the launch calls that are not built yet; each logs once.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IBuiltInSkills.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteBoots.h"
#include "QuillmarCompanion/Runtime/Ports/ITaskRelease.h"

namespace quillmar::runtime {

// No stored keys: agent processes get the host environment and the caller's entries; no
// MCP sign-in, so no access token.
class AbsentCredentialVault final : public ICredentialVault {
public:
    AbsentCredentialVault();
    QCoro::Task<QMap<QString, QString>> byokEnvironment() override;
    QCoro::Task<QSet<QString>> storedBYOKNames() override;
    // Nothing stored: a source's credential is none, so its watcher says it has no token.
    QCoro::Task<std::optional<QString>> byokSecret(QString name) override;
    // Nothing is kept: every save is refused.
    QCoro::Task<VaultWrite> setBYOKSecret(QString value, QString name) override;
    QCoro::Task<std::optional<QString>> validAccessToken(QString connectorID) override;

private:
    AbsentNotice m_notice;
};

// No task waits for a session's worker, so none is released.
class AbsentTaskRelease final : public ITaskRelease {
public:
    AbsentTaskRelease();
    bool pendingScheduleDispatch(const WorkSessionID&) const override { return false; }
    QCoro::Task<void> dispatchPendingSchedule(WorkSession session) override;

private:
    AbsentNotice m_notice;
};

// No gateways: no bridge endpoint, so every gated MCP server is left out (`noGateAvailable`)
// while the others still pass; the ingest members are the port's own (no endpoint, no token);
// nothing to release.
class AbsentGateways final : public IGateways {
public:
    AbsentGateways();
    std::optional<bridgewrap::BridgeWrap::Endpoint> bridgeWrapEndpoint(const QString& workerName) override;
    void releaseEgressToken(const QString&) override {}

private:
    AbsentNotice m_notice;
};

// No sandbox or remote spawn is ever pending.
class AbsentRemoteBoots final : public IRemoteBoots {
public:
    QHash<QString, sandbox::ContainerEngine> pendingSandboxNames() const override { return {}; }
    QSet<QString> pendingRemoteNames() const override { return {}; }
    QHash<QString, RemoteBootProgress> remoteBootsByName() const override { return {}; }
    QHash<QString, int> remoteTunnelPorts() const override { return {}; }
    void removePendingSandboxName(const QString&) override {}
    void removePendingRemoteName(const QString&) override {}
    void removeRemoteTunnelPort(const QString&) override {}
};

// No skill catalog: no built-in skill is found.
class AbsentBuiltInSkills final : public IBuiltInSkills {
public:
    std::optional<Skill> builtInSkill(const QString& id) const override;
};

} // namespace quillmar::runtime
