#pragma once
// Stand-ins for the owners the launch calls that are not built yet; each logs once.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IBuiltInSkills.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/ITaskRelease.h"

namespace quillmar::runtime {

// No stored keys: agent processes get the host environment and the caller's entries; no
// MCP sign-in, so no access token.
class AbsentCredentialVault final : public ICredentialVault {
public:
    AbsentCredentialVault();
    QCoro::Task<QMap<QString, QString>> byokEnvironment() override;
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
// while the others still pass.
class AbsentGateways final : public IGateways {
public:
    AbsentGateways();
    std::optional<bridgewrap::BridgeWrap::Endpoint> bridgeWrapEndpoint(const QString& workerName) override;

private:
    AbsentNotice m_notice;
};

// No skill catalog: no built-in skill is found.
class AbsentBuiltInSkills final : public IBuiltInSkills {
public:
    std::optional<Skill> builtInSkill(const QString& id) const override;
};

} // namespace quillmar::runtime
