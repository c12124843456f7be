#pragma once
// The sandboxed workers of phone spawn roads wired without them: nothing is started (the
// status line says so, in `kUnavailable`) and no deterministic container worker exists. The
// program never binds it: its composition wires the sandbox service's; a test's may not.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"

#include <functional>

namespace quillmar::runtime {

class AbsentSandboxSpawn final : public ISandboxSpawn {
public:
    // `status` shows the reason on the runtime's status line.
    explicit AbsentSandboxSpawn(std::function<void(const QString&)> status);
    QSet<QString> deterministicSpawnNames() const override { return {}; }
    QCoro::Task<bool> spawnSandboxedWorker(SandboxedSpawn spawn) override;
    QCoro::Task<bool> spawnFromRecipe(RecipeSpawn spawn) override;
    static constexpr QStringView kUnavailable = u"Sandboxed workers aren't available on this computer yet.";

private:
    void refuse();

    std::function<void(const QString&)> m_status;
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
