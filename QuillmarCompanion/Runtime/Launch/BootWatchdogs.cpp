/*
 * Launches the native starts' expiry of a pending spawn as an owned, named task for each boot it
 * is asked to watch. Both entry points end in the same launch.
 */
#include "QuillmarCompanion/Runtime/Launch/BootWatchdogs.h"

#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"

namespace quillmar::runtime {

BootWatchdogs::BootWatchdogs(NativeStarts& starts) : m_starts(&starts) {}

void BootWatchdogs::watchSandboxBoot(const QString& workerName, BootPlacement placement)
{
    // The guarded pointer turns null once the native starts are destroyed; nothing is launched
    // then.
    if (!m_starts)
        return;
    // Whatever is not sandboxed counts as remote.
    const NativeStarts::Placement kind =
        placement == BootPlacement::sandboxed ? NativeStarts::Placement::sandboxed : NativeStarts::Placement::remote;
    m_tasks.launch(u"boot watchdog " + workerName, m_starts->expirePendingSpawn(workerName, kind));
}

void BootWatchdogs::watchBoot(const QString& workerName, BootPlacement placement)
{
    watchSandboxBoot(workerName, placement);
}

} // namespace quillmar::runtime
