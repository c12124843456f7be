#pragma once
// Recording fakes of the runtime's engine picture, host registry and remote and sandboxed
// starts, for the placement and the start paths built on it. Each call goes to one log.

#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"

#include "support/FakeRuntimeFacts.h"
#include "support/RecordingRemoteSpawn.h"
#include "support/RecordingSandboxSpawn.h"
#include "support/RecordingRuntimeHosts.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace quillmar::runtime::tests {

using PlacementLog = std::shared_ptr<QStringList>;

inline VerifiedRuntimeHost readyHost(const QString& name)
{
    VerifiedRuntimeHost host;
    host.address = name + u".lan";
    host.user = QStringLiteral("ops");
    host.port = 2222;
    host.identityFile = QStringLiteral("~/.ssh/") + name;
    host.manifest.host = name;
    host.manifest.capabilities = {QStringLiteral("terminal"), QStringLiteral("node")};
    host.ok = true;
    return host;
}

} // namespace quillmar::runtime::tests
