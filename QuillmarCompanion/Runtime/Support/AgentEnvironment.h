#pragma once
// How the environment of an agent process is composed: the host environment, then the stored
// bring-your-own keys, then the caller's extra entries, each non-empty value replacing the
// one before; the extras every agent process of a kind gets; the credential variables of a
// cloud-server request; the mail settings kept in the keychain.
//
// Extra entries may come from the phone, so only plain names pass that neither change how a
// program or its loader starts nor set this application's own controls.
//
// Pure functions, any thread; `storedMailEnvironment` reads the keychain (main thread).

#include "QuillmarCompanion/Runtime/Ports/LaunchRecords.h"

#include "models/Sessions/GitIdentity.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar {
struct CloudServerRequest;
}

namespace quillmar::runtime {

// Adds every entry of `incoming` to `environment`, replacing same-named values.
void mergeEnvironment(AgentEnvironment& environment, const AgentEnvironment& incoming);

// True when an extra entry of this name may reach an agent process.
[[nodiscard]] bool admitsExtraEntry(const QString& name);

// `host`, then every non-empty stored key, then every admitted non-empty extra entry; a
// refused extra entry is logged by name.
[[nodiscard]] AgentEnvironment composeLaunchEnvironment(const AgentEnvironment& host, const AgentEnvironment& storedKeys,
                                                        const AgentEnvironment& extra);

// RIREZA_SPAWNED_SESSION=1 for the kind "claude-code" (any case), then the git identity's
// four variables when there is one.
[[nodiscard]] AgentEnvironment agentSpawnEnvironment(const QString& kind, const std::optional<GitIdentity>& identity);

// HCLOUD_TOKEN for "hetzner"; the three AWS variables for "aws" (empty values kept); nothing
// for any other provider (compared exactly).
[[nodiscard]] AgentEnvironment cloudRequestEnvironment(const CloudServerRequest& request);

// IMAP_HOST, IMAP_USER, IMAP_PASSWORD, SMTP_HOST, SMTP_PORT, SMTP_FROM, in that order.
[[nodiscard]] const QStringList& mailVariableNames();
// The keychain account of a stored bring-your-own value.
[[nodiscard]] QString byokAccount(const QString& variable);
// The mail settings stored as bring-your-own values: each non-empty UTF-8 item, unchanged.
[[nodiscard]] QCoro::Task<AgentEnvironment> storedMailEnvironment();

} // namespace quillmar::runtime
