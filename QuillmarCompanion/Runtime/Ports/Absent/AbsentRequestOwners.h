#pragma once
// The launch paths of a launch service given none of its owners of install checks, remote
// spawns and cloud servers (the program's has all three, so the program never binds it; some
// tests leave them out). It
// answers as the runtime treats a missing owner, logging its absence once: nothing started,
// so the phone hears of the failed start.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/ISpawnLaunch.h"

#include "models/Foundation/Error.h"

namespace quillmar::runtime {

class AbsentSpawnLaunch final : public ISpawnLaunch {
public:
    AbsentSpawnLaunch();
    QCoro::Task<void> startInstallEval(InstallEvalStart start) override;
    void scheduleAttachmentExpiry(QString workerName) override;
    // This Mac, as stated.
    QCoro::Task<RuntimePlace> decidePlace(RuntimePreference preference) override;
    QCoro::Task<bool> launchPhoneSpawn(PhoneSpawn spawn, RuntimePlace place) override;
    QCoro::Task<void> spawnLocalWorker(LocalSpawn spawn) override;
    QCoro::Task<bool> spawnRemoteWorker(RemoteSpawn spawn) override;
    QCoro::Task<bool> createCloudServer(CloudServerSpawn spawn) override;

private:
    AbsentNotice m_notice;
};

} // namespace quillmar::runtime
