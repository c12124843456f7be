#pragma once
// The watchdogs of spawns whose workers have not registered yet, one task per spawn, each
// the native starts' expiry of a pending spawn (`NativeStarts::expirePendingSpawn`: 180 s on
// the injected clock's continuous time, again while a remote boot reported progress under
// 900 s ago). The tasks are owned here and hold the starts weakly, so a watchdog never keeps
// the runtime alive and ends without a change once it is gone. Main thread.

#include "QuillmarCompanion/Runtime/Ports/IBootWatch.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include <QPointer>

namespace quillmar::runtime {

class NativeStarts;

class BootWatchdogs final : public IBootWatch {
public:
    explicit BootWatchdogs(NativeStarts& starts);

    // The sandboxed spawn passes `sandboxed`; the remote spawn `remote`.
    void watchSandboxBoot(const QString& workerName, BootPlacement placement);
    void watchBoot(const QString& workerName, BootPlacement placement) override;
    // The watchdogs still waiting.
    [[nodiscard]] int running() const { return m_tasks.running(); }

private:
    QPointer<NativeStarts> m_starts;
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtime
