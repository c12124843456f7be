#pragma once
// What the launch is given where no owner is: the credential vault of a launch wired without
// one (the program gives the keyring's), and the built-in skills of a start given no skill
// catalog. The vault logs its absence once.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IBuiltInSkills.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"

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

// No skill catalog: no built-in skill is found.
class AbsentBuiltInSkills final : public IBuiltInSkills {
public:
    std::optional<Skill> builtInSkill(const QString& id) const override;
};

} // namespace quillmar::runtime
