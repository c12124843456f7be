#pragma once
// The terminal service's side of the Corrandel terminal-session server beyond a worker's own
// pane: whether the server is usable on this computer or a runtime host, the surface report
// of a machine (which workers have which pane, which panes belong to nobody), closing a pane,
// reading a host pane's screen, typing a line into a pane, the watch of this computer's
// session for pane changes, and what the reattachment after a restart needs of the rest of
// the runtime. Clients are built per operation and never kept.
//
// Pane ids, labels and the server's errors are outside text: they reach the log only through
// `text::loggable`.

#include "QuillmarCompanion/Runtime/Ports/CorrandelSurfaceTarget.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Terminals/ExtraTerminals.h"

#include "QuillmarCore/Process/CommandRunner.h"
#include "adapters/Corrandel/CorrandelClient.h"
#include "adapters/Corrandel/CorrandelTopology.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Runtime/RemoteHost.h"
#include "models/Sessions/WorkSession.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"

#include <qcoro/qcorotask.h>

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace quillmar::adapters {
class AgentAdapter;
}

namespace quillmar::runtime {

class IWorkspaceLeases;

// What the reattachment hands the attach step besides the adapter.
struct CorrandelAttach {
    QString name;
    QString role;
    QString folder;
    WorkerID reattachID;
    StringMap metadata;
};

// What the Corrandel work needs of the rest of the runtime; each empty one means "none".
struct CorrandelOwners {
    // This computer's server when its program is installed and its session's socket exists,
    // whatever the switch says. Empty: the real check (`localCorrandelPanes(true)`).
    std::function<std::optional<CorrandelPanes>()> server = {};
    // "companion.corrandelTerminals".
    std::function<bool()> switchedOn = {};
    // The attach step, rebinding a listed worker to the adapter.
    std::function<QCoro::Task<void>(std::shared_ptr<adapters::AgentAdapter>, CorrandelAttach)> attach = {};
    // The work sessions; none while there is no session manager.
    std::function<std::optional<QList<WorkSession>>()> sessions = {};
    // The registry's workers now; none while there is no registry.
    std::function<std::optional<QList<Worker>>()> registryWorkers = {};
    // Publishes on the event bus; empty while there is none.
    std::function<void(WorkerEvent)> publish = {};
    // The session workspace lease on a container's behalf, recorded for it and the worker.
    std::shared_ptr<IWorkspaceLeases> leases = {};
    // Records a tagged folder (already resolved) for the worker and writes its tag flag.
    std::function<void(QString resolvedFolder, WorkerID worker, QString name)> tagFolder = {};
    // The box a worker runs in is recorded for its previews.
    std::function<void(WorkerID, QString containerName)> recordContainer = {};
    // A box of the last run whose pane was adopted gets its way out through the egress proxy
    // back, as it was granted when the box was made.
    std::function<void(QString containerName)> reclaimReach = {};
    // The terminal-inbox root of container workers; empty: the process's own.
    std::function<std::optional<QString>()> inboxRoot = {};
    // Runs ssh for host clients; none: the live runner.
    std::optional<process::CommandRunner> runner = {};
    // The ssh program of host clients.
    QString sshPath = QStringLiteral("/usr/bin/ssh");
    // The revision of the surfaces grew.
    std::function<void(quint64)> revisionChanged = {};
};

namespace corrandelsurfaces {

inline const QString kWorkerTab = QStringLiteral("main");
inline const QString kControlSessionLabel = QStringLiteral("main");
inline const QString kControlRuntimeLabel = QStringLiteral("quillmar");
inline const QString kControlHome = QStringLiteral("~");
inline const QString kRequiredCapability = QStringLiteral("corrandel");
inline const QString kHostNcPath = QStringLiteral("/usr/bin/nc");
inline const QString kHostProcessMarker = QStringLiteral("shim.js");
inline const QString kEnterKey = QStringLiteral("Enter");
inline const QString kClosedSummary = QStringLiteral("Terminal closed");

inline const QString kNotRunningReport =
    QStringLiteral("corrandel isn't running on this computer \u2014 install it as the README says.");
inline const QString kNotRunning = QStringLiteral("corrandel isn't running on this computer.");
inline const QString kNotStarted = QStringLiteral("Quillmar isn't running yet.");

// "<host> doesn't have corrandel installed. Re-run provision-runtime-host.sh with --with-corrandel."
[[nodiscard]] QString missingCapabilityText(const QString& hostName);
// The ssh target of a host, a leading "~" of its identity file expanded against `home`.
[[nodiscard]] RemoteHost remoteHostOf(const VerifiedRuntimeHost& host, const QString& home);
// Whether the session's workspace lease names this host.
[[nodiscard]] bool isSessionLeased(const WorkSession& session, const VerifiedRuntimeHost& host);
// The subject a host report looks for: a worker whose "sessionID" is one of those sessions.
[[nodiscard]] std::optional<corrandel::HostWorkerSubject> hostCorrandelSubject(const Worker& worker,
                                                                              const QSet<WorkSessionID>& sessions);
// The description of a client's, control's or ssh step's error.
[[nodiscard]] QString failureText(const std::exception& error);

} // namespace corrandelsurfaces

} // namespace quillmar::runtime
