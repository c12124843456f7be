#pragma once
// The step of a sandboxed spawn that records what the runtime keeps for the worker until it
// registers through the ingest gateway (the host folders behind the box's inbox and outbox,
// the solution, spawn metadata, launch intent, intent text, staged inbox files and display
// name) and composes the worker's first prompt: the launch prompt, the note on where its
// input files are and where deliverables go, the job notebook's instruction and, for a job
// contract run by a squad, the lead's briefing before the rest as the goal.
//
// The notebook lies in the session workspace's work folder, which the box writes itself: it is
// read and shortened only through a `BoxFolder`, so a link planted there is never followed.
// Main thread; every entry goes into the launch notes of `LaunchService` (`ILaunchNotes`), keyed there by the
// name's key, and an entry not written is left as it was.

#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/Commands/LaunchIntent.h"

#include "QuillmarCompanion/Runtime/Ports/ILaunchNotes.h"
#include "QuillmarCompanion/Runtime/Support/GuardedPort.h"
// `strictDecimal`.
#include "QuillmarCompanion/Runtime/Support/WorkerBase.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quillmar::runtime {

class ICatalogMirror;
class ISquads;

// Where the box sees its inbox, outbox and job notebook.
inline constexpr QStringView kBoxInboxPath = u"/app/inbox";
inline constexpr QStringView kBoxOutboxPath = u"/app/outbox";
inline constexpr QStringView kBoxNotebookPath = u"/app/work/NOTEPAD.md";

struct PendingLaunchInput {
    QString name = {};
    // The read-write mounts, each "host path:box path".
    QStringList readWriteMounts = {};
    std::optional<QString> solutionID = {};
    StringMap spawnMetadata = {};
    std::optional<LaunchIntent> launchIntent = {};
    std::optional<QString> launchPrompt = {};
    std::optional<QString> displayName = {};
    std::optional<workspaces::SessionWorkspace> workspace = {};
    // The file names of the attachments staged into the inbox, in order.
    QStringList stagedNames = {};
    std::optional<WorkSessionID> sessionID = {};
    // The runtime the box's agent shim drives ("claude-code", "opencode", …).
    QString runtime = {};
};

struct PendingLaunchPorts {
    GuardedPort<ILaunchNotes> launch = {};
    // None: no contract is looked up, so no squad briefing.
    std::shared_ptr<ICatalogMirror> catalog = {};
    std::shared_ptr<ISquads> squads = {};
};

// "Your input files are in /app/inbox/ (a, b). Write your deliverables to /app/outbox/. …"
[[nodiscard]] QString inputFilesNote(const QStringList& stagedNames);

// The host part of the first mount whose text ends with ":" + `boxPath`; none when there is
// none or its host part is empty.
[[nodiscard]] std::optional<QString> mountHostFolder(const QStringList& mounts, QStringView boxPath);


// Records the pending entries and the first prompt of the worker. Suspends only for a launch
// intent that names a contract (its lookup and, for a squad, the crew bound). Never throws.
QCoro::Task<void> recordPendingLaunchState(PendingLaunchPorts ports, PendingLaunchInput input);

} // namespace quillmar::runtime
