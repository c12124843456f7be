#pragma once
// The file-system side of workspace reclamation: measures each folder of the Workspaces folder
// into the facts the reclamation rules judge (size, newest write, deliverables). Decides and
// deletes nothing. Stateless and blocking: it walks every file, so callers run it on a thread
// of their own, never on the main thread. Links are never followed.

#include "QuillmarCore/Sessions/WorkspaceReclamation.h"

#include <QList>
#include <QString>

#include <atomic>
#include <optional>

namespace quillmar::sessions::WorkspaceReclaimer {

struct SizeAndChange {
    qint64 byteSize = 0;
    Date newestChange;
};

// One record per sub-folder of `root` (hidden entries, regular files and links give none), in
// the order the file system lists them; empty when `root` cannot be listed, or when `stop` is
// set before the walk ends (a half-measured folder could look idle).
[[nodiscard]] QList<WorkspaceReclamation::DirectoryFacts> directoryFacts(const QString& root,
                                                                        const std::atomic_bool* stop = nullptr);
// The facts of one entry; none when it is not a directory (a link to one included).
[[nodiscard]] std::optional<WorkspaceReclamation::DirectoryFacts> facts(const QString& entry,
                                                                       const std::atomic_bool* stop = nullptr);
// The bytes of every regular file below the folder (hidden ones included) and the newest
// modification time of the folder and of everything below it; 0 and the far future when the
// folder cannot be walked, so that it never looks old enough to reclaim.
[[nodiscard]] SizeAndChange sizeAndNewestChange(const QString& folder, const std::atomic_bool* stop = nullptr);
// The regular, non-hidden files anywhere under the folder's "outbox" (hidden folders skipped).
[[nodiscard]] int deliverableCount(const QString& folder, const std::atomic_bool* stop = nullptr);

// Removes the folder `name` directly under `root` with everything in it. The name must be one
// path component and the entry a plain folder, not a link; a link inside is removed as a link,
// its target untouched. Goes on past an entry it cannot remove; the description of the first
// failure, none when everything went.
[[nodiscard]] std::optional<QString> removeWorkspace(const QString& root, const QString& name);

} // namespace quillmar::sessions::WorkspaceReclaimer
