#pragma once
// Stand-in until the remote starts are built: nothing is started and no clause is left.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawn.h"

namespace quillmar::runtime {

class AbsentRemoteSpawn final : public IRemoteSpawn {
public:
    AbsentRemoteSpawn();
    QCoro::Task<bool> spawnRecipeOnHost(HostRecipeSpawn spawn) override;
    QCoro::Task<bool> spawnRemoteWorker(HostTaskSpawn spawn) override;
    std::optional<QString> takeLastRemoteFailureClause() override { return std::nullopt; }

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
