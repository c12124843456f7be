#pragma once
// Recording fakes of the runtime's engine picture, host registry and remote and sandboxed
// starts, for the placement and the start paths built on it. Each call goes to one log.

#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"

#include "support/FakeRuntimeFacts.h"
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

class FakeRemoteSpawn final : public IRemoteSpawn {
public:
    explicit FakeRemoteSpawn(PlacementLog log) : log(std::move(log)) {}
    QCoro::Task<bool> spawnRecipeOnHost(HostRecipeSpawn spawn) override
    {
        log->append(u"spawnRecipeOnHost " + spawn.host.name() + u' ' + spawn.name);
        if (!starts)
            clause = failureClause;
        if (onStart)
            onStart();
        co_return starts;
    }
    QCoro::Task<bool> spawnRemoteWorker(HostTaskSpawn spawn) override
    {
        log->append(u"spawnRemoteWorker " + spawn.hostName + u' ' + spawn.name + u" files "
                    + QStringList(spawn.inboxFiles.keys()).join(u','));
        taskSpawns.append(spawn);
        if (!starts)
            clause = failureClause;
        if (onStart)
            onStart();
        co_return starts;
    }
    std::optional<QString> takeLastRemoteFailureClause() override { return std::exchange(clause, std::nullopt); }

    PlacementLog log;
    bool starts = true;
    std::optional<QString> failureClause;
    std::optional<QString> clause;
    QList<HostTaskSpawn> taskSpawns;
    // Runs inside each start (the test moves its clock there).
    std::function<void()> onStart;
};

class FakeSandboxSpawn final : public ISandboxSpawn {
public:
    explicit FakeSandboxSpawn(PlacementLog log) : log(std::move(log)) {}
    QSet<QString> deterministicSpawnNames() const override { return {}; }
    QCoro::Task<bool> spawnSandboxedWorker(SandboxedSpawn spawn) override
    {
        log->append(u"spawnSandboxedWorker " + spawn.name + u' ' + sandbox::container_engine::rawValue(spawn.engine));
        sandboxed.append(spawn);
        co_return starts;
    }
    QCoro::Task<bool> spawnFromRecipe(RecipeSpawn spawn) override
    {
        log->append(u"spawnFromRecipe " + spawn.name.value_or(QStringLiteral("-")) + u' '
                    + sandbox::container_engine::rawValue(spawn.engine));
        if (onStart)
            onStart();
        co_return starts;
    }

    PlacementLog log;
    bool starts = true;
    QList<SandboxedSpawn> sandboxed;
    std::function<void()> onStart;
};

} // namespace quillmar::runtime::tests
